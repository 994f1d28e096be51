// A proxy in front of a PostgreSQL server's Unix socket that forwards both directions until it
// is told to misbehave: to stop forwarding altogether (a server that no longer answers), or to
// cut or hold a connection at the next COMMIT of a writing transaction (one that took the
// engine's write lock, LOCK TABLE ... IN EXCLUSIVE MODE). libpq reaches the server through it with
// host=folder(). Each connection is served by two threads of the proxy's own; the proxy stops
// and closes every connection when destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ztest {

class FaultProxy {
public:
    enum class AtCommit {
        forward,      // COMMIT goes through as anything else
        cutAfter,     // COMMIT reaches the server, then the connection is cut before its answer
        cutBefore,    // the connection is cut instead of forwarding COMMIT
        freezeAfter,  // COMMIT reaches the server, then the proxy stops forwarding (as freeze())
        freeze,       // the proxy stops forwarding, COMMIT held with the rest
    };

    // serverFolder: the folder of the server's socket (PGHOST).
    explicit FaultProxy(const std::string& serverFolder, const std::string& port = "5432");
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& folder() const { return folder_; }
    // The connection string url (key='value' form) sent through the proxy.
    std::string through(const std::string& url) const;

    // What the next COMMIT of a writing transaction meets (one sent in a pipeline is passed on, or
    // cut after, with the pipeline's Sync); the fault fires once, then COMMITs are
    // forwarded again. The next `refused` connections after it are accepted and closed at once,
    // as by a server that refuses them.
    void atNextCommit(AtCommit fault, int refused = 0) {
        refuseAfter_ = refused;
        commitFault_ = fault;
    }
    // Nothing is forwarded any more, in either direction, on any connection, old or new (they
    // are accepted and held), until thaw().
    void freeze();
    void thaw();
    int commitsSeen() const { return commits_; }  // of writing transactions
    // Round trips as the socket sees them: a flight is a burst of the client's data that the
    // server answers, counted when the client sends again after an answer (or sends first).
    int flights() const { return flights_; }
    void resetFlights() { flights_ = 0; }

private:
    struct Link;
    void acceptLoop();
    void serve(int client);
    void forward(Link& link, bool fromClient);
    bool waitWhileFrozen();
    void track(int fd);

    std::string folder_;
    std::string serverPath_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<AtCommit> commitFault_{AtCommit::forward};
    std::atomic<int> refuse_{0};
    std::atomic<int> refuseAfter_{0};
    std::atomic<int> commits_{0};
    std::atomic<int> flights_{0};
    std::mutex mutex_;
    std::condition_variable thawed_;
    std::vector<int> open_;  // every socket of every connection, closed at the end
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace ztest
