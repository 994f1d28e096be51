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
#include <iostream>
#include <iterator>

#include "core/clock.h"
#include "core/log.h"
#include "support/fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Gives the folder 0703 and the stamp [09:05:07:042], so paths and lines can be written out in
// full below.
const zandrel::LocalTime kThirdOfJuly{2024, 7, 3, 9, 5, 7, 42};
// Set just in the environment of a child process. The tests meant for a child skip themselves
// without their variable, so a normal run passes over them.
constexpr const char* kChildVariable = "ZANDREL_LOG_TEST_CHILD";
constexpr const char* kPlaceChildVariable = "ZANDREL_LOG_TEST_PLACE";
constexpr int kLinesEach = 300;

fs::path exeFolder() {
    char exe[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length. A
    // failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return fs::path(std::string(exe, n > 0 ? static_cast<size_t>(n) : 0)).parent_path();
}

// A file that is absent reads as an empty string, which lets the tests search places where nothing
// was written. Binary mode keeps the \r\n pairs as they are.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Starts args[0] (found on PATH) with that environment and its output thrown away; its pid, or -1.
pid_t startQuiet(std::vector<std::string> args, std::vector<std::string> env) {
    // argv and envp need writable pointers that end in a null. They point into the strings of args
    // and env, which as by-value parameters live until the spawn is done.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output is redirected; standard error still goes where the parent's goes.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawnp returns an error number instead of setting errno, and 0 means success.
    int spawned = posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    return spawned == 0 ? child : -1;
}

// Defined before dayFile, which is built from it: globals of one source file are initialised in
// the order written.
const fs::path logFolder = exeFolder() / "LOG";
const fs::path dayFile = logFolder / "0703" / "Zandrel.log";

// Follows a single open log through its life: no user yet, folders that cannot be made, the first
// line, then a change of day.
TEST(Log, FromFirstMessageToAcrossMidnight) {
    fs::remove_all(logFolder);
    zandrel::testing::setClock(kThirdOfJuly);

    // 0 means that no line was written, 1 that one was.
    EXPECT_EQ(zandrel::WriteLog(u"GetNotice get Abend"), 0);
    EXPECT_EQ(zandrel::OpenLogFile(u"Zandrel"), 0);
    EXPECT_FALSE(fs::exists(logFolder)) << "nothing before SetUserID, not even the folder";

    ASSERT_EQ(SetUserID(1, u"logger"), 0);
    EXPECT_EQ(zandrel::OpenLogFile(nullptr), 0);

    // A file where a folder should be, and no state folder to turn to: the message is dropped
    // and the file stays.
    setenv("XDG_STATE_HOME", "/dev/null/none", 1);
    // Blocks the LOG folder itself first; further down the day's folder inside it is blocked in
    // the same way.
    writeFile(logFolder, "in the way");
    EXPECT_EQ(zandrel::WriteLog(u"dropped Abend"), 0);
    EXPECT_EQ(readFile(logFolder), "in the way");
    fs::remove(logFolder);
    fs::create_directory(logFolder);
    writeFile(logFolder / "0703", "in the way");
    EXPECT_EQ(zandrel::WriteLog(u"dropped Abend"), 0);
    EXPECT_EQ(readFile(logFolder / "0703"), "in the way");
    fs::remove(logFolder / "0703");
    // Lifts the setting, which would otherwise hold for the later tests in this process.
    unsetenv("XDG_STATE_HOME");

    // The next message tries again and succeeds.
    EXPECT_EQ(zandrel::WriteLog(u"GetNotice get Abend"), 1);
    EXPECT_EQ(readFile(dayFile), "[Zandrel][09:05:07:042]  GetNotice get Abend\r\n\r\n");

    // Past midnight the open file stays in use.
    zandrel::testing::setClock(zandrel::LocalTime{2024, 7, 4, 0, 0, 1, 5});
    // The message starts with a space of its own, which is why three spaces follow the stamp in
    // the file.
    EXPECT_EQ(zandrel::WriteLog(u" DeleteAccessoryExerase Abend"), 1);
    EXPECT_EQ(readFile(dayFile),
              "[Zandrel][09:05:07:042]  GetNotice get Abend\r\n\r\n"
              "[Zandrel][00:00:01:005]   DeleteAccessoryExerase Abend\r\n\r\n");
    // The day's folder is chosen when the file is opened, not for each line, so the line stamped
    // 00:00:01 is in 0703.
    EXPECT_FALSE(fs::exists(logFolder / "0704"));
    // Takes the fixed clock away again for the tests that follow.
    zandrel::testing::setClock(std::nullopt);
}

// The other process of TwoProcessesAppendToOneFile: this program started again.
TEST(Log, ChildAppends) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the second process of the test below";
    // Uses the parent's fixed time, so that both processes choose the same file and the same
    // stamp.
    zandrel::testing::setClock(kThirdOfJuly);
    ASSERT_EQ(SetUserID(2, u"child"), 0);
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(zandrel::WriteLog(u"child Abend"), 1);
}

TEST(Log, TwoProcessesAppendToOneFile) {
    zandrel::testing::setClock(kThirdOfJuly);
    ASSERT_EQ(SetUserID(1, u"logger"), 0);
    ASSERT_EQ(zandrel::WriteLog(u"parent Abend"), 1);  // the file is open before the child starts
    // Everything before this point, including the line just written, is left out of the count.
    const size_t start = readFile(dayFile).size();

    std::vector<std::string> env{std::string(kChildVariable) + "=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The filter keeps the child from running the other tests, the first of which deletes the log
    // folder.
    pid_t child = startQuiet({(exeFolder() / "core_log_test").string(), "--gtest_filter=Log.ChildAppends"}, env);
    ASSERT_GT(child, 0);
    // Runs while the child is writing, so the lines of the two can interleave in any order.
    for (int i = 0; i < kLinesEach; ++i) ASSERT_EQ(zandrel::WriteLog(u"parent Abend"), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Whole lines only, none overwritten: each write went to the end of the file as it then was.
    const std::string text = readFile(dayFile).substr(start);
    // Both processes write the same stamp, so a whole line can be compared exactly and any mixture
    // of two shows as mangled.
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
        // Steps over the four characters of the two line breaks.
        pos = end + 4;
    }
    EXPECT_EQ(parent, kLinesEach);
    EXPECT_EQ(other, kLinesEach);
    zandrel::testing::setClock(std::nullopt);
}

// The other process of TheLineGoesToTheFirstPlaceThatTakesItAndNeverThroughALink: one message
// in a process whose log was never opened.
TEST(Log, ChildWritesOneLine) {
    const char* message = std::getenv(kPlaceChildVariable);
    if (!message) GTEST_SKIP() << "runs only as the second process of the test below";
    zandrel::testing::setClock(kThirdOfJuly);
    ASSERT_EQ(SetUserID(3, u"child"), 0);
    // The message is plain ASCII, so widening it character by character is enough.
    std::string text = message;
    // The result is not checked, because one case expects that nothing is written; the parent
    // judges by the files.
    zandrel::WriteLog(std::u16string(text.begin(), text.end()));
}

// Runs ChildWritesOneLine with the environment given (on top of this one without the log's
// variables), the folders listed mounted read-only for it alone. The child's exit status.
int runChild(const std::vector<std::string>& variables, const std::vector<std::string>& readOnly) {
    std::vector<std::string> args;
    if (!readOnly.empty()) {
        // The shell gets the folders, then --, then the program. It mounts each folder onto itself
        // read-only inside a new mount namespace, so the rest of the machine sees no change. The
        // exec replaces the shell, making the test's exit status the one that is returned; 97
        // means that a mount failed.
        args = {"unshare",
                "-rm",
                "sh",
                "-c",
                "while [ \"$1\" != -- ]; do mount --bind -o ro \"$1\" \"$1\" || exit 97; shift; done; shift; "
                "exec \"$@\"",
                "sh"};
        args.insert(args.end(), readOnly.begin(), readOnly.end());
        args.push_back("--");
    }
    args.push_back((exeFolder() / "core_log_test").string());
    args.push_back("--gtest_filter=Log.ChildWritesOneLine");
    // The variables given come first, followed by the inherited ones minus those that would steer
    // the log or the message.
    std::vector<std::string> env = variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool ours = false;
        // rfind from position 0 tests for a prefix, so HOME= does not match an entry such as
        // XDG_STATE_HOME=.
        for (const char* name : {"ZANDREL_LOG_DIR=", "XDG_STATE_HOME=", "HOME=", kPlaceChildVariable})
            ours = ours || entry.rfind(name, 0) == 0;
        if (!ours) env.push_back(entry);
    }
    pid_t child = startQuiet(args, env);
    if (child <= 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, as does one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether this machine lets a process mount a folder read-only for itself (a user namespace).
bool canMountReadOnly() {
    ztest::TempDir probe;
    // Success needs both halves: the mount works, and touch then fails in the mounted folder. A
    // mount that is accepted but still lets files be made counts as not working.
    return std::system(("unshare -rm sh -c 'mount --bind -o ro " + probe.path() + " " + probe.path() + " && ! touch " +
                        probe.path() + "/x' 2>/dev/null")
                           .c_str()) == 0;
}

// Each case starts a fresh process, as the place is settled when the log is first opened, and then
// looks in all four places for its message.
TEST(Log, TheLineGoesToTheFirstPlaceThatTakesItAndNeverThroughALink) {
    ztest::TempDir root;
    const fs::path base = root.path();
    const fs::path logDir = base / "logdir", state = base / "state", home = base / "home",
                   elsewhere = base / "elsewhere", day = logDir / "LOG" / "0703";
    const std::string exe = exeFolder().string();
    const fs::path inLogDir = day / "Zandrel.log", inExe = dayFile,
                   inState = state / "zandrel" / "LOG" / "0703" / "Zandrel.log",
                   inHome = home / ".local" / "state" / "zandrel" / "LOG" / "0703" / "Zandrel.log";
    // Asked once, as the answer is the same for every case; the cases without read-only folders
    // run either way.
    const bool readOnlyWorks = canMountReadOnly();
    // One arrangement of folders, and the single place where the line should land.
    struct Case {
        const char* name;
        fs::path link, target;              // a link laid where the log would go (none: empty)
        bool stateSet;                      // XDG_STATE_HOME set; else only HOME
        std::vector<std::string> readOnly;  // mounted read-only for the child
        fs::path expected;                  // empty: nowhere
        bool logDirAbsent = false;          // ZANDREL_LOG_DIR names a folder not made yet
    } cases[] = {
        {"ZANDREL_LOG_DIR comes first", {}, {}, true, {}, inLogDir},
        {"ZANDREL_LOG_DIR is made where absent", {}, {}, true, {}, inLogDir, true},
        {"a read-only ZANDREL_LOG_DIR gives way to the program's folder", {}, {}, true, {logDir}, inExe},
        {"a read-only program folder gives way to the state folder", {}, {}, true, {logDir, exe}, inState},
        {"without XDG_STATE_HOME the state folder is under HOME", {}, {}, false, {logDir, exe}, inHome},
        {"LOG a link to another folder", logDir / "LOG", elsewhere, true, {exe}, inState},
        {"the day's folder a link to another folder", day, elsewhere, true, {exe}, inState},
        {"the file a link to another file", day / "Zandrel.log", elsewhere / "kept.txt", true, {exe}, inState},
        {"the file a dangling link", day / "Zandrel.log", elsewhere / "absent.log", true, {exe}, inState},
        {"every place refused: nothing is written", state / "zandrel", elsewhere, true, {logDir, exe}, {}},
    };
    // Makes each message unique, so a line from another case cannot be taken for this one's.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.readOnly.empty() && !readOnlyWorks) {
            std::cout << "skipped \"" << c.name << "\": no user namespace to mount a folder read-only\n";
            continue;
        }
        // Every case begins with empty folders, so no link or log is left over from the one
        // before.
        for (const fs::path& folder : {logDir, state, home, elsewhere}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::remove_all(logFolder);
        writeFile(elsewhere / "kept.txt", "kept");
        // Works because the folder was just made and is empty.
        if (c.logDirAbsent) fs::remove(logDir);
        if (!c.link.empty()) {
            // The link's parent must exist first; for a link in place of the log file this makes
            // both LOG and 0703.
            fs::create_directories(c.link.parent_path());
            fs::create_symlink(c.target, c.link);
        }
        std::string message = "case " + std::to_string(++n) + " Abend";
        std::vector<std::string> variables{"ZANDREL_LOG_DIR=" + logDir.string(), "HOME=" + home.string(),
                                           std::string(kPlaceChildVariable) + "=" + message};
        if (c.stateSet) variables.push_back("XDG_STATE_HOME=" + state.string());
        ASSERT_EQ(runChild(variables, c.readOnly), 0);

        for (const fs::path& place : {inLogDir, inExe, inState, inHome}) {
            // An empty expected path equals none of the four, so the message must then be absent
            // everywhere.
            bool wanted = place == c.expected;
            EXPECT_EQ(readFile(place).find(message) != std::string::npos, wanted) << place;
        }
        EXPECT_EQ(readFile(elsewhere / "kept.txt"), "kept");
        // kept.txt must be the single entry: a folder or file created through a link would make it
        // two.
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
            << "nothing made through a link";
        if (c.expected == inState) {
            // The state folder is made with mode 0700, closed to everyone but its owner.
            EXPECT_EQ(fs::status(state / "zandrel").permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
    fs::remove_all(logFolder);
}

}  // namespace
