// The daily log beside this test program. The tests run in the order written: the first one
// needs a process in which the log was never opened.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/clock.h"
#include "core/log.h"
#include "support/fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const zandrel::LocalTime kThirdOfJuly{2024, 7, 3, 9, 5, 7, 42};
constexpr const char* kChildVariable = "ZANDREL_LOG_TEST_CHILD";
constexpr int kLinesEach = 300;

fs::path exeFolder() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return fs::path(std::string(exe, n > 0 ? static_cast<size_t>(n) : 0)).parent_path();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const fs::path logFolder = exeFolder() / "LOG";
const fs::path dayFile = logFolder / "0703" / "Zandrel.log";

TEST(Log, FromFirstMessageToAcrossMidnight) {
    fs::remove_all(logFolder);
    zandrel::testing::setClock(kThirdOfJuly);

    EXPECT_EQ(zandrel::WriteLog(u"GetNotice get Abend"), 0);
    EXPECT_EQ(zandrel::OpenLogFile(u"Zandrel"), 0);
    EXPECT_FALSE(fs::exists(logFolder)) << "nothing before SetUserID, not even the folder";

    ASSERT_EQ(SetUserID(1, u"logger"), 0);
    EXPECT_EQ(zandrel::OpenLogFile(nullptr), 0);

    // A file where a folder should be: the message is dropped and the file stays.
    writeFile(logFolder, "in the way");
    EXPECT_EQ(zandrel::WriteLog(u"dropped Abend"), 0);
    EXPECT_EQ(readFile(logFolder), "in the way");
    fs::remove(logFolder);
    fs::create_directory(logFolder);
    writeFile(logFolder / "0703", "in the way");
    EXPECT_EQ(zandrel::WriteLog(u"dropped Abend"), 0);
    EXPECT_EQ(readFile(logFolder / "0703"), "in the way");
    fs::remove(logFolder / "0703");

    // The next message tries again and succeeds.
    EXPECT_EQ(zandrel::WriteLog(u"GetNotice get Abend"), 1);
    EXPECT_EQ(readFile(dayFile), "[Zandrel][09:05:07:042]  GetNotice get Abend\r\n\r\n");

    // Past midnight the open file stays in use.
    zandrel::testing::setClock(zandrel::LocalTime{2024, 7, 4, 0, 0, 1, 5});
    EXPECT_EQ(zandrel::WriteLog(u" DeleteAccessoryExerase Abend"), 1);
    EXPECT_EQ(readFile(dayFile),
              "[Zandrel][09:05:07:042]  GetNotice get Abend\r\n\r\n"
              "[Zandrel][00:00:01:005]   DeleteAccessoryExerase Abend\r\n\r\n");
    EXPECT_FALSE(fs::exists(logFolder / "0704"));
    zandrel::testing::setClock(std::nullopt);
}

// The other process of TwoProcessesAppendToOneFile: this program started again.
TEST(Log, ChildAppends) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the second process of the test below";
    zandrel::testing::setClock(kThirdOfJuly);
    ASSERT_EQ(SetUserID(2, u"child"), 0);
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(zandrel::WriteLog(u"child Abend"), 1);
}

TEST(Log, TwoProcessesAppendToOneFile) {
    zandrel::testing::setClock(kThirdOfJuly);
    ASSERT_EQ(SetUserID(1, u"logger"), 0);
    ASSERT_EQ(zandrel::WriteLog(u"parent Abend"), 1);  // the file is open before the child starts
    const size_t start = readFile(dayFile).size();

    std::string exe = (exeFolder() / "core_log_test").string();
    std::string filter = "--gtest_filter=Log.ChildAppends";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::vector<std::string> env{std::string(kChildVariable) + "=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), &quiet, nullptr, argv, envp.data()), 0);
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(zandrel::WriteLog(u"parent Abend"), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Whole lines only, none overwritten: each write went to the end of the file as it then was.
    const std::string text = readFile(dayFile).substr(start);
    const std::string stamp = "[Zandrel][09:05:07:042]  ";
    int parent = 0, other = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "a line without its two line breaks at " << pos;
        std::string line = text.substr(pos, end - pos);
        if (line == stamp + "parent Abend")
            ++parent;
        else if (line == stamp + "child Abend")
            ++other;
        else
            ADD_FAILURE() << "mangled line: " << line;
        pos = end + 4;
    }
    EXPECT_EQ(parent, kLinesEach);
    EXPECT_EQ(other, kLinesEach);
    zandrel::testing::setClock(std::nullopt);
}

}  // namespace
