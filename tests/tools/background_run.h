// A zandrel run in the background with the pausing shim preloaded, and how a test tells that a
// writer waits for a lock (the shim sees the file engine back off; a server's wait is in the
// server's own view of its sessions).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "zandrel_run.h"

namespace ztool {

// A program run in the background with the pausing shim preloaded: it stops before the call
// pauseAt names (tests/shims/pause_shim.cpp) until the test lets it go.
class Background {
public:
    Background(const std::string& folder, const std::string& command, const std::string& pauseAt) : folder_(folder) {
        std::filesystem::create_directories(folder);
        if (::mkfifo((folder + "/reached").c_str(), 0600) != 0 || ::mkfifo((folder + "/go").c_str(), 0600) != 0)
            throw std::runtime_error("no FIFO could be made in " + folder);
        // Open before the program starts: its side of the FIFO then never waits for this one.
        reached_ = ::open((folder + "/reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string line =
            "exec env LD_PRELOAD=" + shellWord(ZANDREL_PAUSE_SHIM) +
            " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ZANDREL_PAUSE_AT=" + shellWord(pauseAt) +
            " ZANDREL_PAUSE_DIR=" + shellWord(folder) + " " + command + " >" + shellWord(folder + "/out") + " 2>" +
            shellWord(folder + "/err") + " </dev/null";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {reached_, ended_})
            if (fd >= 0) ::close(fd);
    }

    // Until the program stopped at its pause (true) or ended (false), a minute at most.
    // waitsElsewhere, when given, is asked meanwhile whether it waits where the shim cannot see
    // it (for a lock on a server): true too.
    bool paused(const std::function<bool()>& waitsElsewhere = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{reached_, POLLIN, 0}, {ended_, POLLIN, 0}};
            int ready = ::poll(fds, 2, waitsElsewhere ? 10 : 60000);
            if (ready < 0 && errno != EINTR) break;
            char byte;
            if ((fds[0].revents & POLLIN) && ::read(reached_, &byte, 1) == 1) return stopped_ = true;
            if (fds[1].revents & POLLIN) return false;
            if (waitsElsewhere && waitsElsewhere()) return true;
        }
        ADD_FAILURE() << folder_ << ": neither paused nor ended within a minute";
        return false;
    }

    // Lets a program that stopped at its pause go on.
    void release() {
        if (!stopped_) return;
        stopped_ = false;
        int fd = ::open((folder_ + "/go").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    // Ends the program by SIGKILL where it stands, as a crash or a power cut would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    Outcome finish() {
        Outcome result;
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        pid_ = -1;
        result.out = readFile(folder_ + "/out");
        result.err = readFile(folder_ + "/err");
        return result;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int reached_ = -1;
    int ended_ = -1;
    bool stopped_ = false;
};

// On a server, a writer waits for the data bank's lock inside the server, where the shim does
// not see it: the server's own view of its sessions tells.
// How many sessions of the test's database wait for a lock on the server.
inline int lockWaitsOnTheServer() {
    std::string query =
        "psql \"$TESSIK_DATABASE_URL\" -Atc \"SELECT count(*) FROM pg_stat_activity WHERE "
        "datname=current_database() AND wait_event_type='Lock'\" 2>/dev/null";
    FILE* out = ::popen(query.c_str(), "r");
    if (!out) return 0;
    char line[32] = {};
    int waiting = std::fgets(line, sizeof line, out) ? std::atoi(line) : 0;
    ::pclose(out);
    return waiting;
}

inline bool someoneWaitsForALockOnTheServer() { return lockWaitsOnTheServer() > 0; }

inline std::function<bool()> lockWaitsTheShimCannotSee() {
    return ztest::onServer() ? std::function<bool()>(someoneWaitsForALockOnTheServer) : std::function<bool()>();
}

}  // namespace ztool
