// A delaying proxy for a PostgreSQL server's Unix socket, to measure what each export costs on
// a slower network:
//   delay_proxy --listen DIR --to DIR [--delay-us N] [--port P] [--flights FILE]
// listens on DIR/.s.PGSQL.P, connects each client to the server's socket in the --to folder, and
// forwards both directions, holding every burst of data it reads for N microseconds (default
// 1000) before passing it on. A request and its answer therefore take 2 N longer. Point libpq at
// it with host=DIR. It runs until killed; each connection is served by two threads of its own.
// With --flights, FILE always holds the number of round trips seen so far on every connection:
// a flight is a burst of a client's data that the server answers, counted when the client
// sends after an answer (or first).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::chrono::microseconds gDelay{1000};
int gFlightsFile = -1;
std::atomic<long> gFlights{0};

// The connection's server answered since its client last sent.
struct Turn {
    std::atomic<bool> answered{true};
};

void countFlight() {
    const long n = ++gFlights;
    if (gFlightsFile < 0) return;
    char text[32];
    int size = std::snprintf(text, sizeof text, "%-20ld\n", n);
    if (::pwrite(gFlightsFile, text, static_cast<size_t>(size), 0) != size) std::perror("delay_proxy: flights");
}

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
void forward(int from, int to, Turn* turn, bool fromClient) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) break;
        if (fromClient && turn->answered.exchange(false)) countFlight();
        std::this_thread::sleep_for(gDelay);
        if (!fromClient) turn->answered = true;  // before the client can have it and send again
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
    Turn turn;
    std::thread answers(forward, upstream, client, &turn, false);
    forward(client, upstream, &turn, true);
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
        else if (option == "--flights") {
            gFlightsFile = ::open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (gFlightsFile < 0) {
                std::perror("delay_proxy: --flights");
                return 1;
            }
            gFlights = -1;
            countFlight();  // the file holds 0 from the start
        } else {
            std::fprintf(stderr, "delay_proxy: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (listenFolder.empty() || serverFolder.empty()) {
        std::fprintf(stderr, "usage: delay_proxy --listen DIR --to DIR [--delay-us N] [--port P] [--flights FILE]\n");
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
