// The zandrel program for a day's work: meetings and tasks from a few words with times as people
// type them, ranges of days, the tasks of a notice, list's output for people and for programs,
// search in any script, the user's config file, and failures as JSON. Times are read in a fixed
// zone (TZ) against a fixed clock (--now), a Monday.
#include <filesystem>

#include "zandrel_run.h"

namespace ztool {
namespace {

// The same instant reads differently by zone; in this file it is a quarter past nine in Berlin, in
// winter time.
const char* const kNow = "--now=2027-01-04 09:15:00";

// Wraps the program's commands so that tests can speak of ids and documents. The helpers that
// return a value record a failure with EXPECT and hand back 0 or an empty list, because
// GoogleTest's ASSERT macros can only be used in functions returning void.
class ZandrelDay : public ToolTest {
protected:
    // The base class is built first, so configHome() can already ask for the data folder. Pointing
    // XDG_CONFIG_HOME at the test's own folder keeps the config file of whoever runs the tests
    // from changing the results. Both variables are inherited by each program started later.
    ZandrelDay() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    }

    Outcome at(std::vector<std::string> arguments, const std::string& input = "") const {
        arguments.insert(arguments.begin(), kNow);
        return run(arguments, input);
    }
    // The document goes in on standard input, which `-` stands for. A result of 0 means the add
    // failed.
    uint32_t add(const std::string& document) {
        Outcome added = run({"--json", "add", "-"}, document);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }
    // Uses the fixed clock, so that words such as tomorrow give the same day on each run. The
    // words go in as separate arguments, as a shell would pass them.
    uint32_t quickAdd(const std::vector<std::string>& words) {
        std::vector<std::string> arguments{"--json", "new"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        Outcome added = at(arguments);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }
    Json shown(uint32_t id) const { return run({"--json", "show", std::to_string(id)}).json(); }
    // Returns the ids in the order the program printed them, so comparing with a list checks the
    // sorting as well as the selection.
    std::vector<uint32_t> listed(std::vector<std::string> options) const {
        options.insert(options.begin(), {"--json", "list"});
        Outcome list = at(options);
        EXPECT_EQ(list.exitCode, 0) << list.err;
        std::vector<uint32_t> ids;
        // After a failed run an empty object is used instead of parsing the output; the loop then
        // finds no rows and the result is an empty list.
        Json document = list.exitCode == 0 ? list.json() : Json::object();
        for (const Json& row : document["notices"]) ids.push_back(row["noticeId"]);
        return ids;
    }
    // Returns the path so that a test can look for it in the program's message.
    std::string configFile(const std::string& text) const {
        std::filesystem::create_directories(configHome() + "/zandrel");
        std::string path = configHome() + "/zandrel/config.toml";
        writeFile(path, text);
        return path;
    }
    // Beside the data folder, in the test's own temporary folder.
    std::string configHome() const { return dataDir() + "-config"; }
};

TEST_F(ZandrelDay, NewReadsTimesAsPeopleTypeThem) {
    // Without an end a timed notice lasts an hour: `fri 9` is 09:00 to 10:00. `Monday` said on a
    // Monday means that same day. As a start `+2h` counts from the clock, 09:15 to 11:15; as an
    // end `+45m` counts from the start, 14:30 to 15:15. After a timed start, `sat` without a time
    // is no end but the title's first word. Days without times make whole days: `sun +1d` runs
    // from the 10th to the 11th.
    struct Case {
        std::vector<std::string> words;
        std::string start, end, title;
        // Only the night-shift case brings its own clock; it stands half an hour before the
        // change, at 01:30.
        const char* now = kNow;
    } cases[] = {
        {{"tomorrow", "10:00", "11:30", "Budget", "review"},
         "2027-01-05 10:00:00",
         "2027-01-05 11:30:00",
         "Budget review"},
        {{"fri", "9", "Standup"}, "2027-01-08 09:00:00", "2027-01-08 10:00:00", "Standup"},
        {{"Monday", "9:30am", "Today", "counts"}, "2027-01-04 09:30:00", "2027-01-04 10:30:00", "Today counts"},
        {{"2027-01-05", "14:30", "+45m", "Dentist"}, "2027-01-05 14:30:00", "2027-01-05 15:15:00", "Dentist"},
        {{"+2h", "Call"}, "2027-01-04 11:15:00", "2027-01-04 12:15:00", "Call"},
        {{"2pm", "tomorrow", "3pm", "Long", "one"}, "2027-01-04 14:00:00", "2027-01-05 15:00:00", "Long one"},
        {{"tomorrow", "10:00", "sat", "brunch"}, "2027-01-05 10:00:00", "2027-01-05 11:00:00", "sat brunch"},
        {{"tomorrow", "Lunch"}, "2027-01-05", "2027-01-05", "Lunch"},
        {{"--date", "2027-01-05", "2027-01-07", "Offsite"}, "2027-01-05", "2027-01-07", "Offsite"},
        {{"sun", "+1d", "Weekend"}, "2027-01-10", "2027-01-11", "Weekend"},
        // The clock moves on from 02:00 to 03:00 that night in Berlin: two hours later is 04:30.
        {{"+2h", "Night", "shift"},
         "2027-03-28 04:30:00",
         "2027-03-28 05:30:00",
         "Night shift",
         "--now=2027-03-28 01:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Put together by hand and not through at(), which would always add the Monday clock.
        std::vector<std::string> arguments{c.now, "--json", "new"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        Outcome added = run(arguments);
        ASSERT_EQ(added.exitCode, 0) << added.err;
        // Read back with a second command, so the times checked are the stored ones and not merely
        // what `new` reported.
        Json notice = shown(added.json()["noticeId"]);
        EXPECT_EQ(notice["startTime"], c.start);
        EXPECT_EQ(notice["endTime"], c.end);
        EXPECT_EQ(notice["text8"], c.title);
    }

    // `--with` may be repeated, and each use adds a person instead of replacing the last.
    uint32_t id = quickAdd({"tomorrow", "10:00", "Review", "--place", "Room A", "--with", "alice", "--with", "bob"});
    Json notice = shown(id);
    EXPECT_EQ(notice["text16"], "Room A");
    // Nothing on the command line asks for a state; `new` sets 1 by itself. It also enters the
    // user as the first contact of the first role, while the people given with `--with` land in
    // the third, in the order typed.
    EXPECT_EQ(notice["state"], 1);
    EXPECT_EQ(notice["roleContacts"][0][0]["userName"], userName);
    ASSERT_EQ(notice["roleContacts"][2].size(), 2u);
    EXPECT_EQ(notice["roleContacts"][2][1]["userName"], "bob");

    // Counted before the refusals, so that the comparison after them shows that none of them
    // stored a notice.
    std::size_t before = everything(userId).size();
    // Each case breaks one rule: no title left after the times, a first word that is no time, a
    // day or an hour that does not exist, an end at 9:00 after a start at 10:00, and a time of day
    // where `--date` allows whole days only.
    struct Refused {
        std::vector<std::string> words;
        std::string says;
    } refusals[] = {
        {{"tomorrow", "10:00"}, "a title is needed"},
        {{"Lunch", "with", "Ann"}, "\"Lunch\" is no start"},
        {{"2027-02-30", "Party"}, "\"2027-02-30\" is not a day of the calendar"},
        {{"25:00", "Late"}, "\"25:00\" is not a time of day"},
        {{"tomorrow", "10:00", "9:00", "Back"}, "before it starts"},
        {{"--date", "tomorrow", "10:00", "Day"}, "whole days"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.says);
        std::vector<std::string> arguments{"new"};
        arguments.insert(arguments.end(), r.words.begin(), r.words.end());
        Outcome refused = at(arguments);
        EXPECT_EQ(refused.exitCode, 2) << refused.out;
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
    EXPECT_EQ(everything(userId).size(), before);
    // A clock that cannot be read is itself a refusal. run() is used because at() would add a
    // second `--now`.
    EXPECT_EQ(run({"--now=soon", "new", "+1h", "X"}).exitCode, 2);
}

// The hour Berlin's clocks skip on 2027-03-28 names no moment: refused, whichever way it is
// typed, and nothing is written; the times around it are taken as typed.
TEST_F(ZandrelDay, ATimeTheClocksSkipIsRefusedWithASentence) {
    // The first case starts inside the skipped hour, the second ends in it. That end, 2:15, also
    // lies before the 9:00 start, yet the message must speak of the time that does not exist.
    for (std::vector<std::string> words :
         {std::vector<std::string>{"2027-03-28", "2:30", "in the gap"}, {"2027-03-28", "9", "2:15", "ends in it"}}) {
        // Read before `new` is inserted, while the second word is still the time: 2:30 or 9.
        SCOPED_TRACE(words[1]);
        words.insert(words.begin(), "new");
        Outcome refused = at(words);
        EXPECT_EQ(refused.exitCode, 2) << refused.out;
        EXPECT_NE(refused.err.find("does not exist in the local zone"), std::string::npos) << refused.err;
    }
    // Has to come before the first accepted notice, which creates the folder.
    EXPECT_FALSE(std::filesystem::exists(dataDir())) << "a refused command writes nothing";
    uint32_t after = quickAdd({"2027-03-28", "3:30", "after the gap"});
    EXPECT_EQ(shown(after)["startTime"], "2027-03-28 03:30:00");
    EXPECT_EQ(shown(after)["endTime"], "2027-03-28 04:30:00");
    // On this night the clocks go back from 03:00 to 02:00, so 2:30 happens twice. Unlike the
    // skipped hour it does name a moment, and it is stored as typed.
    uint32_t repeated = quickAdd({"2027-10-31", "2:30", "in the repeated hour"});
    EXPECT_EQ(shown(repeated)["startTime"], "2027-10-31 02:30:00");
}

TEST_F(ZandrelDay, TasksAreAddedListedDoneAndDeletedByTheirIds) {
    // Notice 1's own contact rows have owner 1, as the first task's rows of notice 2 do.
    uint32_t other = add(R"({"text8": "other", "roleContacts": [[{"userName": "ann"}], [], [], [], []]})");
    uint32_t id = quickAdd({"tomorrow", "10:00", "Planning"});
    std::string notice = std::to_string(id);
    // The first task arrives as a document with a contact and a file, so that the later steps have
    // rows beside the task to keep or to remove. The second is made from plain words and has
    // neither.
    Outcome first = run({"--json", "task", "add", notice, "-"},
                        R"({"text1": "Book the room", "state": 2, "role7Contacts": [{"userName": "ann", "text7": "t"}],
                            "accessories": [{"text5": "plan.pdf", "value6": 10}]})");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Outcome second = run({"--json", "task", "new", notice, "Send", "the", "minutes"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    // The ids are taken from the program's answers, so the test does not depend on how tasks are
    // numbered.
    std::string bookId = std::to_string(first.json()["taskId"].get<uint32_t>()),
                sendId = std::to_string(second.json()["taskId"].get<uint32_t>());

    Json tasks = run({"--json", "task", "list", notice}).json();
    ASSERT_EQ(tasks["count"], 2);
    EXPECT_EQ(tasks["tasks"][1]["text1"], "Send the minutes");
    // The list shows the task's contact under `who`, taken from role7Contacts of the document.
    EXPECT_EQ(tasks["tasks"][0]["who"], "ann");
    Outcome table = run({"task", "list", notice});
    EXPECT_NE(table.out.find("id  state  done  title"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("2 tasks of notice " + notice), std::string::npos) << table.out;

    ASSERT_EQ(run({"task", "done", notice, bookId}).exitCode, 0);
    // Doing a finished task again changes nothing and says so, instead of reporting it as done
    // anew.
    EXPECT_EQ(run({"task", "done", notice, bookId}).out,
              "task " + bookId + " of notice " + notice + " was already done\n");
    Json done = shown(id)["tasks"][0];
    // A finished task is one whose byte10 is 10; the checks after it make sure that its contact
    // and its file outlived the change.
    EXPECT_EQ(done["byte10"], 10);
    EXPECT_EQ(done["role7Contacts"][0]["text7"], "t");  // kept through the library's rewrite of the rows
    EXPECT_EQ(done["accessories"].size(), 1u);

    ASSERT_EQ(run({"task", "delete", notice, bookId}).exitCode, 0);
    Json left = shown(id);
    ASSERT_EQ(left["tasks"].size(), 1u);
    EXPECT_EQ(left["tasks"][0]["text1"], "Send the minutes");
    // The contact of notice 1 has the same owner number as those of the deleted task. Were they
    // removed by that number alone, this one would go too.
    EXPECT_EQ(shown(other)["roleContacts"][0].size(), 1u);
    Outcome checked = run({"doctor"});  // no contact or file rows of the task are left behind
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    // An id that names nothing gives exit code 1, and one that is not a number gives 2. The second
    // case asks for a task that does exist, but under the wrong notice, and must not touch it.
    struct Refused {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    } refusals[] = {
        {{"task", "delete", notice, bookId}, 1, "notice " + notice + " has no task " + bookId},
        {{"task", "done", std::to_string(other), sendId}, 1, "has no task " + sendId},
        {{"task", "list", "99"}, 1, "there is no notice 99"},
        {{"task", "new", "99", "Lost"}, 1, "there is no notice 99"},
        {{"task", "list", "2x"}, 2, "the notice id must be a number, not `2x`"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.says);
        Outcome refused = run(r.arguments);
        EXPECT_EQ(refused.exitCode, r.exitCode);
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
}

// The dates sit at the edges of the ranges: `sunday` falls in the last half hour of the week, and
// `nextWeek` at the midnight that follows it by thirty minutes. The notice without a date must
// appear in none of the lists.
TEST_F(ZandrelDay, ListTakesRangesOfDaysInTheLocalZone) {
    uint32_t yesterday = add(R"({"text8": "a", "startTime": "2027-01-03 18:00:00"})");
    uint32_t morning = add(R"({"text8": "b", "startTime": "2027-01-04 08:00:00"})");
    uint32_t allDay = add(R"({"text8": "c", "startTime": "2027-01-04"})");
    uint32_t tomorrow = add(R"({"text8": "d", "startTime": "2027-01-05 10:00:00"})");
    uint32_t sunday = add(R"({"text8": "e", "startTime": "2027-01-10 23:30:00"})");
    uint32_t nextWeek = add(R"({"text8": "f", "startTime": "2027-01-11 00:00:00"})");
    add(R"({"text8": "undated"})");
    // The expected ids are in order of start, and a whole day comes before the times of that day,
    // so allDay precedes morning. An end given as a day covers all of it, which lets 23:30 in
    // under `--to 2027-01-10`. An end given as a time includes that time: the 08:00 notice is
    // listed under `--to 2027-01-04 08:00`. A start at 09:00 leaves out both the 08:00 notice and
    // the whole day.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"today", {"--today"}, {allDay, morning}},
        {"a day by its name", {"--date", "tomorrow"}, {tomorrow}},
        {"a weekday", {"--date", "sun"}, {sunday}},
        {"a prefix as before", {"--date", "2027-01"}, {yesterday, allDay, morning, tomorrow, sunday, nextWeek}},
        {"the week from its Monday", {"--week"}, {allDay, morning, tomorrow, sunday}},
        {"from and to, whole days", {"--from", "tomorrow", "--to", "2027-01-10"}, {tomorrow, sunday}},
        {"from a time", {"--from", "today 09:00"}, {tomorrow, sunday, nextWeek}},
        {"to a time", {"--to", "2027-01-04 08:00"}, {yesterday, allDay, morning}},
        {"with a search", {"--week", "--search", "E"}, {sunday}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(c.options), c.ids);
    }
    // From this Monday `fri` is the 8th and `tue` the 5th, so the third range would end before it
    // begins. `--today` and `--week` cannot be combined, as each sets a range of its own.
    struct Refused {
        std::vector<std::string> options;
        std::string says;
    } refusals[] = {
        {{"--date", "someday"}, "--date takes a day"},
        {{"--from", "soon"}, "--from takes a day or a time"},
        {{"--from", "fri", "--to", "tue"}, "is before --from"},
        {{"--today", "--week"}, "excludes"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.says);
        std::vector<std::string> arguments{"list"};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        Outcome refused = at(arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
}

TEST_F(ZandrelDay, ListWritesWholeValuesForProgramsAndCutsOnlyOnATerminal) {
    // 150 letters and the word after them cannot fit a line of 60 columns, and the ending shows
    // whether the tail was lost.
    std::string longTitle(150, 'x');
    add(R"({"text8": ")" + longTitle + R"( end", "text16": "Room, \"A\"", "text9": "one\ttwo",
            "startTime": "2027-01-05 10:00:00", "roleContacts": [[{"userName": "ann"}], [], [], [], []]})");
    std::string whole = longTitle + " end";
    // The values hold a comma, quotes and a tab to strain each format. In tsv the tab becomes a
    // backslash and a t, so that it cannot pass for a column break. In csv it stays, but the place
    // is put in quotes and its own quotes are doubled. The missing end leaves an empty column. In
    // a template `{{` prints one brace, so `{{{title}}}` gives the title in braces, and `{text16}`
    // names the same value as the place column.
    struct Case {
        std::string format;
        std::string out;
    } cases[] = {
        {"tsv", "id\tstart\tend\ttitle\tplace\ttopic\tcontacts\n1\t2027-01-05 10:00:00\t\t" + whole +
                    "\tRoom, \"A\"\tone\\ttwo\tann\n"},
        {"csv", "id,start,end,title,place,topic,contacts\n1,2027-01-05 10:00:00,," + whole +
                    ",\"Room, \"\"A\"\"\",one\ttwo,ann\n"},
        {"{id}: {start} {{{title}}} at {text16}", "1: 2027-01-05 10:00:00 {" + whole + "} at Room, \"A\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Outcome listed = run({"list", "--format", c.format});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.out, c.out);
    }
    EXPECT_EQ(run({"list", "--format", "json"}).json()["notices"][0]["text8"], whole);
    // An unknown field in a template and an unknown format name are both mistakes of usage, exit
    // code 2.
    EXPECT_EQ(run({"list", "--format", "{start} {nope}"}).exitCode, 2);
    EXPECT_EQ(run({"list", "--format", "xml"}).exitCode, 2);

    // Into a pipe the table keeps every value whole, with its headers in words.
    Outcome piped = runCommand("(COLUMNS=60 " + shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user 7 list | cat)");
    EXPECT_NE(piped.out.find("title"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find(whole), std::string::npos) << piped.out;
    // The ellipsis marks a cut value. There must be none although COLUMNS is 60, because the
    // output goes into a pipe.
    EXPECT_EQ(piped.out.find("\u2026"), std::string::npos) << piped.out;
    // A title from someone else's calendar cannot send the terminal commands through the table.
    add(R"({"text8": "\u001b]0;owned\u0007 \u009b2J"})");
    Outcome shown = run({"list", "--sort", "id"});
    // Searches for the raw escape and bell bytes anywhere in the output, not just in the title's
    // column.
    EXPECT_EQ(shown.out.find_first_of("\x1b\x07"), std::string::npos) << shown.out;
    // The escape, the bell and U+009B, a control character of its own above the ASCII range, each
    // become one replacement character. The printable letters between them stay, so the title can
    // still be recognised.
    EXPECT_NE(shown.out.find("\uFFFD]0;owned\uFFFD \uFFFD2J"), std::string::npos) << shown.out;
    // The rest needs a terminal, which the script tool provides. What was checked above has
    // already run by then; only the cutting goes unchecked where the tool is missing.
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    // Runs the list inside a pseudo-terminal and throws the recording away; the output also
    // reaches the pipe this test reads. With 60 columns the same title must now be cut.
    Outcome terminal = runCommand(
        "script -qec " + shellWord("COLUMNS=60 " + shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user 7 list") +
        " /dev/null");
    EXPECT_EQ(terminal.out.find(whole), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("\u2026"), std::string::npos) << terminal.out;
}

// A text of that many characters (code points), the unit repeated and cut, then a mark of its own.
std::string longText(std::size_t characters, const std::string& mark) {
    // Eleven characters, five of them three bytes long in UTF-8, so one round takes 21 bytes. A
    // program that counts bytes as characters, or cuts at a fixed byte, comes out wrong. The mark
    // must be plain ASCII, since its size in bytes is taken off the number of characters: 2000
    // with `|name` gives 1995 characters and the mark.
    const std::u32string unit = U"議題と会議 plan-";
    std::u32string text;
    while (text.size() + mark.size() < characters) text += unit[text.size() % unit.size()];
    std::string utf8;
    for (char32_t c : text) {
        // ASCII is one byte and all else three, which is right from U+0800 to U+FFFF and so for
        // the unit above. For U+3068 the three lines give E3, 81 and A8. Letters such as ü, which
        // need two bytes, must not be added to the unit.
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8 + mark;
}

// Each text comes to more than half a million bytes, apart from the contact's name, and ends in
// its own mark, so a text that was cut or put in the wrong column can be told from the others.
TEST_F(ZandrelDay, ListAndFieldGetGiveLongTextsWhole) {
    const std::string title = longText(300000, "|title"), place = longText(300000, "|place"),
                      topic = longText(300000, "|topic"), name = longText(2000, "|name");
    Json contacts = Json::parse(R"([[], [], [], [], []])");
    contacts[1].push_back({{"userName", name}});
    // The id is checked because the reads further down ask for notice 1 by number, and the two
    // notices added later must be 2 and 3.
    ASSERT_EQ(add(Json{{"text8", title}, {"text16", place}, {"text9", topic}, {"roleContacts", contacts}}.dump()), 1u);
    const std::string texts = title + "\t" + place + "\t" + topic + "\t" + name;
    struct Case {
        std::string format;
        std::string out;  // all of it; empty: each text somewhere in it (the table)
    } cases[] = {
        {"{title}\t{place}\t{topic}\t{contacts}", texts + "\n"},
        {"tsv", "id\tstart\tend\ttitle\tplace\ttopic\tcontacts\n1\t\t\t" + texts + "\n"},
        {"csv",
         "id,start,end,title,place,topic,contacts\n1,,," + title + "," + place + "," + topic + "," + name + "\n"},
        {"table", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Outcome listed = run({"list", "--format", c.format});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        // The table pads its columns, so its whole output is not spelled out; there only the
        // presence of each text is checked below.
        if (!c.out.empty()) {
            // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of
            // more than a megabyte.
            EXPECT_TRUE(listed.out == c.out) << listed.out.size() << " bytes, not " << c.out.size();
        }
        // On a failure only the mark is shown, such as `|title`, by cutting the text at its last
        // bar.
        for (const std::string& text : {title, place, topic, name})
            EXPECT_NE(listed.out.find(text), std::string::npos) << text.substr(text.rfind('|'));
    }
    Json listed = run({"list", "--format", "json"}).json()["notices"][0];
    EXPECT_TRUE(listed["text8"] == title && listed["text16"] == place && listed["text9"] == topic &&
                listed["contacts"] == name);

    // field get: one row's text, and each of several matching rows' texts, whole.
    const std::string second = longText(2000, "|second"), third = longText(2000, "|third");
    ASSERT_EQ(add(Json{{"text9", second}, {"state", 4}}.dump()), 2u);
    ASSERT_EQ(add(Json{{"text9", third}, {"state", 4}}.dump()), 3u);
    // The rows are chosen by column name, by column number and by a value two rows share. With
    // state 4 both texts are printed, in the order the notices were added, each ending in a
    // newline.
    struct Read {
        std::vector<std::string> arguments;
        std::string out;
    } reads[] = {
        {{"notices", "title", "--where", "notice_id=1"}, title + "\n"},
        {{"notices", "text9", "--where", "0=2"}, second + "\n"},
        {{"notices", "text9", "--where", "state=4"}, second + "\n" + third + "\n"},
        {{"contacts", "6", "--where", "2=1"}, name + "\n"},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.arguments.back());
        std::vector<std::string> arguments{"field", "get"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        Outcome got = run(arguments);
        ASSERT_EQ(got.exitCode, 0) << got.err;
        EXPECT_TRUE(got.out == r.out) << got.out.size() << " bytes, not " << r.out.size();
    }
    // A single match is given under `value` in JSON and must be whole there too.
    EXPECT_TRUE(run({"--json", "field", "get", "notices", "text9", "--where", "0=3"}).json()["value"] == third);
}

// The three texts lie in three different fields, so the search has to look into each. ASCII rules
// for letter case would miss Ü and the Greek capitals. No notice holds ß: the result is an empty
// list, and listed() still expects exit code 0 for it.
TEST_F(ZandrelDay, SearchIgnoresLetterCaseInEveryScript) {
    uint32_t munich = add(R"({"text8": "Über München"})");
    uint32_t greek = add(R"({"text16": "ΣΟΦΙΑ"})");
    uint32_t plain = add(R"({"text9": "Plain REVIEW"})");
    struct Case {
        const char* search;
        std::vector<uint32_t> ids;
    } cases[] = {{"ü", {munich}}, {"MÜNCHEN", {munich}}, {"σοφια", {greek}}, {"review", {plain}}, {"ß", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(listed({"--sort", "id", "--search", c.search}), c.ids);
    }
}

TEST_F(ZandrelDay, FailuresAreJsonUnderJsonAndQuietSaysNothingOnSuccess) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string error;
    } cases[] = {
        {{"--json", "show", "abc"}, 2, "the notice id must be a number, not `abc`"},
        {{"--json", "lst"}, 2, "unknown command `lst`; did you mean `list`?"},
        {{"--json", "show", "99"}, 1, "there is no notice 99"},
    };
    add(R"({"text8": "one"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Outcome failed = run(c.arguments);
        EXPECT_EQ(failed.exitCode, c.exitCode);
        // Parsing the whole error output fails if anything but the JSON document was printed
        // there. The document repeats the exit code, which must agree with the one the process
        // returned.
        Json error = Json::parse(failed.err);
        EXPECT_EQ(error["error"], c.error);
        EXPECT_EQ(error["exitCode"], c.exitCode);
    }
    Outcome plain = run({"show", "abc"});
    // Without `--json` the same failure is a line that starts with the program's name. Only the
    // beginning is compared, so further lines may follow it.
    EXPECT_EQ(plain.err.rfind("zandrel: the notice id must be a number, not `abc`\n", 0), 0u) << plain.err;

    Outcome quiet = at({"-q", "new", "tomorrow", "9:00", "Quiet"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // Quiet does not extend to failures: the reason is still printed, and nothing besides it.
    EXPECT_EQ(at({"-q", "task", "new", "99", "x"}).err, "zandrel: there is no notice 99\n");
    // Nor does it silence a command whose purpose is its output. The two notices are `one` and
    // `Quiet`; the failed task added none.
    EXPECT_NE(run({"-q", "list"}).out.find("2 notices"), std::string::npos);
    EXPECT_EQ(run({"-v", "list"}).exitCode, 0);
}

TEST_F(ZandrelDay, DocumentsMayStartWithAByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    // The three ways a document comes in are tried in turn: a file for add, standard input for a
    // task, and a file of lines for import.
    Outcome added = run({"--json", "add", file("bom.json", bom + R"({"text8": "from Notepad"})")});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    std::string id = std::to_string(added.json()["noticeId"].get<uint32_t>());
    EXPECT_EQ(run({"task", "add", id, "-"}, bom + R"({"text1": "piped"})").exitCode, 0);
    Outcome imported = run({"import", file("bom.jsonl", bom + R"({"text8": "imported"})" + "\n")});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    // Two notices, from add and import; the piped task belongs to the first and does not count.
    EXPECT_EQ(everything(userId).size(), 2u);
    // Only at the start: elsewhere it is a character out of place.
    EXPECT_EQ(run({"add", file("late.json", " " + bom + "{}")}).exitCode, 2);
}

TEST_F(ZandrelDay, TheConfigFileGivesDefaultsTheCommandLineOverrides) {
    // A folder other than the fixture's own, so that data found in it can only have got there
    // through the config file.
    std::string data = dataDir() + "-configured";
    configFile("# mine\ndata = \"" + data + "\"\nuser = 12\nname = \"carol\"\n");
    // The environment's data folder is removed and no --data is given, which leaves the config
    // file to choose. The fixed clock is missing too, so the notices below carry full dates.
    std::string tool = "env -u TESSIK_DATA_DIR " + shellWord(ZANDREL_TOOL_PATH) + " ";
    Outcome added = runCommand(tool + "--json new 2027-01-05 10:00 Configured");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    Outcome listed = runCommand(tool + "--json list");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The contact's name comes from the `name` key. The file checked next shows that `data` and
    // `user` were heeded as well.
    EXPECT_EQ(listed.json()["notices"][0]["contacts"], "carol");
    if (!ztest::onServer()) {
        EXPECT_TRUE(std::filesystem::exists(data + "/user-12.db"));
    }
    // The command line wins.
    if (!ztest::onServer()) {
        // User 13 has no database in that folder, so the failure proves that `--user` took the
        // place of the 12 in the file.
        EXPECT_EQ(runCommand(tool + "--user 13 list").exitCode, 1);
    }
    ASSERT_EQ(runCommand(tool + "--name dave new 2027-01-06 10:00 Mine").exitCode, 0);
    // The date picks out the second notice, since the first one still belongs to carol.
    EXPECT_EQ(runCommand(tool + "--json list --date 2027-01-06").json()["notices"][0]["contacts"], "dave");

    // Lines and columns count from 1: in the last case `name = ` fills seven columns, and the
    // value is missing at the eighth. The second line of the first case shows that a good line
    // before the mistake does not hide it.
    struct Refused {
        std::string text;
        std::string says;
    } refusals[] = {
        {"user = 12\nusr = 3\n", "line 2: unknown key \"usr\""},
        {"user = -1\n", "line 1: user takes a user id"},
        {"data = \"relative/path\"\n", "line 1: data takes a whole path"},
        {"name = \n", "line 1, column 8"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.says);
        // Each round writes its text to the same path, which the message must name before the
        // line. Even `list`, which needs none of the faulty values spelled out, is refused.
        std::string path = configFile(r.text);
        Outcome refused = runCommand(tool + "list");
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(path + " " + r.says), std::string::npos) << refused.err;
    }
}

TEST_F(ZandrelDay, CompletionOffersTheValuesAnOptionTakes) {
    // Saved to a file so that bash can source it as a user's shell would.
    std::string script = file("zandrel.bash", run({"completion", "bash"}).out);
    // The quoted empty word stands for a cursor after a space, where each possible value is
    // offered. The second case has a global option before the command, which must still be
    // recognised. `--no` is the beginning of `--now`, yet nothing is offered for it.
    struct Case {
        std::string words;
        std::string expected;
    } cases[] = {{"zandrel list --sort ''", "start id"},
                 {"zandrel --user 7 list --format ''", "table tsv csv json"},
                 {"zandrel task ''", "add update show new list done delete --help"},
                 {"zandrel --no", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // Sets by hand what bash fills in when the Tab key is pressed. The index is that of the
        // last word: `zandrel list --sort ''` has four, so it is 3. The function leaves its offers
        // in COMPREPLY, printed here with spaces between them; no offers give an empty line.
        Outcome completed = runCommand("bash -c " + shellWord("source " + script + "; COMP_WORDS=(" + c.words +
                                                              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                                              "_zandrel; echo \"${COMPREPLY[*]}\""));
        EXPECT_EQ(completed.out, c.expected + "\n") << completed.err;
    }
    // For fish and zsh only the text of the scripts is searched, so neither shell has to be
    // installed.
    EXPECT_NE(run({"completion", "fish"}).out.find("-l sort -r -f -a 'start id'"), std::string::npos);
    EXPECT_NE(run({"completion", "zsh"}).out.find("\" list|--sort\") compadd -- start id; return ;;"),
              std::string::npos);
}

}  // namespace
}  // namespace ztool
