// A lock call of the engine that fails once (as on a failing disk or network file system): at
// most the write it fails in is lost, and every later write of the same process works and
// stays. The failure comes from a preloaded shim, so the scenario runs in a child started
// afresh with it.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/fixture.h"
#include "support/writing_rows.h"

namespace {

constexpr uint32_t kUser = 31;
constexpr int kWritesAfter = 4;
constexpr const char* kDirVariable = "ZANDREL_LOCK_FAILURE_DIR";
constexpr const char* kNthVariable = "ZANDREL_LOCK_FAILURE_NTH";

// The child's part: one write, then the shim is armed to fail the nth lock release from then
// on, then kWritesAfter writes. Prints "<k> <result> <id>" for each write.
int runChild(const char* dir, int nth) {
    auto* arm = reinterpret_cast<void (*)(int, int)>(dlsym(RTLD_DEFAULT, "zandrel_shim_fail_lock_call"));
    if (!arm) return 90;
    CMeetingDatabase::setDataDirectory(dir);
    if (SetUserID(kUser, u"tester") != 0 || OpenDB() != 0) return 91;
    auto add = [](int k) {
        stNotice n = ztest::writing::sampleNotice(k);
        const int rc = AddNewNotice(&n);
        std::printf("%d %d %u\n", k, rc, rc == 1 ? n.noticeId : 0);
    };
    add(0);
    arm(F_UNLCK, nth);
    for (int k = 1; k <= kWritesAfter; ++k) add(k);
    std::fflush(stdout);
    CloseDB();
    return 0;
}

[[maybe_unused]] const int kChild = [] {
    if (const char* dir = std::getenv(kDirVariable)) _exit(runChild(dir, std::atoi(std::getenv(kNthVariable))));
    return 0;
}();

// Runs this program as the child, the shim preloaded; its output, or empty after a failure.
std::string runWithShim(const std::string& dir, int nth, int* status) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        setenv(kDirVariable, dir.c_str(), 1);
        setenv(kNthVariable, std::to_string(nth).c_str(), 1);
        setenv("LD_PRELOAD", FAIL_FCNTL_SHIM_PATH, 1);
        // Under AddressSanitizer the shim comes before the sanitizer's runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, status, 0);
    return text;
}

TEST(LockFailure, OneFailedLockReleaseLosesAtMostTheWriteItFailsIn) {
    if (access(FAIL_FCNTL_SHIM_PATH, R_OK) != 0) GTEST_SKIP() << "no fcntl shim at " << FAIL_FCNTL_SHIM_PATH;
    // Which release of a write is which (the write lock, a read mark) is the engine's affair:
    // each of the first few fails in turn.
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE("release " + std::to_string(nth));
        ztest::TempDir dir;
        int status = 0;
        std::istringstream lines(runWithShim(dir.path(), nth, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        std::vector<std::pair<int, uint32_t>> acknowledged;  // tag and id of each add that returned 1
        int failed = 0, writes = 0, k = 0, rc = 0;
        uint32_t id = 0;
        for (; lines >> k >> rc >> id; ++writes) {
            if (rc == 1)
                acknowledged.emplace_back(k, id);
            else
                ++failed;
        }
        ASSERT_EQ(writes, kWritesAfter + 1);
        EXPECT_LE(failed, 1) << "a failed lock release failed more than the write it happened in";
        ASSERT_FALSE(acknowledged.empty());
        EXPECT_EQ(acknowledged.back().first, kWritesAfter) << "the last write works";

        CMeetingDatabase::setDataDirectory(dir.path());
        ASSERT_EQ(SetUserID(kUser, u"tester"), 0);
        ASSERT_EQ(OpenDB(), 0);
        for (const auto& [tag, noticeId] : acknowledged) {
            stNotice* n = nullptr;
            EXPECT_EQ(GetNotice(noticeId, &n, 0), 1) << tag;
            EXPECT_EQ(n->text8, ztest::writing::sampleNotice(tag).text8) << tag;
        }
        EXPECT_EQ(CloseDB(), 0);
        CMeetingDatabase::setDataDirectory("");
    }
}

}  // namespace
