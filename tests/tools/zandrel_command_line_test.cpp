// The zandrel program takes what people type: the words of a title are never commands, a time
// may come as one argument, a command's options may come before it, a value of the wrong kind
// is refused before any write, a failing command leaves the data folder's mode alone, a message
// that suggests a command suggests one that works, and `edit` opens the editor as the tools
// people know do. Times are read against a fixed clock (--now), a Monday.
#include <sys/stat.h>

#include <filesystem>

#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

// The option and its value are one argument because the value holds a space. 2027-01-04 is the
// Monday the relative days count from: `fri` gives 2027-01-08 and `tomorrow` 2027-01-05.
const char* const kNow = "--now=2027-01-04 09:15:00";

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be read gives -1, which equals no real mode, so a vanished folder fails the
// comparison instead of passing as mode 0.
int modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class ZandrelCommandLine : public ToolTest {
protected:
    // Set before any run, so that each program started from a test inherits it. UTC has no change
    // of clocks, so hours added to a time come out as plain sums.
    ZandrelCommandLine() { ::setenv("TZ", "UTC", 1); }

    // A run on the fixed clock.
    Outcome at(std::vector<std::string> arguments) const {
        // The vector is taken by value, so the insertion leaves the caller's list alone. The clock
        // goes before the command's name, where a `--` among the arguments cannot turn it into
        // title text.
        arguments.insert(arguments.begin(), kNow);
        return run(arguments);
    }
    // A shell script in the scratch folder, to stand for the user's editor.
    std::string script(const std::string& name, const std::string& body) const {
        // The text needs its interpreter line and the file its execute bit, or the shell could not
        // start it by its path. owner_all replaces the mode with 0700.
        std::string path = file(name, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // VISUAL is emptied for this one command, so that a value from the environment of whoever runs
    // the tests cannot take the place of EDITOR. The editor's path is quoted as one shell word.
    Outcome editWith(const std::string& editor, uint32_t id) const {
        return runCommand("VISUAL= EDITOR=" + shellWord(editor) + " " +
                          commandLine(userId, userName, {"edit", std::to_string(id)}));
    }
};

// The titles are made of words such as list, help, import and delete, which are commands
// elsewhere. Each case must add exactly one notice or one task, so a word taken for a command
// shows up as a wrong count as well as a wrong title.
TEST_F(ZandrelCommandLine, EveryWordAfterTheFirstFreeOneIsTitleText) {
    ASSERT_NE(add(R"({"text8": "for the tasks"})"), 0u);
    struct Case {
        std::vector<std::string> arguments;
        std::string title;  // of the notice or task it adds
        bool quiet = false;
    } cases[] = {
        {{"new", "2027-02-03", "Review", "list"}, "Review list"},
        {{"new", "2027-02-03", "Team", "help"}, "Team help"},
        {{"new", "2027-02-03", "Plan", "the", "backup"}, "Plan the backup"},
        {{"new", "2027-02-03", "Discuss", "import"}, "Discuss import"},
        {{"new", "2027-02-03", "task", "new", "delete"}, "task new delete"},
        {{"-q", "new", "2027-02-03", "Review", "list"}, "Review list", true},
        // `--` ends the options: what follows is title, dashes and all, options before it still count.
        {{"new", "2027-02-03", "Budget", "--place", "Room A", "--", "--all", "-q", "list"}, "Budget --all -q list"},
        {{"new", "--", "2027-02-03", "-", "export"}, "- export"},
        {{"task", "new", "1", "Ask", "for", "help"}, "Ask for help"},
        {{"task", "new", "1", "--", "--replace", "the", "list"}, "--replace the list"},
    };
    // The notice added above is counted from the start. It is also notice 1, to which the `task
    // new 1` cases attach their tasks.
    std::size_t notices = 1, tasks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Outcome added = at(c.arguments);
        ASSERT_EQ(added.exitCode, 0) << added.err;
        // Output is missing exactly when `-q` stands among the options. In the Budget case `-q`
        // follows `--`, so it is a title word and the run still reports what it added.
        EXPECT_EQ(added.out.empty(), c.quiet) << added.out;
        std::vector<Json> all = everything(userId);
        const bool isTask = c.arguments.front() == "task";
        // One counter moves in each round and both are checked, so a task stored as a notice, or
        // the reverse, fails at once.
        isTask ? ++tasks : ++notices;
        ASSERT_EQ(all.size(), notices);
        ASSERT_EQ(all.front()["tasks"].size(), tasks);
        // This relies on new entries coming last: a task is the last one of the first notice and
        // its title is text1, while a notice is the last of all and its title is text8.
        EXPECT_EQ(isTask ? all.front()["tasks"].back()["text1"] : all.back()["text8"], c.title);
        // This case alone has an option with a value before `--`: the place must be taken from it
        // although the later dashes are title text.
        if (c.title == "Budget --all -q list") {
            EXPECT_EQ(all.back()["text16"], "Room A");
        }
    }
}

// One argument may hold a day and a time, or even start, end and title together. Without an end, a
// timed notice lasts an hour: 14:30 gives 15:30. `+45m` counts from the start, so `fri 9` ends at
// 09:45. A day without a time stays a whole day, starting and ending on the same date. Runs of
// spaces inside a title survive, so the argument cannot simply be split into words and joined
// again.
TEST_F(ZandrelCommandLine, ADayAndTimeGivenAsOneArgumentIsOneMoment) {
    struct Case {
        std::vector<std::string> words;
        std::string start, end, title;
    } cases[] = {
        {{"2027-01-05 14:30", "2027-01-05 15:30", "Quick title"},
         "2027-01-05 14:30:00",
         "2027-01-05 15:30:00",
         "Quick title"},
        {{"2027-01-05 14:30", "Quick  spaced   title"},
         "2027-01-05 14:30:00",
         "2027-01-05 15:30:00",
         "Quick  spaced   title"},
        {{"fri 9", "+45m", "Standup"}, "2027-01-08 09:00:00", "2027-01-08 09:45:00", "Standup"},
        {{"tomorrow 10:00 11:30 Budget  review"}, "2027-01-05 10:00:00", "2027-01-05 11:30:00", "Budget  review"},
        {{" 2027-01-06 ", "Retro"}, "2027-01-06", "2027-01-06", "Retro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Outcome added = at(joined({"--json", "new"}, c.words));
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(added.json()["startTime"], c.start);
        EXPECT_EQ(added.json()["endTime"], c.end);
        EXPECT_EQ(added.json()["text8"], c.title);
    }
    // February has no 30th. The refusal must also leave no trace: the count below is the number of
    // accepted cases and nothing more.
    Outcome refused = at({"new", "2027-02-30 10:00", "Nowhere"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(everything(userId).size() == std::size(cases));
}

// The notice named second is added first and so has id 1, but it starts a day later than the
// other. Sorting by id and sorting by start therefore give opposite orders, and the expected
// output proves that `--sort=id` was heeded though it came before `list`.
TEST_F(ZandrelCommandLine, ACommandsOptionsMayComeBeforeIt) {
    add(R"({"text8": "second", "startTime": "2027-01-02"})");
    add(R"({"text8": "first", "startTime": "2027-01-01"})");
    Outcome listed = run({"--format", "{id} {title}", "--sort=id", "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "1 second\n2 first\n");

    // As the README writes it: the command's flag before the command, its value option after.
    const std::string source = scratchDir() + "/files", target = scratchDir() + "/copy";
    // The variable is removed for these runs so that they work on the folders given with --data,
    // whatever database the environment names.
    const std::string onFiles = "env -u TESSIK_DATABASE_URL " + shellWord(ZANDREL_TOOL_PATH) + " --data ";
    ASSERT_EQ(runCommand(onFiles + shellWord(source) + " --user 7 new 2027-02-03 Copied").exitCode, 0);
    // `--all` belongs to migrate and stands before it, while `--to-data` with its value stands
    // after it. The copy is recognised by the file of user 7 in the target.
    Outcome migrated = runCommand(onFiles + shellWord(source) + " --all migrate --to-data " + shellWord(target));
    ASSERT_EQ(migrated.exitCode, 0) << migrated.err;
    EXPECT_TRUE(fs::exists(target + "/user-7.db"));

    // Even a misspelt option in front is reported under the command that follows it. Comparing the
    // position with 0 demands that the message opens the error output.
    Outcome unknown = run({"--alll", "list"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.find("zandrel: unknown option `--alll` of `zandrel list`"), 0u) << unknown.err;
}

// The refusal has to come from the column's kind alone. One case names its row by notice_id and
// the other by column number 0; both would match notice 1, so an empty match cannot be the reason.
TEST_F(ZandrelCommandLine, FieldSetOfTheOtherKindIsRefusedBeforeAnyWriteAndGetPrintsEveryMatch) {
    add(R"({"text8": "one", "state": 1})");
    add(R"({"text8": "two", "state": 1})");
    add(R"({"text8": "three", "state": 2})");
    // A call that failed inside the library would leave a log here. The folder's absence shows
    // that the program refused before calling it.
    const std::string logs = scratchDir() + "/logs";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"field", "set", "notices", "title", "--where", "notice_id=1", "--number", "5"},
         "zandrel: column 8 (title) holds text: write it with --text\n"},
        {{"field", "set", "notices", "state", "--where", "0=1", "--text", "closed"},
         "zandrel: column 3 (state) holds numbers: write it with --number\n"},
    };
    // Taken before the refusals and compared whole afterwards, so a change to any field of any
    // notice would show.
    std::vector<Json> before = everything(userId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, c.message);
        EXPECT_FALSE(fs::exists(logs)) << "the library was called and logged a failure";
    }
    EXPECT_EQ(everything(userId), before);

    // Two of the three notices have state 1; their titles come one to a line, and the one with
    // state 2 stays out.
    Outcome each = run({"field", "get", "notices", "title", "--where", "state=1"});
    ASSERT_EQ(each.exitCode, 0) << each.err;
    EXPECT_EQ(each.out, "one\ntwo\n");
    // With several matches the JSON holds a list, each value with its place in the result counted
    // from 1. With a single match, as below, the value stands directly under `value`.
    Outcome rows = run({"--json", "field", "get", "notices", "notice_id", "--where", "state=1"});
    ASSERT_EQ(rows.exitCode, 0) << rows.err;
    EXPECT_EQ(rows.json()["rows"], Json::parse(R"([{"row": 1, "value": 1}, {"row": 2, "value": 2}])"));
    Outcome one = run({"--json", "field", "get", "notices", "title", "--where", "state=2"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.json()["value"], "three");
}

TEST_F(ZandrelCommandLine, TheDataFolderKeepsItsModeUnlessOthersCouldWriteAndAChangeIsSaid) {
    if (ztest::onServer()) GTEST_SKIP() << "data folders: the file engine only";
    ASSERT_NE(add(R"({"text8": "there"})"), 0u);
    // `mode` is set before the run and `left` is expected after it. Only write permission for
    // group or others is taken away: 0777 and 0775 both become 0755, while 0750 and 0555 have none
    // to lose. The last case shows that a command which only reads does this too.
    struct Case {
        int mode, left;
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {0555, 0555, {"task", "new", "99", "No such notice"}, 1},
        {0555, 0555, {"new", "2027-02-30", "No such day"}, 2},
        {0750, 0750, {"new", "2027-02-03", "Kept"}, 0},
        {0777, 0755, {"new", "2027-02-03", "Closed to others"}, 0},
        {0775, 0755, {"list"}, 0},
    };
    for (const Case& c : cases) {
        // The trace prints the mode in decimal: 0777 appears as 511 and 0555 as 365.
        SCOPED_TRACE(c.mode);
        // Set anew in each round, because the run before may have changed it.
        ASSERT_EQ(::chmod(dataDir().c_str(), static_cast<mode_t>(c.mode)), 0);
        Outcome outcome = at(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_EQ(modeOf(dataDir()), c.left);
        // The message names the folder by its resolved path, so the expected text needs
        // canonical() in case the temporary folder is reached through a link. It must appear
        // exactly when the mode changed.
        bool said =
            outcome.err.find("the data folder " + fs::canonical(dataDir()).string() +
                             " could be written by group or others: its mode changed from") != std::string::npos;
        EXPECT_EQ(said, c.left != c.mode) << outcome.err;
    }
    ::chmod(dataDir().c_str(), 0700);
}

TEST_F(ZandrelCommandLine, ACommandOnANoticeOfAUserWithoutADatabaseFailsAndMakesNone) {
    // Gives user 7 a database, so that the data folder exists and only user 8's own database is
    // lacking.
    ASSERT_NE(add(R"({"text8": "user 7 has one"})"), 0u);
    // The documents exist and can be read, so a refusal cannot be blamed on a missing file.
    const std::string notice = file("notice.json", R"({"text8": "x"})"), task = file("task.json", R"({"text1": "x"})"),
                      minutes = file("minutes.json", R"({"content": "x"})");
    // Each entry needs at least two words, since the trace below reads the second one.
    const std::vector<std::string> changes[] = {
        {"update", "1", notice},
        {"edit", "1"},
        {"delete", "1"},
        {"summary", "1", minutes},
        {"task", "add", "1", task},
        {"task", "update", "1", "1", task},
        {"task", "new", "1", "Title"},
        {"task", "done", "1", "1"},
        {"task", "delete", "1", "1"},
        {"field", "set", "notices", "title", "--where", "0=1", "--text", "x"},
        {"doctor", "--repair"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.front() + " " + change[1]);
        Outcome refused = runAs(8, userName, change);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find("no such user database: user 8 has none in "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("(this command changes what is there and creates nothing)"), std::string::npos);
        // The file is looked for before everything(8) reads that user's data, so a file found here
        // could only come from the command itself.
        EXPECT_FALSE(fs::exists(dataDir() + "/user-8.db"));
        EXPECT_TRUE(everything(8).empty());
    }
    // A copy restore refuses makes no database either: it is checked aside first.
    if (ztest::onServer()) return;  // a server's schema is made by the session
    Outcome refused = runAs(8, userName, {"restore", file("not-a-copy.db", "plain text, not a database file")});
    EXPECT_EQ(refused.exitCode, 1);
    // The message must give the reason and also say that no database was made, which the next
    // check confirms on disk.
    EXPECT_NE(refused.err.find("was not restored: the file is not a database; no database was made"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dataDir() + "/user-8.db"));
}

TEST_F(ZandrelCommandLine, MigrateOverAllUsersSuggestsACommandThatCopiesTheRest) {
    const std::string from = dataDir(), to = scratchDir() + "/target";
    // The folder is a parameter because the test fills and reads both source and target through
    // the same helper.
    auto onFiles = [&](const std::string& folder, const std::string& words) {
        return runCommand("env -u TESSIK_DATABASE_URL " + shellWord(ZANDREL_TOOL_PATH) + " --data " +
                          shellWord(folder) + " " + words);
    };
    ASSERT_EQ(onFiles(from, "--user 41 new 2027-02-03 One").exitCode, 0);
    ASSERT_EQ(onFiles(from, "--user 42 new 2027-02-03 Two").exitCode, 0);
    // The target's user 41 is created on its own, not copied, so it is another data bank and
    // migrate must not overwrite it unasked.
    ASSERT_EQ(onFiles(to, "--user 41 new 2027-02-03 Another").exitCode, 0);

    const std::string command = "migrate --all --to-data " + shellWord(to);
    Outcome refused = onFiles(from, command);
    EXPECT_EQ(refused.exitCode, 1);
    const std::string advice =
        "1 of 2 users were not copied; the target already holds another data bank of user 41: "
        "run the same command with --replace to overwrite it";
    // One user in conflict does not hold up the rest: 42 is copied, 41 is not, and the exit code
    // is 1 although part of the work was done.
    EXPECT_NE(refused.err.find(advice), std::string::npos) << refused.err;
    EXPECT_EQ(onFiles(from, command).exitCode, 1) << "the same command again cannot help";
    // The advice is followed to the letter: the same command with `--replace` must now succeed.
    Outcome replaced = onFiles(from, command + " --replace");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    // User 42 went over in the first run, which marked its source as moved.
    EXPECT_NE(replaced.out.find("user 42: already moved"), std::string::npos) << replaced.out;
    // The source's notice in the target proves that user 41 was really overwritten.
    EXPECT_NE(onFiles(to, "--user 41 list").out.find("One"), std::string::npos);
}

// On a server a data folder chooses nothing: the demo's advice there is another user alone.
TEST_F(ZandrelCommandLine, TheDemoOnAUsersOwnNoticesSuggestsWhatLetsItRun) {
    ASSERT_NE(add(R"({"text8": "not the demo's"})"), 0u);
    Outcome refused = run({"demo"});
    EXPECT_EQ(refused.exitCode, 2);
    // The longer phrase also contains `another --user`, so the check after the next holds in both
    // settings, while this one tells them apart.
    const bool folderHelps = refused.err.find("a fresh --data folder or another --user") != std::string::npos;
    EXPECT_EQ(folderHelps, !ztest::onServer()) << refused.err;
    EXPECT_NE(refused.err.find("another --user"), std::string::npos) << refused.err;
    if (folderHelps) {
        // The advice is tried out: the same user 7 in an empty folder must be able to run the
        // demo.
        const std::string fresh = scratchDir() + "/fresh";
        Outcome elsewhere = runCommand(shellWord(ZANDREL_TOOL_PATH) + " --data " + shellWord(fresh) + " --user 7 demo");
        EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    }
    Outcome another = runAs(70, userName, {"demo"});
    EXPECT_EQ(another.exitCode, 0) << another.err;
    // Neither the refused demo nor the one run as user 70 may add to the user's own single notice.
    EXPECT_EQ(everything(userId).size(), 1u);
}

TEST_F(ZandrelCommandLine, EditStoresWhatTheEditorSavedAndNothingElse) {
    const uint32_t id = add(R"({"text8": "Weekly review", "state": 1, "tasks": [{"text1": "Book the room"}]})");
    ASSERT_NE(id, 0u);
    // A common prefix for the files the editor scripts leave behind as evidence.
    const std::string seen = scratchDir() + "/seen";
    // Each editor notes the file it was given (its mode and its text), then edits it.
    const std::string note = "stat -c %a \"$1\" >> " + seen + "-modes; echo \"$1\" > " + seen + "-path; n=$(cat " +
                             seen + "-count 2>/dev/null || echo 0); echo $((n + 1)) > " + seen +
                             "-count; cat \"$1\" > " + seen + "-$n-text\n";
    // The cases share one notice and their order matters: the title stays Weekly until new-title
    // makes it Monthly, and the last case then turns Monthly into Mended. The two malformed
    // editors tell the rounds apart by a line starting with `# `, which the document has only when
    // it is opened again with the reason on top.
    struct Case {
        const char* name;
        std::string body;
        int exitCode;
        std::string title;  // stored afterwards
        std::string said;
    } cases[] = {
        {"editor-fails", "sed -i 's/Weekly/Changed/' \"$1\"; exit 3\n", 1, "Weekly review",
         "the editor `" + scratchDir() + "/editor-fails.sh` exited with 3: nothing was stored"},
        {"nothing-changed", "true\n", 0, "Weekly review", "notice 1 is unchanged: nothing was stored"},
        {"emptied", ": > \"$1\"\n", 1, "Weekly review", "the document came back empty: nothing was stored"},
        {"new-title", "sed -i 's/Weekly review/Monthly review/' \"$1\"\n", 0, "Monthly review", "updated notice 1"},
        // Malformed: opened again with the reason on top; left so, nothing is stored.
        {"malformed-and-left", "grep -q '^# ' \"$1\" || sed -i 's/\"state\": 1,/\"state\": \"one\",/' \"$1\"\n", 2,
         "Monthly review", "the document came back as it was, with the reason it cannot be stored"},
        // Malformed, then mended in the second round: stored.
        {"malformed-and-mended",
         "if grep -q '^# ' \"$1\"; then sed -i 's/\"state\": \"one\",/\"state\": 2,/; s/Monthly/Mended/' \"$1\"; "
         "else sed -i 's/\"state\": 1,/\"state\": \"one\",/' \"$1\"; fi\n",
         0, "Mended review", "updated notice 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(seen + "-modes");
        // The counter has to go, or the next case's first round would not be numbered 0. The
        // editor scripts lie in the same folder and stay, as their names do not begin with the
        // prefix.
        for (const auto& entry : fs::directory_iterator(scratchDir()))
            if (entry.path().filename().string().rfind("seen-", 0) == 0) fs::remove(entry.path());
        // The note comes first in the script, so the copy it keeps is the text as the program
        // wrote it, before the case's own edit.
        Outcome edited = editWith(script(std::string(c.name) + ".sh", note + c.body), id);
        EXPECT_EQ(edited.exitCode, c.exitCode) << edited.err;
        EXPECT_NE((edited.out + edited.err).find(c.said), std::string::npos) << edited.out << edited.err;
        EXPECT_EQ(run({"--json", "show", "1"}).json()["text8"], c.title);
        // The document lay in a file of the user's alone, removed afterwards.
        for (std::istringstream modes(readFile(seen + "-modes")); !modes.eof();) {
            std::string mode;
            // The last line ends with a newline, so one more read is tried after it and finds
            // nothing. The condition keeps that empty result from being compared.
            if (modes >> mode) {
                EXPECT_EQ(mode, "600");
            }
        }
        std::string path = readFile(seen + "-path");
        EXPECT_FALSE(path.empty());
        // echo ended the path with a newline, which is cut off before the file is looked for.
        EXPECT_FALSE(fs::exists(path.substr(0, path.size() - 1)));
    }
    // The second round of the mended edit showed why the first could not be stored, on top.
    std::string second = readFile(seen + "-1-text");
    // The evidence files were cleared before each case, so this text is from the last one. Its
    // first edit turned the state into the word \"one\", and the reason names that field in the
    // very first line.
    EXPECT_EQ(second.rfind("# the document's field /state must be a whole number", 0), 0u) << second;
    EXPECT_NE(second.find("\n# Correct the notice below and save it."), std::string::npos) << second;
    Json stored = run({"--json", "show", "1"}).json();
    // The state comes from the second round, and the task the editor never touched is still there.
    EXPECT_EQ(stored["state"], 2);
    EXPECT_EQ(stored["tasks"].size(), 1u);

    // The editor would succeed here, so the exit code 1 comes from the missing notice.
    Outcome missing = editWith(script("any.sh", "true\n"), 9);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("there is no notice 9"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace ztool
