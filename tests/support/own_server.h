// A PostgreSQL server of a test's own, which it may stop and start at will: a copy of the
// empty cluster that scripts/with-postgres.sh prepared, on a socket in a folder of its own.
#pragma once

#include <cstddef>
#include <string>

namespace ztest {

class OwnServer {
public:
    OwnServer();
    ~OwnServer();  // stops the server at once and removes its folder
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    // False, with the reason, outside scripts/with-postgres.sh.
    bool available() const { return why_.empty(); }
    const std::string& whyNot() const { return why_; }

    bool start();
    // Starts the stopped server as a standby with no primary to follow: it reads what it holds
    // and takes no writes, as a primary's address does once a standby answers there.
    bool startAsStandby();
    // Before start: moves the cluster's data (all but its write-ahead log, which keeps a
    // folder of its own) onto a tmpfs of `bytes` mounted in the folder, so that a test can fill
    // the server's disk. Needs root in a mount namespace of the test's own; the mount point, or
    // "" with the reason in whyNot().
    std::string moveDataToSmallDisk(size_t bytes);
    // immediate: as pg_ctl stop -m immediate, a crash of the server (nothing is flushed).
    bool stop(bool immediate);
    // A connection string naming the server's database.
    std::string url() const;
    // The end of the server's log, for a failure's message.
    std::string log() const;

private:
    bool run(const std::string& command) const;
    std::string folder_;
    std::string bin_;
    std::string runAs_;
    std::string why_;
    bool running_ = false;
};

}  // namespace ztest
