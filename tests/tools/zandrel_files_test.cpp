// The files zandrel writes and reads beside the data banks: a backup named only once it is whole,
// an export written through a link or streamed to a FIFO, an import that takes one content of
// its file (and says so when reading it fails), and a config file that must be a small regular
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "background_run.h"
#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

class ZandrelFiles : public ToolTest {
protected:
    void add(const std::string& title) {
        Outcome added = run({"add", "-"}, R"({"text8": ")" + title + R"("})");
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> found;
        for (const Json& notice : everything(userId)) found.push_back(notice["text8"]);
        return found;
    }
    // The names in the folder that are not hidden (a temporary name starts with a dot).
    static std::vector<std::string> visible(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().front() != '.') names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string jsonLine(const std::string& title) { return R"({"text8": ")" + title + "\"}\n"; }
};

TEST_F(ZandrelFiles, AKilledBackupLeavesNoFileAndTheNextOneIsMade) {
    add("kept safe");
    const std::string folder = scratchDir() + "/copies";
    fs::create_directories(folder);
    const std::string copy = folder + "/meetings.db";
    {
        // Killed in the middle of the copy: on files while the engine copies the pages, on a
        // server once the rows are in the file and it is about to get its name.
        Background backup(scratchDir() + "/backup", commandLine(userId, userName, {"backup", copy}),
                          ztest::onServer() ? "renameat2" : "sqlite3_backup_init");
        ASSERT_TRUE(backup.paused());
        backup.kill();
    }
    EXPECT_EQ(visible(folder), std::vector<std::string>{}) << "no partial copy, no -journal";

    Outcome again = run({"backup", copy});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(visible(folder), std::vector<std::string>{"meetings.db"});
    // Whole: it opens as a user's data bank.
    fs::create_directories(scratchDir() + "/opened");
    fs::copy_file(copy, scratchDir() + "/opened/user-7.db");
    Outcome read = runCommand("env -u TESSIK_DATABASE_URL " + shellWord(ZANDREL_TOOL_PATH) + " --data " +
                              shellWord(scratchDir() + "/opened") + " --user 7 export");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find("kept safe"), std::string::npos);
    // Never over a file that is there.
    Outcome over = run({"backup", copy});
    EXPECT_EQ(over.exitCode, 2);
    EXPECT_NE(over.err.find("exists already"), std::string::npos) << over.err;
}

TEST_F(ZandrelFiles, ExportWritesThroughALinkAndStreamsToAFifoOrStandardOutput) {
    add("exported");
    fs::create_directories(scratchDir() + "/real");
    const std::string real = scratchDir() + "/real/meetings.jsonl";
    writeFile(real, "earlier\n");
    struct Link {
        const char* name;
        std::string at, to;
    } links[] = {{"a whole path", scratchDir() + "/whole.jsonl", real},
                 {"relative to its folder", scratchDir() + "/relative.jsonl", "real/meetings.jsonl"},
                 {"a link to a link", scratchDir() + "/chained.jsonl", scratchDir() + "/whole.jsonl"}};
    for (const Link& l : links) {
        SCOPED_TRACE(l.name);
        writeFile(real, "earlier\n");
        fs::create_symlink(l.to, l.at);
        Outcome exported = run({"export", l.at});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_TRUE(fs::is_symlink(l.at)) << "the link stays a link";
        EXPECT_NE(readFile(real).find("\"exported\""), std::string::npos) << "the file it names is written";
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(visible(scratchDir() + "/real"), std::vector<std::string>{"meetings.jsonl"});

    // A FIFO is written to, never replaced: the reader holds it open both ways, so neither side
    // waits for the other and a FIFO that was replaced reads as nothing.
    const std::string fifo = scratchDir() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Outcome streamed = run({"export", fifo});
    std::string got(65536, '\0');
    ssize_t n = ::read(reader, got.data(), got.size());
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ::close(reader);
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_NE(got.find("\"exported\""), std::string::npos) << got;

    // (/dev/fd/1: a build that replaced the name could not write into /proc.)
    Outcome toStdout = run({"export", "/dev/fd/1"});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_NE(toStdout.out.find("\"exported\""), std::string::npos);
}

TEST_F(ZandrelFiles, ImportRefusesAFileChangedBetweenItsTwoPasses) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"rewritten in place with the same size",
         [](const std::string& f) { writeFile(f, jsonLine("b1") + jsonLine("b2")); }},
        {"grown by a line",
         [](const std::string& f) { writeFile(f, jsonLine("a1") + jsonLine("a2") + jsonLine("a3")); }},
        {"replaced by another file under its name",
         [](const std::string& f) {
             writeFile(f + ".new", jsonLine("a1") + jsonLine("a2"));
             fs::rename(f + ".new", f);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = file("import.jsonl", jsonLine("a1") + jsonLine("a2"));
        // The first read of the data bank comes once the first pass has checked every line.
        Background import(scratchDir() + "/import" + std::to_string(++n),
                          commandLine(userId, userName, {"import", input}), "get.notice_id");
        ASSERT_TRUE(import.paused());
        c.change(input);
        import.release();
        Outcome imported = import.finish();
        EXPECT_EQ(imported.exitCode, 1) << imported.err;
        EXPECT_NE(imported.err.find("changed while it was imported"), std::string::npos) << imported.err;
        EXPECT_EQ(titles(), std::vector<std::string>{}) << "nothing written";
    }
}

TEST_F(ZandrelFiles, ImportSaysThatReadingFailedWhenTheSecondPassCannotRead) {
    const std::string input = file("import.jsonl", jsonLine("one") + jsonLine("two") + jsonLine("three"));
    // getline calls: three lines and the end in the first pass, then the second line of the second.
    Outcome imported = runCommand("env LD_PRELOAD=" + shellWord(ZANDREL_READ_FAULT_SHIM) +
                                  " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ZANDREL_FAIL_GETLINE=6 " +
                                  commandLine(userId, userName, {"import", input}));
    EXPECT_EQ(imported.exitCode, 2) << imported.err;
    EXPECT_NE(imported.err.find("reading " + input + " failed after line 1: Input/output error"), std::string::npos)
        << imported.err;
    EXPECT_EQ(imported.err.find("JSON"), std::string::npos) << imported.err;
    EXPECT_EQ(titles(), std::vector<std::string>{}) << "nothing written";
}

TEST_F(ZandrelFiles, TheConfigFileMustBeASmallRegularFile) {
    const std::string home = scratchDir() + "/config";
    const std::string config = home + "/zandrel/config.toml";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"a FIFO", [&] { ::mkfifo(config.c_str(), 0600); }, "not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", config); }, "not a regular file"},
        {"a directory", [&] { fs::create_directory(config); }, "it is a directory"},
        {"a regular file far too large", [&] { writeFile(config, std::string(100000, '#')); }, "more than a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(home + "/zandrel");
        c.make();
        // Bounded, so that a program that waits for the FIFO's writer fails here instead of hanging.
        Outcome listed =
            runCommand("XDG_CONFIG_HOME=" + shellWord(home) + " timeout 20 " + commandLine(userId, userName, {"list"}));
        EXPECT_EQ(listed.exitCode, 2) << listed.err;
        EXPECT_NE(listed.err.find("the config file " + config + " cannot be used"), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(c.says), std::string::npos) << listed.err;
    }
}

}  // namespace
}  // namespace ztool
