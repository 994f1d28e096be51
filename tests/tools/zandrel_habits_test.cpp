// The zandrel program as people use the tools they know: reading creates nothing, failures in
// words, suggestions, help, versions, list's order and widths, typed field reads, doctor's exit
// codes, backup and restore, completion scripts and the manual page.
#include <sys/stat.h>
#include <wchar.h>

#include <cctype>
#include <clocale>
#include <filesystem>

#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

// Adds two things to the shared fixture: the tool's path for command lines that a test puts
// together itself, and a text form of a user's notices in which two data banks can be compared
// with one EXPECT_EQ.
class ZandrelHabits : public ToolTest {
protected:
    // Quoted for the shell, because the tests join it with environment settings, a umask or other
    // commands and hand the whole line to runCommand.
    std::string tool() const { return shellWord(ZANDREL_TOOL_PATH); }
    // The user's notices as export writes them, less the identity derived from the user's id,
    // so that the same file under two users compares equal. As one text, to keep failures short.
    std::string notices(uint32_t user) const {
        std::string text;
        // Without the UIDs, which are derived from the user's id where none was stored.
        for (Json notice : everything(user)) {
            notice.erase("uid");
            // The tasks are taken by reference, so that the erasure reaches the notice that is
            // dumped below; the notice itself is the loop's own copy.
            for (Json& task : notice["tasks"]) task.erase("uid");
            text += notice.dump() + "\n";
        }
        return text;
    }
};

// Every path below a folder, to compare a folder before and after.
std::vector<std::string> contents(const std::string& folder) {
    std::vector<std::string> paths;
    // With an error code the walk doesn't throw: a folder that is missing gives an empty list, and
    // an error on the way ends the walk with the paths found so far.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        paths.push_back(it->path().string());
    // A directory is read in no particular order, so two listings of the same folder compare equal
    // only once they are sorted.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The permission bits of what the path leads to, links followed, or -1 when stat fails, which
// equals no mode a test expects. The mask keeps the set-id and sticky bits too, so 0700 means
// exactly that.
int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST_F(ZandrelHabits, ReadingCommandsOnAMissingUserOrFolderFailAndCreateNothing) {
    if (ztest::onServer()) GTEST_SKIP() << "missing files and folders: the file engine only";
    // Gives the data folder a file of user 7, so that the runs as user 8 meet an existing folder
    // without their file, a different failure from the missing folder tried after it.
    add(R"({"text8": "user 7 has one"})");
    // The backup's target lies beside the data folder, where contents() doesn't look; that is why
    // it gets a check of its own after the loop.
    const std::vector<std::string> reads[] = {{"show", "1"},
                                              {"task", "show", "1", "1"},
                                              {"list"},
                                              {"check", "1"},
                                              {"field", "get", "notices", "8", "--where", "0=1"},
                                              {"export"},
                                              {"doctor"},
                                              {"backup", dataDir() + "/../copy.db"}};
    std::string missingFolder = dataDir() + "/not/there";
    for (const auto& read : reads) {
        SCOPED_TRACE(read.front());
        // Taken anew for each command, so that a file one of them creates is reported under that
        // command's trace.
        std::vector<std::string> before = contents(dataDir());
        Outcome noUser = runAs(8, userName, read);
        EXPECT_EQ(noUser.exitCode, 1) << noUser.err;
        EXPECT_NE(noUser.err.find("no such user database: user 8 has none in " + dataDir()), std::string::npos)
            << noUser.err;
        EXPECT_EQ(contents(dataDir()), before);

        std::string command = tool() + " --data " + shellWord(missingFolder) + " --user 7";
        for (const std::string& word : read) command += " " + shellWord(word);
        Outcome noFolder = runCommand(command);
        EXPECT_EQ(noFolder.exitCode, 1) << noFolder.err;
        EXPECT_NE(noFolder.err.find("no data directory " + missingFolder), std::string::npos) << noFolder.err;
        // Two levels are missing, \"not\" and \"there\"; looking for the upper one notices the
        // creation of either.
        EXPECT_FALSE(fs::exists(dataDir() + "/not"));
    }
    EXPECT_FALSE(fs::exists(dataDir() + "/../copy.db"));
    // Writing commands create as they always did, and the folders they make are private even
    // under umask 000.
    std::string deep = dataDir() + "/a/b/c";
    Outcome added =
        runCommand("umask 000; " + tool() + " --data " + shellWord(deep) + " --user 7 add -", R"({"text8": "deep"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    for (const std::string& folder : {dataDir() + "/a", dataDir() + "/a/b", deep}) EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(deep + "/user-7.db"), 0600);
}

TEST_F(ZandrelHabits, EngineResultsAreWordsWithTheNumberOnlyWhenVerbose) {
    if (ztest::onServer()) GTEST_SKIP() << "damaged and foreign files: the file engine only";
    // The && makes the layout command fail where sqlite3 isn't installed, and the loop below skips
    // a case whose layout fails.
    std::string sqlite = "command -v sqlite3 >/dev/null && sqlite3 ";
    struct Case {
        const char* name;
        uint32_t user;
        std::string layOut;  // a shell command laying the user's file out
        std::string words;
        int result;
    } cases[] = {
        {"not a database", 20, "printf 'plain text, not a database file....' > " + shellWord(database(20)),
         "the file is not a Zandrel database", 26},
        {"another program's database", 21, sqlite + shellWord(database(21)) + " 'CREATE TABLE other(x)'",
         "the file is a database of another program or of a newer version", 17},
        {"a folder in its place", 22, "mkdir " + shellWord(database(22)), "the database file cannot be opened", 14},
    };
    // No notice is added in this test, so nothing has made the folder yet that the layout commands
    // write into.
    fs::create_directories(dataDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::system(c.layOut.c_str()) != 0) {
            std::cout << "skipped \"" << c.name << "\": sqlite3 is not installed\n";
            continue;
        }
        Outcome plain = runAs(c.user, userName, {"list"});
        EXPECT_EQ(plain.exitCode, 1);
        EXPECT_NE(plain.err.find("could not be opened: " + c.words), std::string::npos) << plain.err;
        // The word that introduces the number must be absent here, while the verbose run below
        // must show both the words and the number in brackets.
        EXPECT_EQ(plain.err.find("result"), std::string::npos) << plain.err;
        Outcome verbose = runAs(c.user, userName, {"--verbose", "list"});
        EXPECT_NE(verbose.err.find(c.words), std::string::npos) << verbose.err;
        EXPECT_NE(verbose.err.find("(result " + std::to_string(c.result) + ")"), std::string::npos) << verbose.err;
    }
}

TEST_F(ZandrelHabits, UnknownWordsGetASuggestionAndHelpNamesACommand) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"lst"}, "zandrel: unknown command `lst`; did you mean `list`?"},
        {{"expotr"}, "zandrel: unknown command `expotr`; did you mean `export`?"},
        {{"task", "ad", "1", "-"}, "zandrel: unknown command `ad` of `zandrel task`; did you mean `add`?"},
        {{"list", "--sotr", "id"}, "zandrel: unknown option `--sotr` of `zandrel list`; did you mean `--sort`?"},
        // An option before the command may be the command's own: looked for there too.
        {{"--jsno", "list"}, "zandrel: unknown option `--jsno` of `zandrel list`; did you mean `--json`?"},
        {{"xyzzy"}, "zandrel: unknown command `xyzzy`\n"},
        {{"help", "lst"}, "zandrel: no command `lst` to help with; did you mean `list`?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        // Position 0 means that the message opens the error output; more text may follow it. The
        // `xyzzy` case includes the line's end, which proves that a word resembling no command
        // gets no suggestion.
        EXPECT_EQ(refused.err.find(c.message), 0u) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"list"}, {"task", "add"}}) {
        // Builds both spellings of one request, for example `help task add` and `task add --help`,
        // which must print the same text.
        std::vector<std::string> asked{"help"}, flagged = command;
        asked.insert(asked.end(), command.begin(), command.end());
        flagged.push_back("--help");
        Outcome help = run(asked), direct = run(flagged);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out, direct.out);
        // The blank that follows the path in the search below keeps a longer command name with the
        // same beginning from matching.
        std::string path = command.size() == 1 ? command[0] : command[0] + " " + command[1];
        EXPECT_NE(help.out.find("Usage: zandrel " + path + " "), std::string::npos) << help.out;
    }
}

TEST_F(ZandrelHabits, VersionNamesTheToolTheLibraryAndTheEngine) {
    Outcome version = runCommand(tool() + " --version");
    ASSERT_EQ(version.exitCode, 0);
    std::string project = ZANDREL_PROJECT_VERSION;
    // The line end after the number rules out a longer version string. The library's line can't
    // satisfy this search, since its name has a capital Z.
    EXPECT_NE(version.out.find("zandrel " + project + "\n"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("libZandrel " + project + "\n"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("SQLite 3."), std::string::npos) << version.out;
    size_t client = version.out.find("PostgreSQL client ");
    ASSERT_NE(client, std::string::npos) << version.out;
    // \"PostgreSQL client \" is 18 characters long, so this is the first character of the client's
    // version. The ASSERT above must come first, as npos + 18 would be a meaningless index. The
    // cast is needed because isdigit is undefined for negative values.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[client + 18]))) << version.out;
}

TEST_F(ZandrelHabits, ListSortsByStartLimitsAndTakesDateWithSearch) {
    // Added in an order that is neither that of the start times nor its reverse, so that sorting
    // by id and sorting by start give different lists: late, undated, early, march against early,
    // march, late, undated.
    uint32_t late = add(R"({"text8": "late review", "startTime": "2026-05-01 09:00:00"})");
    uint32_t undated = add(R"({"text8": "undated review"})");
    uint32_t early = add(R"({"text8": "early", "startTime": "2026-03-01 09:00:00"})");
    uint32_t march = add(R"({"text8": "march review", "startTime": "2026-03-20"})");
    // The total counts the notices that pass the filter before the limit cuts the list: `--limit
    // 2` shows two rows of a total of 4. In the last case \"early\" is in March but lacks the
    // word, \"late review\" has the word but is in May, so one notice remains.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<uint32_t> ids;
        std::size_t total;
    } cases[] = {
        {"by start time, undated last", {}, {early, march, late, undated}, 4},
        {"by id", {"--sort", "id"}, {late, undated, early, march}, 4},
        {"the first two", {"--limit", "2"}, {early, march}, 4},
        {"date and search both hold", {"--date", "2026-03", "--search", "review"}, {march}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json list = listing(c.options);
        EXPECT_EQ(listedIds(list), c.ids);
        EXPECT_EQ(list["total"], c.total);
    }
    EXPECT_NE(run({"list", "--limit", "2"}).out.find("\n2 of 4 notices\n"), std::string::npos);
    // A sort key the tool doesn't know is refused as a usage error, with exit code 2 rather than
    // 1.
    EXPECT_EQ(run({"list", "--sort", "title"}).exitCode, 2);
}

// A list cut to a few reads the shown parts of those alone: each row as the whole list shows
// it, contacts and all, and the same total, whatever the order, the filter and the cut.
TEST_F(ZandrelHabits, ACutListShowsItsRowsAsTheWholeListDoes) {
    // The different divisors make title, place, contacts and start vary independently. Notices 0,
    // 3, 6 and 9 are reviews; 4 and 9 have no start time; the others start on different days, for
    // example number 5 on 2026-05-15, so that sorting by start has no ties among them.
    for (int i = 0; i < 12; ++i) {
        // The roles without contacts are spelled Json::array(), because an empty pair of braces
        // would become null instead of an empty list.
        Json notice = {{"text8", (i % 3 ? "meeting " : "review ") + std::to_string(i)},
                       {"text16", "room " + std::to_string(i % 4)},
                       {"roleContacts",
                        {{{{"userName", "chair" + std::to_string(i)}}},
                         {{{"userName", "guest"}}, {{"userName", "chair" + std::to_string(i)}}},
                         Json::array(),
                         {{{"userName", "minutes" + std::to_string(i % 2)}}},
                         Json::array()}},
                       {"tasks", {{{"text1", "follow up"}, {"role7Contacts", {{{"userName", "doer"}}}}}}}};
        if (i % 5 != 4)
            notice["startTime"] = "2026-0" + std::to_string(3 + i % 3) + "-1" + std::to_string(i % 7) + " 09:00:00";
        // Stops at once when a notice isn't stored: the comparisons below would also hold for two
        // empty lists.
        ASSERT_NE(add(notice.dump()), 0u);
    }
    const std::vector<std::vector<std::string>> filters = {
        {}, {"--sort", "id"}, {"--search", "review"}, {"--date", "2026-03"}, {"--search", "ROOM 1", "--sort", "id"}};
    for (const std::vector<std::string>& filter : filters) {
        Json whole = listing(filter);
        // One row, a part of the list, exactly the 12 notices there are, and more than there are.
        // The filters that match fewer notices also meet limits above their own count.
        for (std::size_t limit : {1u, 5u, 12u, 40u}) {
            SCOPED_TRACE(::testing::PrintToString(filter) + " --limit " + std::to_string(limit));
            Json cut = listing(joined(filter, {"--limit", std::to_string(limit)}));
            Json first = Json::array();
            // The expected rows are the first ones of the whole list, as many as the limit allows
            // or as there are. This also requires that the cut is made after sorting and
            // filtering.
            for (std::size_t i = 0; i < limit && i < whole["notices"].size(); ++i) first.push_back(whole["notices"][i]);
            EXPECT_EQ(cut["notices"], first);
            EXPECT_EQ(cut["total"], whole["total"]);
        }
    }
}

// The display columns of text as the C library counts them in a UTF-8 locale.
std::size_t columnsOf(const std::string& utf8) {
    // mbstowcs and wcswidth both go by LC_CTYPE, and in the \"C\" locale they wouldn't read UTF-8.
    // The setting belongs to the whole process, so it is put back before returning.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // One wide character per byte is always room enough, as a UTF-8 character takes at least one
    // byte; the resize below cuts the rest. For \"cafe\" with its combining accent that is 6
    // bytes, then 5 characters, and in the end 4 columns.
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(std::mbstowcs(wide.data(), utf8.c_str(), wide.size()));
    // The text must be valid UTF-8 without control characters: wcswidth answers -1 for a character
    // that can't be printed, which is no width to compare.
    int width = wcswidth(wide.c_str(), wide.size());
    std::setlocale(LC_CTYPE, "C");
    return static_cast<std::size_t>(width);
}

TEST_F(ZandrelHabits, ListColumnsLineUpWithWideCharacters) {
    // Emoji outside the old hand-made table, CJK, and a combining mark.
    for (const char* title : {"🚀🧑 launch", "会议室 room", "plain", "cafe\u0301"})
        add(std::string(R"({"text16": "after", "text8": ")") + title + R"("})");
    // A wide terminal leaves room for the title and the place side by side, so that the place
    // isn't cut or pushed away.
    Outcome listed = runCommand("COLUMNS=200 " + tool() + dataOption() + " --user 7 list");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);
    // The header's \"place\" marks where the column starts; the \"after\" in each row must start
    // at the same display column, although the number of bytes before it differs from title to
    // title.
    std::size_t column = columnsOf(line.substr(0, line.find("place")));
    int rows = 0;
    while (std::getline(lines, line) && line.find("after") != std::string::npos) {
        EXPECT_EQ(columnsOf(line.substr(0, line.find("after"))), column) << line;
        ++rows;
    }
    // The loop ends at the first line without \"after\", so this count proves that all four titles
    // were compared and that it didn't stop early.
    EXPECT_EQ(rows, 4);
}

TEST_F(ZandrelHabits, FieldGetReadsAColumnAsWhatItHoldsByNumberOrName) {
    uint32_t id = add(R"({"text8": "Weekly", "category": 3})");
    // The same condition in both spellings, by the column's number 0 and by its name notice_id.
    // The cases mix them with columns given either way.
    std::string byId = "--where=0=" + std::to_string(id), byName = "--where=notice_id=" + std::to_string(id);
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{"field", "get", "notices", "8", byId}, 0, "Weekly\n", ""},
        {{"field", "get", "notices", "title", byName}, 0, "Weekly\n", ""},
        {{"field", "get", "notices", "category", byName, "--number"}, 0, "3\n", ""},
        {{"field", "get", "notices", "0", "--where", "title=Weekly"}, 0, std::to_string(id) + "\n", ""},
        {{"field", "get", "notices", "8", byId, "--number"}, 2, "", "column 8 (title) holds text"},
        {{"field", "get", "notices", "1", byId, "--text"}, 2, "", "column 1 (category) holds numbers"},
        {{"field", "get", "notices", "titel", byId},
         2,
         "",
         "table 0 has no column \"titel\"; its columns: 0 notice_id"},
        {{"field", "get", "tasks", "99", byId}, 2, "", "table 1 has no column \"99\""},
    };
    for (const Case& c : cases) {
        // The column asked for, which is the fourth word in all of the cases; a new case needs at
        // least four words.
        SCOPED_TRACE(c.arguments[3]);
        Outcome got = run(c.arguments);
        EXPECT_EQ(got.exitCode, c.exitCode) << got.err;
        EXPECT_EQ(got.out, c.out);
        // An empty expectation is found in any text, so the successful cases check only the exit
        // code and the output here.
        EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
    }
    // Written by the column's name and read back under the notice's number, so both ways must lead
    // to the same row and column.
    ASSERT_EQ(run({"field", "set", "notices", "send_mark", byName, "--text", "sent"}).exitCode, 0);
    EXPECT_EQ(run({"field", "get", "notices", "send_mark", byId}).out, "sent\n");
}

TEST_F(ZandrelHabits, DoctorExitsZeroWhenHealthyThreeWithProblemsLeft) {
    add(R"({"text8": "fine", "tasks": [{"text1": "a task"}]})");
    EXPECT_EQ(run({"doctor"}).exitCode, 0);
    // A task whose notice is gone, left by a program that rewrote the key column.
    ASSERT_EQ(run({"field", "set", "tasks", "notice_id", "--where", "0=1", "--number", "99"}).exitCode, 0);
    Outcome found = run({"doctor"});
    EXPECT_EQ(found.exitCode, 3) << found.out;
    // The repair exits 0 because no problem is left after it. The plain run that follows shows
    // that the mending was stored and not just reported.
    EXPECT_EQ(run({"doctor", "--repair"}).exitCode, 0);
    EXPECT_EQ(run({"doctor"}).exitCode, 0);
    // Two notices claiming one identity: reported, and no repair takes it away.
    add(R"({"text8": "second"})");
    // Relies on the two notices added above having the ids 1 and 2.
    for (uint32_t id : {1u, 2u}) storeUid(id, "same@x");
    EXPECT_EQ(run({"doctor"}).exitCode, 3);
    EXPECT_EQ(run({"doctor", "--repair"}).exitCode, 3);
}

TEST_F(ZandrelHabits, DoctorExitsThreeWhenTheEngineFindsTheFileDamaged) {
    if (ztest::onServer()) GTEST_SKIP() << "a damaged file: the file engine only";
    std::string lines;
    // Thirty titles of 300 characters are 9000 bytes of text, more than two pages of 4096 can
    // hold, so the damage below has several pages to hit.
    for (int i = 0; i < 30; ++i)
        lines += R"({"text8": ")" + std::string(300, 'x') +
                 R"("})"
                 "\n";
    ASSERT_EQ(run({"import", file("many.jsonl", lines)}).exitCode, 0);
    std::string pristine = dataDir() + "/../pristine.db";
    ASSERT_EQ(run({"backup", pristine}).exitCode, 0);
    // Damage one page at a time of a whole copy: whenever the integrity check finds problems,
    // doctor reports them and exits 3 (also with --repair, which does not mend a file), however
    // little of the rows it can read; otherwise it is healthy.
    int damaged = 0;
    // Counts in pages of 4096 bytes, the same size the offset below uses; if the library chose
    // another page size, both would have to change together.
    const int pages = static_cast<int>(fs::file_size(pristine) / 4096);
    // The first page is left alone because it holds the SQLite file header, without which the file
    // would no longer be taken for a database at all.
    for (int page = 2; page <= pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        // copy_file refuses a target that exists, so the file of the previous round has to go
        // first.
        fs::remove(database(30));
        fs::copy_file(pristine, database(30));
        {
            // Opened for reading and writing, since opening for writing alone would empty the
            // file. The block closes the stream, which puts the bytes into the file before the
            // tool opens it.
            std::fstream bytes(database(30), std::ios::in | std::ios::out | std::ios::binary);
            // Page n begins at 4096 * (n - 1). For page 2 the write starts at 4104 and covers 40
            // bytes, leaving the rest of the page as it was.
            bytes.seekp(4096 * (page - 1) + 8);
            bytes << std::string(40, '\xff');
        }
        Outcome checked = runAs(30, userName, {"--json", "doctor"});
        ASSERT_TRUE(checked.exitCode == 0 || checked.exitCode == 3) << checked.out << checked.err;
        // Ties the exit code to the report in both directions: 3 exactly when the integrity list
        // has entries. As this file came from a sound backup, no other kind of problem is expected
        // to cause a 3.
        ASSERT_EQ(checked.exitCode == 3, !checked.json()["integrity"].empty()) << checked.out;
        if (checked.exitCode == 3) {
            ++damaged;
            Outcome repaired = runAs(30, userName, {"doctor", "--repair"});
            EXPECT_EQ(repaired.exitCode, 3) << repaired.out << repaired.err;
        }
    }
    // Without this the test would pass even if none of the overwritten pages had been noticed.
    EXPECT_GT(damaged, 0) << "no damage the integrity check reports";
}

TEST_F(ZandrelHabits, BackupIsAConsistentPrivateCopyAndRestoreChecksItFirst) {
    if (ztest::onServer()) GTEST_SKIP() << "a copy of the file: the file engine only (pg_dump serves a server)";
    add(R"({"text8": "first", "tasks": [{"text1": "t1"}, {"text1": "t2"}]})");
    // Another process imports 100 notices in one transaction while the copy is made: the copy
    // holds all of them or none.
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += R"({"text8": "more", "tasks": [{"text1": "a"}, {"text1": "b"}]})"
                 "\n";
    // The import's own error output is dropped, so that what is captured below comes from the
    // backup.
    std::string writer =
        tool() + dataOption() + " --user 7 import " + shellWord(file("more.jsonl", lines)) + " 2>/dev/null";
    std::string copy = dataDir() + "/../copy.db";
    // The short sleep lets the import get going before the copy starts. The backup's status is
    // kept while the shell waits for the import; if the import fails, its status becomes the
    // result, so 0 means that both succeeded.
    Outcome backedUp = runCommand("(" + writer + ") & sleep 0.05; " + tool() + dataOption() + " --user 7 backup " +
                                  shellWord(copy) + "; status=$?; wait $! && exit $status");
    ASSERT_EQ(backedUp.exitCode, 0) << backedUp.err;
    EXPECT_EQ(modeOf(copy), 0600);
    EXPECT_EQ(run({"backup", copy}).exitCode, 2) << "an existing file is not overwritten";

    // The copy, as another user's database: whole notices only, and a sound file.
    fs::copy_file(copy, database(8));
    std::vector<Json> inCopy = everything(8);
    // The first notice alone, or that one and the 100 imported ones; a number between them would
    // mean that the copy caught a transaction half done.
    EXPECT_TRUE(inCopy.size() == 1 || inCopy.size() == 101) << inCopy.size();
    // The first notice and the imported ones all have two tasks, so a notice copied without its
    // tasks would show here.
    for (const Json& notice : inCopy) EXPECT_EQ(notice["tasks"].size(), 2u);
    std::string copied = notices(8);
    EXPECT_EQ(runAs(8, userName, {"doctor"}).exitCode, 0);

    // Refused copies change nothing and keep nothing.
    add(R"({"text8": "after the copy"})");
    // The notice added just before makes this state differ from the copy's; otherwise a restore
    // that did nothing would look like one that worked.
    std::string now = notices(userId);
    std::string damaged = dataDir() + "/../damaged.db", text = dataDir() + "/../text.db";
    fs::copy_file(copy, damaged);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    {
        std::fstream bytes(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites bytes 4196 to 6195 of the halved file. The first 4096 bytes stay as they
        // were, so the file still begins like a database and has to be refused for what comes
        // later, unlike the plain text below.
        bytes.seekp(4096 + 100);
        bytes << std::string(2000, '\x5a');
    }
    writeFile(text, "not a database at all, just text");
    for (const std::string& refusedCopy : {damaged, text, dataDir() + "/../absent.db"}) {
        SCOPED_TRACE(refusedCopy);
        Outcome refused = run({"restore", refusedCopy});
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_EQ(notices(userId), now);
        // A refused restore must not leave behind the file in which the previous data is set
        // aside.
        for (const std::string& path : contents(dataDir()))
            EXPECT_EQ(path.find(".before-restore"), std::string::npos) << path;
    }

    // A sound copy comes back; what was there stays beside it, private.
    Outcome restored = run({"--json", "restore", copy});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(notices(userId), copied);
    std::string kept = restored.json()["previous"];
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(dataDir()));
    EXPECT_EQ(modeOf(kept), 0600);
    // The file set aside is opened as user 9's database, which shows that it is a complete data
    // bank holding the notice added after the copy.
    fs::remove(database(9));
    fs::copy_file(kept, database(9));
    EXPECT_EQ(notices(9), now);
}

TEST_F(ZandrelHabits, AFailureQuotesTheLogWhereverTheLibraryWroteIt) {
    add(R"({"text8": "one"})");
    std::string base = dataDir() + "/..", state = base + "/state", logs = base + "/logs";
    std::string toolFolder = fs::path(ZANDREL_TOOL_PATH).parent_path().string();
    // A write that is meant to fail; both cases run it and differ only in where the log can go.
    std::string failing = tool() + dataOption() + " --user 7 field set notices 99 --where 0=1 --number 1";
    // The tool's own folder read-only, as where a package installs it, in a mount namespace
    // of the test's own.
    std::string readOnlyTool =
        "unshare -rm sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec sh -c \"$1\"' " + shellWord(toolFolder) + " ";
    // Tries the same kind of mount on the scratch folder first. It counts as possible only if the
    // mount succeeds and touch then fails, so a mount that is accepted but stays writable doesn't
    // pass for a read-only one.
    bool canMount = runCommand("unshare -rm sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! touch \"$0/x\"' " +
                               shellWord(base) + " 2>/dev/null")
                        .exitCode == 0;
    // Each case unsets the other variable with `env -u`, so that a setting in the tester's
    // environment can't decide the folder. In the second, the command is quoted once more because
    // it travels as one argument, $1, while the tool's folder is $0.
    struct Case {
        const char* name;
        std::string command;
        std::string logFolder;
        bool needsMount;
    } cases[] = {
        {"ZANDREL_LOG_DIR", "env -u XDG_STATE_HOME ZANDREL_LOG_DIR=" + shellWord(logs) + " " + failing, logs, false},
        {"the state folder when the program's folder is read-only",
         readOnlyTool + shellWord("env -u ZANDREL_LOG_DIR XDG_STATE_HOME=" + shellWord(state) + " " + failing),
         state + "/zandrel", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMount && !canMount) {
            std::cout << "skipped \"" << c.name << "\": no user namespace to mount a folder read-only\n";
            continue;
        }
        Outcome failed = runCommand(c.command);
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        // The log's wording is matched to the letter, with both blanks after the bracket, and must
        // be followed by the folder this case expects.
        EXPECT_NE(failed.err.find("]  updaste Abend\" in " + c.logFolder + "/LOG/"), std::string::npos) << failed.err;
    }
}

TEST_F(ZandrelHabits, CompletionScriptsParseAndCompleteFromTheCommandTable) {
    std::string script = file("zandrel.bash", run({"completion", "bash"}).out);
    // Parses the script without running it. It comes first because a syntax error would otherwise
    // show up below as a string of empty completions.
    ASSERT_EQ(runCommand("bash -n " + shellWord(script)).exitCode, 0);
    struct Case {
        std::string words;  // what was typed, the last word being completed
        std::string expected;
    } cases[] = {{"zandrel li", "list"},          {"zandrel task up", "update"},
                 {"zandrel list --so", "--sort"}, {"zandrel --user 7 field g", "get"},
                 {"zandrel help ba", "backup"},   {"zandrel completion z", "zsh"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // Does by hand what bash does on Tab: fills COMP_WORDS, sets COMP_CWORD to the last word,
        // calls the function and reads COMPREPLY. \"zandrel task up\" is three words, so the index
        // is 2 and the reply \"update\". Several candidates would be joined with blanks, so
        // equality demands exactly one.
        Outcome completed = runCommand("bash -c 'source " + script + "; COMP_WORDS=(" + c.words +
                                       "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zandrel; echo \"${COMPREPLY[*]}\"'");
        EXPECT_EQ(completed.out, c.expected + "\n") << completed.err;
    }
    struct Shell {
        const char* name;
        const char* check;  // the shell's own parse of a script, without running it
    } shells[] = {{"zsh", "zsh -n "}, {"fish", "fish --no-execute "}};
    for (const Shell& shell : shells) {
        SCOPED_TRACE(shell.name);
        // Written before the shell is looked for, so the file is there even when its parse is
        // skipped.
        std::string made = file(std::string("zandrel.") + shell.name, run({"completion", shell.name}).out);
        if (std::system((std::string("command -v ") + shell.name + " >/dev/null").c_str()) != 0) {
            std::cout << "skipped the " << shell.name << " script's parse: " << shell.name << " is not installed\n";
            continue;
        }
        EXPECT_EQ(runCommand(shell.check + shellWord(made)).exitCode, 0);
    }
}

TEST_F(ZandrelHabits, TheManualPageNamesEveryCommandAndFormatsCleanly) {
    std::string page = ZANDREL_MANUAL_PATH;
    std::string text = readFile(page);
    // A heading has to be a whole line, \".SS \" and the name up to the line end, so a mention in
    // running text doesn't count.
    for (const char* command : {"list", "task add", "field get", "backup", "restore", "completion", "doctor"})
        EXPECT_NE(text.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
    if (std::system("command -v groff >/dev/null") != 0) GTEST_SKIP() << "groff is not installed";
    // With -z groff prints no formatted page and with -ww it turns on all its warnings, so an
    // empty error output means that it had nothing to complain about.
    Outcome formatted = runCommand("groff -man -ww -z " + shellWord(page));
    EXPECT_EQ(formatted.exitCode, 0);
    EXPECT_EQ(formatted.err, "");
}

}  // namespace
}  // namespace ztool
