// A delaying proxy for a PostgreSQL server's Unix socket, to measure what each export costs on
// a slower network:
//   delay_proxy --listen DIR --to DIR [--delay-us N] [--port P]
// listens on DIR/.s.PGSQL.P, connects each client to the server's socket in the --to folder, and
// forwards both directions, holding every burst of data it reads for N microseconds (default
// 1000) before passing it on. A request and its answer therefore take 2 N longer. Point libpq at
// it with host=DIR. It runs until killed; each connection is served by two threads of its own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::chrono::microseconds gDelay{1000};

sockaddr_un socketAddress(const std::string& folder, const std::string& port) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + "/.s.PGSQL." + port;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "delay_proxy: socket path too long: %s\n", path.c_str());
        std::exit(2);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies from one end to the other until either closes, then shuts the other's writing side so
// that the peer sees the end.
void forward(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) break;
        std::this_thread::sleep_for(gDelay);
        if (!writeAll(to, buffer, static_cast<size_t>(n))) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
}

void serve(int client, sockaddr_un server) {
    int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::perror("delay_proxy: connect to the server");
        ::close(client);
        if (upstream >= 0) ::close(upstream);
        return;
    }
    std::thread answers(forward, upstream, client);
    forward(client, upstream);
    answers.join();
    ::close(client);
    ::close(upstream);
}

}  // namespace

int main(int argc, char** argv) {
    std::string listenFolder, serverFolder, port = "5432";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--listen")
            listenFolder = argv[i + 1];
        else if (option == "--to")
            serverFolder = argv[i + 1];
        else if (option == "--port")
            port = argv[i + 1];
        else if (option == "--delay-us")
            gDelay = std::chrono::microseconds(std::atol(argv[i + 1]));
        else {
            std::fprintf(stderr, "delay_proxy: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (listenFolder.empty() || serverFolder.empty()) {
        std::fprintf(stderr, "usage: delay_proxy --listen DIR --to DIR [--delay-us N] [--port P]\n");
        return 2;
    }
    sockaddr_un own = socketAddress(listenFolder, port);
    sockaddr_un server = socketAddress(serverFolder, port);
    ::unlink(own.sun_path);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::listen(listener, 128) != 0) {
        std::perror("delay_proxy: listen");
        return 1;
    }
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(serve, client, server).detach();
    }
}
