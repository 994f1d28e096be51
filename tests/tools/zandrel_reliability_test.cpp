// The zandrel program under a kill, a full disk and another program's write lock: the database
// holds nothing new or the whole document, never a part, and a failure is never reported done.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <tessik/tessik.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "core/columns.h"
#include "zandrel_run.h"

extern char** environ;

namespace ztool {
namespace {

using Clock = std::chrono::steady_clock;

// A notice with a summary and tasks, the nth of a file.
Json notice(int n, int tasks = 3) {
    Json document = {{"text8", "会议 meeting " + std::to_string(n)},
                     {"startTime", "2026-03-14 09:30:00"},
                     {"roleContacts", Json::array({Json::array({{{"userName", "alice"}, {"text7", "七"}}}),
                                                   Json::array(), Json::array(), Json::array(), Json::array()})},
                     {"role5Contacts", {{{"userName", "five"}}}},
                     {"accessories", {{{"text5", "agenda.pdf"}, {"value6", n}}}},
                     {"summary", {{"content", "minutes " + std::to_string(n)}, {"state", 1}}},
                     {"tasks", Json::array()}};
    for (int k = 0; k < tasks; ++k)
        document["tasks"].push_back(
            {{"text1", "task " + std::to_string(k)}, {"role7Contacts", {{{"userName", "bob"}, {"text7", "t"}}}}});
    return document;
}

std::string lines(int count, int tasks = 3) {
    std::string text;
    for (int n = 0; n < count; ++n) text += notice(n, tasks).dump() + "\n";
    return text;
}

Json withoutIds(Json document) {
    if (document.is_object()) {
        for (const char* id : {"uid", "noticeId", "taskId", "accessoryId"}) document.erase(id);
        for (auto& item : document.items()) item.value() = withoutIds(item.value());
    } else if (document.is_array()) {
        for (auto& element : document) element = withoutIds(element);
    }
    return document;
}

class ZandrelReliability : public ToolTest {
protected:
    // Starts the program on a user's database with standard input from a file.
    pid_t start(uint32_t user, const std::vector<std::string>& arguments, const std::string& input) const {
        std::vector<std::string> words{ZANDREL_TOOL_PATH, "--user", std::to_string(user)};
        if (!ztest::onServer()) words.insert(words.begin() + 1, {"--data", dataDir()});
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The rows of each of the four tables of a user's database, counted in this process.
    std::vector<std::size_t> rowCounts(uint32_t user) const {
        using namespace VORLAN_PC_DATABASE;
        CMeetingDatabase::setDataDirectory(dataDir());
        CDatabank* bank = CMeetingDatabase::getObject(user);
        std::vector<std::size_t> counts;
        EXPECT_EQ(bank->open(), 0);
        for (int table = 0; table < 4; ++table) {
            CTessikRecordSet rows;
            stFilter everything{nullptr, 0};
            std::size_t count = 0;
            if (bank->table(table)->get({zandrel::kRowIdColumn}, everything, rows) == 0) {
                int moved = 0;
                do {
                    ++count;
                    moved = rows.MoveNext();
                } while (moved == 0 || moved == 1);
            }
            counts.push_back(count);
        }
        EXPECT_EQ(bank->close(), 0);
        return counts;
    }

    // Runs the command again and again, killed after a random delay within its own run time;
    // after each kill every table holds the rows it held before, or those and all the rows of a
    // whole run; at the end the notices are exactly those of the runs that got through.
    void killAtRandom(const std::vector<std::string>& arguments, const std::string& input, int kills,
                      std::size_t notices) {
        std::string inputFile = file("input.jsonl", input);
        // One run to the end, on a database of its own, gives the run time and what it adds.
        uint32_t other = userId + 100 + runs_++;
        Clock::time_point started = Clock::now();
        int status = 0;
        waitpid(start(other, arguments, inputFile), &status, 0);
        auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<Json> added;
        for (const Json& document : everything(other)) added.push_back(withoutIds(document));
        ASSERT_EQ(added.size(), notices);
        std::vector<std::size_t> whole = rowCounts(other);

        std::vector<Json> expected;
        for (const Json& document : everything(userId)) expected.push_back(withoutIds(document));
        std::vector<std::size_t> before = rowCounts(userId);
        std::mt19937 random(20261222);
        std::uniform_int_distribution<long> delay(0, runTime.count() * 6 / 5);
        int written = 0;
        for (int k = 0; k < kills; ++k) {
            SCOPED_TRACE("kill " + std::to_string(k));
            pid_t pid = start(userId, arguments, inputFile);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            std::vector<std::size_t> now = rowCounts(userId);
            if (now == before) continue;
            for (int table = 0; table < 4; ++table)
                ASSERT_EQ(now[table], before[table] + whole[table])
                    << "a part of the input was written, table " << table;
            ++written;
            before = now;
            expected.insert(expected.end(), added.begin(), added.end());
        }
        std::vector<Json> stored;
        for (const Json& document : everything(userId)) stored.push_back(withoutIds(document));
        EXPECT_EQ(stored, expected);
        Json doctor = run({"--json", "doctor"}).json();
        EXPECT_EQ(doctor["integrity"], Json::array());
        EXPECT_EQ(doctor["orphans"], Json::array());
        std::printf("%s: %d of %d kills came after the commit, %d before (a whole run takes %ld us)\n",
                    arguments.front().c_str(), written, kills, kills - written, static_cast<long>(runTime.count()));
    }

    uint32_t runs_ = 0;
};

// ZANDREL_CRASH_FULL=1 kills add and a 2,000-notice import 25 times each; by default each ten
// times, the import of 50 notices.
TEST_F(ZandrelReliability, AKilledAddOrImportLeavesNothingNewOrTheWholeInput) {
    bool full = std::getenv("ZANDREL_CRASH_FULL") != nullptr;
    int kills = full ? 25 : 10;
    killAtRandom({"add", "-"}, notice(1, 40).dump(), kills, 1);  // more tasks than a notice load holds
    if (HasFatalFailure()) return;
    int notices = full ? 2000 : 50;
    killAtRandom({"import", "-"}, lines(notices), kills, static_cast<std::size_t>(notices));
}

// A failing write or sync of the file at each of its first calls (strace's fault injection):
// the command either reports it done and the whole input is there, or fails with exit 1 and
// the database holds what it held.
TEST_F(ZandrelReliability, AnInjectedIoErrorFailsTheWholeCommandOrNone) {
    if (ztest::onServer()) GTEST_SKIP() << "I/O errors of file writes: the file engine only";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(run({"add", "-"}, notice(0).dump()).exitCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::size_t notices;
    } cases[] = {{"add", {"add", "-"}, notice(1, 35).dump(), 1}, {"import", {"import", "-"}, lines(20), 20}};
    int failed = 0, done = 0;
    for (const Case& c : cases) {
        std::vector<std::size_t> whole;
        {
            uint32_t other = userId + 200 + runs_++;
            ASSERT_EQ(runAs(other, userName, c.arguments, c.input).exitCode, 0);
            whole = rowCounts(other);
        }
        struct Injection {
            const char* call;
            std::vector<int> whens;  // the nth call of it fails
        } injections[] = {{"pwrite64", {1, 4, 8, 16, 24, 32, 48, 64}}, {"fdatasync", {1, 2, 3, 4, 5, 6}}};
        for (const auto& [call, whens] : injections) {
            for (int when : whens) {
                SCOPED_TRACE(std::string(c.name) + " " + call + " " + std::to_string(when));
                std::vector<std::size_t> before = rowCounts(userId);
                // LeakSanitizer cannot work under ptrace and would fail the exit of a sanitized build.
                std::string command =
                    "ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o /dev/null -e trace=" + std::string(call) +
                    " -e inject=" + call + ":error=EIO:when=" + std::to_string(when) + " " +
                    shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user " + std::to_string(userId);
                for (const std::string& argument : c.arguments) command += " " + shellWord(argument);
                Outcome outcome = runCommand(command, c.input);
                std::vector<std::size_t> after = rowCounts(userId);
                if (outcome.exitCode == 0) {
                    ++done;
                    for (int table = 0; table < 4; ++table) EXPECT_EQ(after[table], before[table] + whole[table]);
                } else {
                    ++failed;
                    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
                    // Before any write the database may fail to open, which writes nothing either;
                    // an import's rows meet the disk at their add (the bulk form's journal).
                    EXPECT_TRUE(outcome.err.find("nothing was written") != std::string::npos ||
                                outcome.err.find("nothing was imported") != std::string::npos ||
                                outcome.err.find("could not be opened") != std::string::npos)
                        << outcome.err;
                    EXPECT_EQ(after, before);
                }
            }
        }
    }
    EXPECT_GT(failed, 0);  // the injected errors reached the writes
    Json doctor = run({"--json", "doctor"}).json();
    EXPECT_EQ(doctor["integrity"], Json::array());
    EXPECT_EQ(doctor["orphans"], Json::array());
    std::printf("%d injected I/O errors failed the command, %d met no write that mattered\n", failed, done);
}

// A file system too small for the write: the command fails with exit 1, the database holds what
// it held, and the same command succeeds once there is room.
TEST_F(ZandrelReliability, AFullDiskFailsTheWholeAddOrImport) {
    if (ztest::onServer()) GTEST_SKIP() << "a capped file stands for a full disk: the file engine only";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    std::string disk = dataDir();
    std::filesystem::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    ASSERT_EQ(run({"add", "-"}, notice(0).dump()).exitCode, 0);
    std::vector<Json> before = everything(userId);
    // Fill what is left.
    std::string filler = disk + "/filler";
    {
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    // Room for the files an open makes beside the database, not for the writes below.
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 160 * 1024);
    Json big = notice(1, 40);
    big["text9"] = std::string(200000, 'b');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
    } cases[] = {{"add", {"add", "-"}, big.dump()}, {"import", {"import", "-"}, lines(150)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome full = run(c.arguments, c.input);
        EXPECT_EQ(full.exitCode, 1) << full.err;
        EXPECT_NE(full.err.find("nothing was"), std::string::npos) << full.err;
        EXPECT_EQ(full.out, "");
        EXPECT_EQ(everything(userId), before);
    }
    std::filesystem::remove(filler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome roomy = run(c.arguments, c.input);
        EXPECT_EQ(roomy.exitCode, 0) << roomy.err;
    }
    EXPECT_EQ(everything(userId).size(), before.size() + 151);
}

// Another program holds the write lock for longer than the component waits: add writes nothing.
TEST_F(ZandrelReliability, AnotherProgramsWriteLockRefusesTheAdd) {
    ASSERT_EQ(run({"add", "-"}, notice(0).dump()).exitCode, 0);
    std::vector<Json> before = everything(userId);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        using namespace VORLAN_PC_DATABASE;
        CMeetingDatabase::setDataDirectory(dataDir());
        CDatabank* bank = CMeetingDatabase::getObject(userId);
        uint32_t none = 0;
        using N = zandrel::NoticeColumn;
        std::vector<stGroup> groups{{{{zandrel::columnNumber(N::noticeId), 0, &none, 5, zandrel::kNoticeTable}}, 0}};
        if (bank->open() != 0 || bank->begin() != 0 ||
            bank->table(zandrel::kNoticeTable)
                    ->update(stFilter{&groups, 0}, {{zandrel::columnNumber(N::category), 5, &none}}) != 100)
            _exit(1);
        if (write(ready[1], "L", 1) != 1) _exit(1);
        pause();  // holds the lock until killed
        _exit(0);
    }
    char lockedByHolder = 0;
    ASSERT_EQ(read(ready[0], &lockedByHolder, 1), 1);
    Outcome locked = run({"add", "-"}, notice(1).dump());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.err.find("could not be locked for writing"), std::string::npos) << locked.err;
    EXPECT_NE(locked.err.find("locked by another program"), std::string::npos) << locked.err;
    EXPECT_NE(locked.err.find("nothing was written"), std::string::npos) << locked.err;
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(everything(userId), before);
    EXPECT_EQ(run({"add", "-"}, notice(1).dump()).exitCode, 0);
}

}  // namespace
}  // namespace ztool
