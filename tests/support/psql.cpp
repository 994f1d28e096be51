/*
 * Runs SQL by starting psql as a child process and collecting its output through a pipe.
 * holdInTransaction forks once more, so that a process of its own sits in psqlOn while the lock is
 * held, and it watches that session through further psqlOn calls. The process it returns is to be
 * passed to finished once, which reaps it.
 */
#include "support/psql.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ztest {

namespace {

std::string psqlPath() {
    const char* bin = std::getenv("TESSIK_PG_BIN");
    return bin ? std::string(bin) + "/psql" : "psql";
}

}  // namespace

Psql psqlOn(const std::string& url, const std::string& sql, const char* application) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const std::string path = psqlPath();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        // Set in the child, so the test's own environment stays as it was.
        if (application) setenv("PGAPPNAME", application, 1);
        ::close(fds[0]);
        ::execl(path.c_str(), "psql", "-X", "-qAt", "-v", "ON_ERROR_STOP=1", "-d", url.c_str(), "-c", sql.c_str(),
                static_cast<char*>(nullptr));
        // Reached when execl fails; the status makes ok false, and _exit skips the exit handlers
        // inherited from the test.
        _exit(127);
    }
    ::close(fds[1]);
    Psql result;
    char buffer[4096];
    // Read to the end before waiting: psql would block on a full pipe and not exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

Psql psql(const std::string& sql, const char* application) {
    const char* url = std::getenv("TESSIK_DATABASE_URL");
    return psqlOn(url ? url : "", sql, application);
}

pid_t holdInTransaction(const std::string& url, const std::string& lock, double seconds) {
    // Told apart from the other sessions by its application name.
    static int holders = 0;
    const std::string name = "tessik-holder-" + std::to_string(::getpid()) + "-" + std::to_string(++holders);
    pid_t child = ::fork();
    if (child == 0) {
        Psql p =
            psqlOn(url, "BEGIN;" + lock + ";SELECT pg_sleep(" + std::to_string(seconds) + ");COMMIT", name.c_str());
        _exit(p.ok ? 0 : 1);
    }
    // pg_sleep starts after the lock statement has succeeded, so a session seen in PgSleep holds
    // the lock.
    for (int i = 0; i < 500; ++i) {
        if (psqlOn(url, "SELECT count(*) FROM pg_stat_activity WHERE application_name='" + name +
                            "' AND wait_event='PgSleep'")
                .out == "1\n")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
}

bool finished(pid_t holder) {
    int status = 0;
    return ::waitpid(holder, &status, 0) == holder && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ztest
