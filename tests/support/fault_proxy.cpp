#include "support/fault_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ztest {
namespace {

constexpr uint32_t kProtocol3 = 196608;  // a startup message; typed messages follow it

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() < sizeof address.sun_path) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Needs four bytes from at onwards; 00 03 00 00 gives 196608.
uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end
        // the test program. send may take only part, hence the loop.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A simple query whose last statement is COMMIT ("...;COMMIT", its text ending in a zero byte),
// or a writer's COMMIT followed by the block that tells the other connections.
bool isCommit(const std::string& query) {
    if (query.find(";COMMIT;DO $$") != std::string::npos) return true;
    const std::string end = "COMMIT";
    size_t text = query.size() - 1;  // the terminator
    while (text > 5 && (query[text - 1] == ';' || query[text - 1] == ' ')) --text;
    return text >= 5 + end.size() && query.compare(text - end.size(), end.size(), end) == 0 &&
           (text == 5 + end.size() || query[text - end.size() - 1] == ';' || query[text - end.size() - 1] == ' ');
}

// A COMMIT sent in a pipeline: an unnamed statement's Parse message whose text is COMMIT.
bool isPipelinedCommit(const std::string& message) {
    static const std::string parse("P\0\0\0\0\0COMMIT\0", 13);
    return message.size() >= parse.size() && message.compare(5, 8, parse, 5, 8) == 0;
}

}  // namespace

struct FaultProxy::Link {
    int client;
    int upstream;
    // Set before a COMMIT that is to lose its answer is passed on: nothing from the server
    // reaches the client after it, however soon the server answers.
    std::atomic<bool> silenced{false};
    // The server answered since the client last sent: the client's next data is a new flight.
    std::atomic<bool> answered{true};
    // Shutting down both sockets ends the blocking reads of both directions while keeping the
    // descriptors valid.
    void cut() const {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
    }
};

// The socket keeps the server's file name for that port, which is how libpq finds it once host is
// this folder. If any step fails, no acceptor thread is started.
FaultProxy::FaultProxy(const std::string& serverFolder, const std::string& port)
    : serverPath_(serverFolder + "/.s.PGSQL." + port) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-proxy-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    sockaddr_un own = addressOf(folder_ + "/.s.PGSQL." + port);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    listener_ = fd;
    acceptor_ = std::thread(&FaultProxy::acceptLoop, this);
}

FaultProxy::~FaultProxy() {
    // Set before thaw, so that threads woken from a freeze see the stop and give up instead of
    // forwarding.
    stop_ = true;
    thaw();
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // No thread is started once the acceptor has ended.
    for (std::thread& t : threads_) t.join();
    for (int fd : open_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// libpq lets a later host override an earlier one in a keyword string, so appending is enough.
std::string FaultProxy::through(const std::string& url) const { return url + " host='" + folder_ + "'"; }

void FaultProxy::freeze() { frozen_ = true; }

void FaultProxy::thaw() {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_ = false;
    thawed_.notify_all();
}

// Returns false when the proxy is stopping, which callers treat as the end of the connection.
bool FaultProxy::waitWhileFrozen() {
    std::unique_lock<std::mutex> lock(mutex_);
    thawed_.wait(lock, [this] { return !frozen_ || stop_; });
    return !stop_;
}

void FaultProxy::track(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(fd);
}

void FaultProxy::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stop_ without a connection arriving.
        if (::poll(&p, 1, 50) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (refuse_ > 0) {
            --refuse_;
            ::close(client);
            continue;
        }
        // Called before the lock below is taken: track locks the same mutex, which is not
        // recursive.
        track(client);
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(&FaultProxy::serve, this, client);
    }
}

void FaultProxy::serve(int client) {
    int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream < 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    track(upstream);
    sockaddr_un server = addressOf(serverPath_);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    // Lives on this stack and is used by both directions, so answers must be joined before
    // returning.
    Link link{client, upstream};
    std::thread answers(&FaultProxy::forward, this, std::ref(link), false);
    forward(link, true);
    answers.join();
}

// Copies one direction until either end closes. From the client, whole messages one at a time,
// so that a COMMIT is seen before it is passed on.
void FaultProxy::forward(Link& link, bool fromClient) {
    int from = fromClient ? link.client : link.upstream;
    int to = fromClient ? link.upstream : link.client;
    std::string pending;
    bool typed = false;
    bool writing = false;
    // A fault met by a COMMIT in a pipeline, which acts once the pipeline's Sync is passed on: the
    // server runs the COMMIT only then.
    AtCommit atSync = AtCommit::forward;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0 || stop_) break;
        if (!fromClient) {
            if (link.silenced || !waitWhileFrozen()) break;
            link.answered = true;  // before the client can have it and send again
            if (!writeAll(to, buffer, static_cast<size_t>(n))) break;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (;;) {
            size_t head = typed ? 5 : 4;
            if (pending.size() < head) break;
            size_t size = (typed ? 1 : 0) + bigEndian(pending, typed ? 1 : 0);
            if (pending.size() < size || size < head) break;
            std::string message = pending.substr(0, size);
            pending.erase(0, size);
            // The engine's writing transactions take the write lock in a simple query.
            if (typed && message[0] == 'Q' && message.find(" IN EXCLUSIVE MODE") != std::string::npos) writing = true;
            bool commit =
                typed && writing &&
                ((message[0] == 'Q' && isCommit(message)) || (message[0] == 'P' && isPipelinedCommit(message)));
            const bool pipelined = commit && message[0] == 'P';
            if (commit) writing = false;
            if (!typed && size >= 8 && bigEndian(message, 4) == kProtocol3) typed = true;
            AtCommit fault = AtCommit::forward;
            if (commit) {
                ++commits_;
                fault = commitFault_.exchange(AtCommit::forward);
                if (fault != AtCommit::forward) refuse_ = refuseAfter_.exchange(0);
            }
            if (fault == AtCommit::cutBefore) {
                link.cut();
                return;
            }
            if (fault == AtCommit::freeze) freeze();
            if (fault == AtCommit::cutAfter) link.silenced = true;
            if (pipelined && (fault == AtCommit::cutAfter || fault == AtCommit::freezeAfter)) {
                atSync = fault;
                fault = AtCommit::forward;
            } else if (typed && message[0] == 'S' && atSync != AtCommit::forward) {
                fault = std::exchange(atSync, AtCommit::forward);
            }
            if (link.answered.exchange(false)) ++flights_;
            if (!waitWhileFrozen() || !writeAll(to, message.data(), message.size())) {
                link.cut();
                return;
            }
            if (fault == AtCommit::cutAfter) {
                link.cut();
                return;
            }
            if (fault == AtCommit::freezeAfter) freeze();
        }
    }
    link.cut();
}

}  // namespace ztest
