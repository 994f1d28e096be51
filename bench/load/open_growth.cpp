// How an open grows with the number of users' data banks in one server database:
//   scripts/with-postgres.sh build/release/bench/open_growth [--workers W] COUNT...
// makes users' banks (one notice each) until COUNT of them are there, for each COUNT in turn
// (W processes side by side, default 6), and then times 20 opens of an existing user, each on a
// new connection (SetUserID, OpenDB, CloseDB). Prints the median and the slowest open at each
// count, and the median at the last count divided by the median at the first. Users are
// 900001 and up; a database that already holds some of them is filled up, not made anew.
#include <sys/wait.h>
#include <unistd.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFirstUser = 900001;
constexpr int kOpensTimed = 20;

bool makeUser(uint32_t user) {
    if (SetUserID(user, u"bench.grower") != 0 || OpenDB() != 0) return false;
    stNotice* there = nullptr;
    bool ok = true;
    if (GetNotice(1, &there, 0) != 1) {
        stNotice notice;
        notice.text8 = u"one meeting";
        notice.startTime = u"2026-03-14 09:30:00";
        ok = AddNewNotice(&notice) == 1;
    }
    return CloseDB() == 0 && ok;
}

// Users first..last-1 made by `workers` processes, each every workers-th of them.
bool makeUsers(uint32_t first, uint32_t last, int workers) {
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            for (uint32_t u = first + static_cast<uint32_t>(w); u < last; u += static_cast<uint32_t>(workers))
                if (!makeUser(u)) {
                    std::fprintf(stderr, "open_growth: user %u could not be made\n", u);
                    _exit(1);
                }
            _exit(0);
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        ok &= waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

struct Timing {
    double median = 0;
    double slowest = 0;
};

bool timeOpens(uint32_t user, Timing& out) {
    std::vector<double> ms;
    for (int i = 0; i < kOpensTimed; ++i) {
        auto start = Clock::now();
        if (SetUserID(user, u"bench.grower") != 0 || OpenDB() != 0) return false;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (CloseDB() != 0) return false;
    }
    std::sort(ms.begin(), ms.end());
    out.median = (ms[kOpensTimed / 2 - 1] + ms[kOpensTimed / 2]) / 2;
    out.slowest = ms.back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int workers = 6;
    std::vector<uint32_t> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc)
            workers = std::max(1, std::atoi(argv[++i]));
        else if (long n = std::atol(argv[i]); n > 0)
            counts.push_back(static_cast<uint32_t>(n));
        else {
            std::fprintf(stderr, "usage: open_growth [--workers W] COUNT...\n");
            return 2;
        }
    }
    if (counts.empty() || !std::getenv("TESSIK_DATABASE_URL")) {
        std::fprintf(stderr, "open_growth: give the user counts and a server in TESSIK_DATABASE_URL\n");
        return 2;
    }
    std::sort(counts.begin(), counts.end());
    std::vector<double> medians;
    uint32_t made = 0;
    for (uint32_t count : counts) {
        auto start = Clock::now();
        if (!makeUsers(kFirstUser + made, kFirstUser + count, workers)) return 1;
        made = count;
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Timing t;
        if (!timeOpens(kFirstUser + count / 2, t)) {
            std::fprintf(stderr, "open_growth: an existing user's bank could not be opened\n");
            return 1;
        }
        medians.push_back(t.median);
        std::printf("%6u users: open median %.1f ms, slowest %.1f ms (made in %.0f s)\n", count, t.median, t.slowest,
                    seconds);
        std::fflush(stdout);
    }
    if (medians.size() > 1)
        std::printf("open at %u users / open at %u users: %.2f\n", counts.back(), counts.front(),
                    medians.back() / medians.front());
    return 0;
}
