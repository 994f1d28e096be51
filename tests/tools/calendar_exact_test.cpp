// Calendars as other calendar programs read them: the occurrences zandrel gives a series, and
// those its export gives every other program, against an independent expansion
// (tests/tools/calendar_expand.py: python3-icalendar with dateutil's tzical and rrule), in UTC
// and in New York; and the texts, dates and components of a file kept or refused as written.
#include <cstdlib>
#include <set>

#include "zandrel_run.h"

namespace ztool {
namespace {

const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/calendar/";
const std::string kExpand = std::string(TEST_SOURCE_DIR) + "/tools/calendar_expand.py";

class ZoneScope {
public:
    explicit ZoneScope(const char* zone) { setenv("TZ", zone, 1); }
    ~ZoneScope() { unsetenv("TZ"); }
};

bool pythonReady() { return std::system("/usr/bin/python3 -c 'import icalendar, dateutil' >/dev/null 2>&1") == 0; }

class CalendarExact : public ToolTest {
protected:
    // The occurrences the reference expansion gives, one a line; arguments as calendar_expand.py's.
    std::string expanded(const std::string& arguments) const {
        Outcome read = runCommand("/usr/bin/python3 " + shellWord(kExpand) + " " + arguments);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        return read.out;
    }
};

struct SeriesCase {
    const char* file;
    const char* what;
};

// One few-line calendar for each way a series went wrong.
const SeriesCase kSeries[] = {
    {"windows_zone.ics", "a zone with a Windows name, known only by the file's VTIMEZONE"},
    {"utc_series.ics", "a series in UTC: the last Friday of each month at 20:30Z"},
    {"three_zones.ics", "a series, its EXDATE in UTC and its moved occurrence's RECURRENCE-ID in a third zone"},
    {"all_day_clock_changes.ics", "all-day occurrences over both clock changes, one of two days"},
    {"mismatched_types.ics", "EXDATE and UNTIL of a date against a date-time DTSTART, and the other way"},
    {"this_and_future.ics", "a change of this and the later occurrences (RANGE=THISANDFUTURE)"},
};

TEST_F(CalendarExact, SeriesRepeatAtTheInstantsOtherProgramsGiveThem) {
    if (!pythonReady()) GTEST_SKIP() << "python3-icalendar or python3-dateutil is missing (scripts/install-deps.sh)";
    uint32_t user = 3400;
    for (const char* zone : {"UTC", "America/New_York"}) {
        ZoneScope scope(zone);
        for (const SeriesCase& c : kSeries) {
            SCOPED_TRACE(std::string(c.file) + " in " + zone + ": " + c.what);
            std::string path = kFixtures + c.file;
            std::string expected = expanded(shellWord(path));
            ASSERT_FALSE(expected.empty());
            ++user;
            Outcome imported = runAs(user, userName, {"import", path});
            ASSERT_EQ(imported.exitCode, 0) << imported.err;
            Outcome listed =
                runAs(user, userName, {"--json", "occurrences", "--from", "2020-01-01", "--to", "2029-12-31"});
            ASSERT_EQ(listed.exitCode, 0) << listed.err;
            EXPECT_EQ(expanded("--tool " + shellWord(file("occurrences.json", listed.out))), expected);
            // The export gives every other program the same occurrences.
            Outcome exported = runAs(user, userName, {"export", "--format", "ics"});
            ASSERT_EQ(exported.exitCode, 0) << exported.err;
            EXPECT_EQ(expanded(shellWord(file("exported.ics", exported.out))), expected);
        }
    }
}

// Texts keep the blanks they begin and end with, in the store and through the export.
TEST_F(CalendarExact, TextsComeBackAsWritten) {
    Outcome imported = run({"import", kFixtures + "texts_with_blanks.ics"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    auto check = [&](uint32_t user) {
        std::vector<Json> stored = everything(user);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["text8"], "Plenum ");
        EXPECT_EQ(stored[0]["text16"], " Room 5");
        EXPECT_EQ(stored[0]["text9"], "  Agenda:\n  1. budget, 2. rooms ");
        // The alarm's DESCRIPTION is the alarm's, not the meeting's.
        EXPECT_NE(stored[0]["calendar"]["properties"].get<std::string>().find("BEGIN:VALARM"), std::string::npos);
    };
    check(userId);
    Outcome exported = run({"export", "--format", "ics"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    Outcome again = runAs(userId + 1, userName, {"import", file("again.ics", exported.out)});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    check(userId + 1);
}

// A date the calendar does not have refuses its component, naming the line; the others are read.
TEST_F(CalendarExact, ImpossibleDatesAreRefusedNamingTheLine) {
    struct Case {
        const char* line;
        const char* said;
    };
    const Case cases[] = {
        {"DTSTART:20270230T100000Z", "line 7: DTSTART 20270230T100000Z names day 30 of a month of 28 days"},
        {"DTSTART;VALUE=DATE:00000105", "line 7: DTSTART 00000105 names the year 0000"},
        {"DTSTART:20270105T100000Z\r\nEXDATE:20270105T100000Z,20270229T100000Z", "line 8: EXDATE 20270229T100000Z"},
        {"DTSTART:20270105T100000Z\r\nRRULE:FREQ=DAILY;UNTIL=20271301T000000Z", "line 8: RRULE 20271301T000000Z"},
        {"DTSTART:20270105T246000Z", "line 7: DTSTART 20270105T246000Z names a time of day"},
    };
    uint32_t user = 3500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:bad\r\n"
            "DTSTAMP:20270101T120000Z\r\n" +
            std::string(c.line) +
            "\r\nSUMMARY:Bad\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:good\r\nDTSTAMP:20270101T120000Z\r\n"
            "DTSTART:20270301T100000Z\r\nSUMMARY:Good\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        std::string path = file("dates.ics", text);
        Outcome strict = runAs(++user, userName, {"import", path});
        EXPECT_EQ(strict.exitCode, 2);
        EXPECT_NE(strict.err.find(c.said), std::string::npos) << strict.err;
        Outcome going = runAs(user, userName, {"--json", "import", "--keep-going", path});
        ASSERT_EQ(going.exitCode, 0) << going.err;
        EXPECT_EQ(going.json()["refused"], 1);
        std::vector<Json> stored = everything(user);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["text8"], "Good");
    }
    // The JSON form holds days to the same rule as the tool's own date reader.
    for (const char* start : {"0000-01-05", "0000-01", "2027-02-30", "2028-02-30 10:00"}) {
        SCOPED_TRACE(start);
        Outcome added = run({"add", "-"}, std::string(R"({"text8": "x", "startTime": ")") + start + "\"}");
        EXPECT_EQ(added.exitCode, 2) << added.out;
        EXPECT_NE(added.err.find("/startTime"), std::string::npos) << added.err;
    }
    Outcome leap = run({"add", "-"}, R"({"text8": "leap day", "startTime": "2028-02-29 10:00:00"})");
    EXPECT_EQ(leap.exitCode, 0) << leap.err;
}

// A misspelt or missing END loses no component unsaid: the strict read refuses the file naming the
// line, --keep-going reads every component after it, and one left out is counted as refused.
TEST_F(CalendarExact, AMisspeltEndLosesNothing) {
    Outcome strict = run({"import", kFixtures + "misspelt_end.ics"});
    EXPECT_EQ(strict.exitCode, 2);
    EXPECT_NE(strict.err.find("line 8: END:VTOOD"), std::string::npos) << strict.err;
    Outcome going = run({"--json", "import", "--keep-going", kFixtures + "misspelt_end.ics"});
    ASSERT_EQ(going.exitCode, 0) << going.err;
    Json report = going.json();
    EXPECT_EQ(report["events"], 2);
    EXPECT_EQ(report["tasks"], 2);
    EXPECT_EQ(report["refused"], 0);
    EXPECT_NE(report["notes"].dump().find("line 8: END:VTOOD was read as END:VTODO"), std::string::npos) << report;
    std::string titles;
    for (const Json& n : everything(userId)) {
        titles += n["text8"].get<std::string>() + "|";
        for (const Json& t : n["tasks"]) titles += t["text1"].get<std::string>() + "|";
    }
    for (const char* title : {"Board meeting|", "Review|", "Order chairs|", "Send minutes|"})
        EXPECT_NE(titles.find(title), std::string::npos) << titles;

    Outcome cut = runAs(userId + 1, userName, {"--json", "import", "--keep-going", kFixtures + "cut_short.ics"});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(cut.json()["events"], 1);
    EXPECT_EQ(cut.json()["refused"], 1);
    EXPECT_NE(cut.err.find("line 10: VEVENT refused: BEGIN:VEVENT has no END:VEVENT"), std::string::npos) << cut.err;

    // A meeting inside a task: refused with its line by the strict read, not kept unseen inside
    // the task; read on its own with --keep-going.
    std::string nested = file("nested.ics",
                              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTODO\r\nUID:t\r\n"
                              "SUMMARY:Outer\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20270105T100000Z\r\n"
                              "END:VEVENT\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    Outcome inner = runAs(userId + 2, userName, {"import", nested});
    EXPECT_EQ(inner.exitCode, 2);
    EXPECT_NE(inner.err.find("line 7: VEVENT refused: it lies inside the VTODO of line 4"), std::string::npos)
        << inner.err;
    Outcome apart = runAs(userId + 2, userName, {"--json", "import", "--keep-going", nested});
    ASSERT_EQ(apart.exitCode, 0) << apart.err;
    EXPECT_EQ(apart.json()["events"], 1);
    EXPECT_EQ(apart.json()["tasks"], 1);
    EXPECT_EQ(apart.json()["refused"], 0);
}

// Control characters in a title (ESC begins a terminal command, BEL rings) are shown replaced on
// every line the tool writes for a person, and the iCalendar file holds valid text; the tool
// still reads back the title as stored.
TEST_F(CalendarExact, ControlCharactersNeverGoOutRaw) {
    const std::string title = "Alarm\x1b[31m red\x07 bell\xc2\x9b";
    auto raw = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            if ((byte < 0x20 && byte != '\n' && byte != '\t' && byte != '\r') || byte == 0x7F) return true;
            if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
        }
        return false;
    };
    Outcome added = run({"--now", "2027-01-04 09:00", "new", "tomorrow", "10:00", title});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_FALSE(raw(added.out)) << added.out;
    EXPECT_NE(added.out.find("Alarm\xEF\xBF\xBD[31m red"), std::string::npos) << added.out;
    const std::vector<std::vector<std::string>> shown = {
        {"list", "--format", "{title}"},
        {"list", "--format", "tsv"},
        {"occurrences", "--from", "2027-01-01", "--to", "2027-01-31"},
        {"show", title},  // refused, echoing what was typed
    };
    for (const std::vector<std::string>& command : shown) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        Outcome outcome = run(command);
        EXPECT_FALSE(raw(outcome.out)) << outcome.out;
        EXPECT_FALSE(raw(outcome.err)) << outcome.err;
        EXPECT_NE((outcome.out + outcome.err).find("\xEF\xBF\xBD[31m"), std::string::npos)
            << outcome.out << outcome.err;
    }
    // Minutes and contact names go into the file too.
    add(R"({"text8": "Minutes", "startTime": "2027-01-06 10:00:00", "endTime": "2027-01-06 11:00:00",
            "roleContacts": [[{"userName": "Ann\u001b[1m <ann@example.com>"}], [{"userName": "bob\u0007"}], [], [], []],
            "summary": {"content": "decided\u001b[2J", "state": 1}})");
    Outcome exported = run({"export", "--format", "ics"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_FALSE(raw(exported.out)) << exported.out;
    Outcome again = runAs(userId + 1, userName, {"import", file("again.ics", exported.out)});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::vector<Json> stored = everything(userId + 1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["text8"], title);
    EXPECT_EQ(stored[1]["summary"]["content"], "decided\x1b[2J");
    EXPECT_EQ(stored[1]["roleContacts"][1][0]["userName"], "bob\x07");
}

// A day's view holds what happens that day: list and occurrences pick by overlap, with the same
// day words, and occurrences writes list's --format.
TEST_F(CalendarExact, ADayShowsWhatHappensThatDay) {
    add(R"({"text8": "Offsite", "startTime": "2027-03-10 00:00:00", "endTime": "2027-03-12 23:59:00"})");
    add(R"({"text8": "Late call", "startTime": "2027-03-10 23:30:00", "endTime": "2027-03-11 00:30:00"})");
    add(R"({"text8": "Review", "startTime": "2027-03-12 09:00:00", "endTime": "2027-03-12 10:00:00"})");
    add(R"({"text8": "Undated", "startTime": "", "endTime": ""})");
    struct Case {
        std::vector<std::string> days;
        const char* titles;
    };
    const Case cases[] = {
        {{"--date", "2027-03-11"}, "Offsite|Late call|"},
        {{"--now", "2027-03-11 08:00", "--today"}, "Offsite|Late call|"},
        {{"--date", "2027-03-12"}, "Offsite|Review|"},
        {{"--date", "2027-03"}, "Offsite|Late call|Review|"},
        {{"--from", "2027-03-11 01:00", "--to", "2027-03-11"}, "Offsite|"},
        {{"--date", "2027-03-12", "--to", "2027-03-12 08:00"}, "Offsite|"},
        {{"--from", "2027-03-13", "--to", "2027-03-20"}, ""},
    };
    for (const Case& c : cases) {
        for (const char* command : {"list", "occurrences"}) {
            std::vector<std::string> arguments{command};
            std::size_t at = c.days[0] == "--now" ? 2 : 0;  // --now is the program's, before the command
            if (at) arguments.insert(arguments.begin(), c.days.begin(), c.days.begin() + 2);
            arguments.insert(arguments.end(), c.days.begin() + static_cast<std::ptrdiff_t>(at), c.days.end());
            arguments.insert(arguments.end(), {"--format", "{title}|"});
            SCOPED_TRACE(::testing::PrintToString(arguments));
            Outcome shown = run(arguments);
            ASSERT_EQ(shown.exitCode, 0) << shown.err;
            std::string titles = shown.out;
            std::erase(titles, '\n');
            EXPECT_EQ(titles, c.titles);
        }
    }
    Outcome open = run({"occurrences", "--from", "2027-03-11"});
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("takes the days at both ends"), std::string::npos) << open.err;
}

// A done task is a completed to-do for every other program, another program's completed to-do
// a done task here, and `tasks` lists the tasks of every notice, open or done.
TEST_F(CalendarExact, ToDosAreKeptAsToDoProgramsKeepThem) {
    if (!pythonReady()) GTEST_SKIP() << "python3-icalendar is missing (scripts/install-deps.sh)";
    ASSERT_EQ(run({"import", kFixtures + "to_dos.ics"}).exitCode, 0);
    ASSERT_EQ(run({"--now", "2027-01-04 09:00", "new", "tomorrow", "10:00", "Board"}).exitCode, 0);
    Json meeting = everything(userId).back();
    std::string id = std::to_string(meeting["noticeId"].get<uint32_t>());
    ASSERT_EQ(run({"task", "new", id, "Send agenda"}).exitCode, 0);
    Json print = run({"--json", "task", "new", id, "Print"}).json();
    ASSERT_EQ(run({"task", "done", id, std::to_string(print["taskId"].get<uint32_t>())}).exitCode, 0);

    auto titles = [&](const std::vector<std::string>& arguments) {
        Outcome listed = run(arguments);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::string found;
        Json answer = listed.json();
        for (const Json& task : answer["tasks"])
            found += task["text1"].get<std::string>() + (task["done"].get<bool>() ? "+" : "-") + "|";
        return found;
    };
    EXPECT_EQ(titles({"--json", "tasks"}), "Order chairs-|Book the room+|Send agenda-|Print+|");
    EXPECT_EQ(titles({"--json", "tasks", "--open"}), "Order chairs-|Send agenda-|");
    EXPECT_EQ(titles({"--json", "tasks", "--done"}), "Book the room+|Print+|");

    Outcome exported = run({"export", "--format", "ics"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    Outcome read = runCommand("/usr/bin/python3 -c " +
                              shellWord("import sys, icalendar\n"
                                        "c = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
                                        "for t in c.walk('VTODO'):\n"
                                        "    print('%s %s %s' % (t['SUMMARY'], t.get('STATUS'), "
                                        "'COMPLETED' in t))\n") +
                              " " + shellWord(file("ours.ics", exported.out)));
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out,
              "Order chairs NEEDS-ACTION False\nBook the room COMPLETED True\nSend agenda NEEDS-ACTION False\n"
              "Print COMPLETED True\n");
    // Read back, here and elsewhere, the done tasks stay done.
    ASSERT_EQ(runAs(userId + 1, userName, {"import", file("ours.ics", exported.out)}).exitCode, 0);
    std::set<std::string> back;
    for (const Json& n : everything(userId + 1))
        for (const Json& t : n["tasks"]) back.insert(t["text1"].get<std::string>() + ":" + t["byte10"].dump());
    EXPECT_EQ(back, (std::set<std::string>{"Book the room:10", "Order chairs:0", "Print:10", "Send agenda:0"}));
}

// What a to-do program reads of each VTODO of an iCalendar export, one a line by title.
const char* const kReadToDos =
    "import sys, datetime, icalendar\n"
    "c = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
    "def when(t, name):\n"
    "    if name not in t: return '-'\n"
    "    v = t.decoded(name)\n"
    "    if isinstance(v, datetime.datetime):\n"
    "        return v.astimezone(datetime.timezone.utc).strftime('%Y-%m-%d %H:%MZ')\n"
    "    return v.isoformat()\n"
    "for t in sorted(c.walk('VTODO'), key=lambda t: str(t['SUMMARY'])):\n"
    "    alarms = ','.join(a['TRIGGER'].to_ical().decode() for a in t.walk('VALARM'))\n"
    "    print('%s|%s|due %s|completed %s|priority %s|%s|%s' % (t['SUMMARY'], t.get('STATUS'),\n"
    "          when(t, 'DUE'), when(t, 'COMPLETED'), t.get('PRIORITY', '-'), t.get('X-OTHER-PROGRAM', '-'),\n"
    "          alarms or '-'))\n";

TEST_F(CalendarExact, ToDoFieldsTravelAsToDoProgramsKeepThem) {
    if (!pythonReady()) GTEST_SKIP() << "python3-icalendar is missing (scripts/install-deps.sh)";
    ZoneScope scope("America/New_York");
    // DUE in a zone of the file's VTIMEZONE and as a day, COMPLETED, PRIORITY, a VALARM and
    // another program's property.
    ASSERT_EQ(run({"import", kFixtures + "to_do_fields.ics"}).exitCode, 0);
    auto taskNamed = [&](uint32_t user, const std::string& title) {
        for (const Json& n : everything(user))
            for (const Json& t : n["tasks"])
                if (t["text1"] == title) return std::make_pair(n["noticeId"].dump(), t["taskId"].dump());
        ADD_FAILURE() << "no task " << title;
        return std::make_pair(std::string(), std::string());
    };
    auto [listId, chairs] = taskNamed(userId, "Order chairs");
    ASSERT_EQ(run({"--now", "2027-01-04 09:00", "task", "done", listId, chairs}).exitCode, 0);
    // An edit of the other task that names none of its to-do's fields but its priority.
    Json document = everything(userId).front();
    for (Json& task : document["tasks"])
        if (task["text1"] == "Book the room") {
            task["text1"] = "Book room 5";
            task["priority"] = 2;
            task.erase("due");
            task.erase("completed");
        }
    Outcome edited = run({"import", file("edited.json", document.dump() + "\n")});
    ASSERT_EQ(edited.exitCode, 0) << edited.err;

    auto readBack = [&](uint32_t user) {
        Outcome exported = runAs(user, userName, {"export", "--format", "ics"});
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        Outcome read = runCommand("/usr/bin/python3 -c " + shellWord(kReadToDos) + " " +
                                  shellWord(file("to_dos_" + std::to_string(user) + ".ics", exported.out)));
        EXPECT_EQ(read.exitCode, 0) << read.err;
        return read.out;
    };
    // The completion time of a task done here is when it was marked done (09:00 in New York).
    const std::string expected =
        "Book room 5|COMPLETED|due 2027-01-05|completed 2027-01-02 09:00Z|priority 2|-|-\n"
        "Order chairs|COMPLETED|due 2027-01-10 16:00Z|completed 2027-01-04 14:00Z|priority 1|kept|-PT30M\n";
    EXPECT_EQ(readBack(userId), expected);

    // Through JSON into another user, and through that user's iCalendar export into a third.
    Outcome json = run({"--json", "export"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    ASSERT_EQ(runAs(userId + 1, userName, {"import", file("to_dos.json", json.out)}).exitCode, 0);
    EXPECT_EQ(readBack(userId + 1), expected);
    Outcome again = runAs(userId + 1, userName, {"export", "--format", "ics"});
    ASSERT_EQ(runAs(userId + 2, userName, {"import", file("again.ics", again.out)}).exitCode, 0);
    EXPECT_EQ(readBack(userId + 2), expected);

    // task new --due, then the tasks due before a day.
    ASSERT_EQ(run({"--now", "2027-01-04 09:00", "new", "tomorrow", "10:00", "Board"}).exitCode, 0);
    std::string board = everything(userId).back()["noticeId"].dump();
    ASSERT_EQ(run({"--now", "2027-01-04 09:00", "task", "new", board, "--due", "fri 17:00", "Send agenda"}).exitCode,
              0);
    ASSERT_EQ(run({"task", "new", board, "--due", "2027-01-07", "Print"}).exitCode, 0);
    ASSERT_EQ(run({"task", "new", board, "Whenever"}).exitCode, 0);
    auto due = [&](const std::vector<std::string>& arguments) {
        Outcome listed = run(arguments);
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::string found;
        Json answer = listed.json();
        for (const Json& task : answer["tasks"])
            found += task["text1"].get<std::string>() + " " + task["due"].get<std::string>() + "|";
        return found;
    };
    EXPECT_EQ(due({"--json", "tasks", "--due-before", "2027-01-08"}), "Book room 5 2027-01-05|Print 2027-01-07|");
    EXPECT_EQ(due({"--json", "tasks", "--open", "--due-before", "2027-01-09"}),
              "Send agenda 2027-01-08T22:00:00Z|Print 2027-01-07|");
    EXPECT_NE(readBack(userId).find("Send agenda|NEEDS-ACTION|due 2027-01-08 22:00Z|completed -|priority -|-|-\n"),
              std::string::npos);
    // Read twice elsewhere, a meeting whose tasks have due times and none is the same the second
    // time (a rewrite would give it a new last change).
    Outcome ours = run({"export", "--format", "ics"});
    ASSERT_EQ(runAs(userId + 3, userName, {"import", file("board.ics", ours.out)}).exitCode, 0);
    Json twice = runAs(userId + 3, userName, {"--json", "import", file("board.ics", ours.out)}).json();
    EXPECT_EQ(twice["updated"], 0) << twice.dump();
    EXPECT_EQ(twice["unchanged"], 1) << twice.dump();

    // A newer revision from another program: reopened, its DUE taken away, its priority its own.
    Outcome reopened = run({"import", file("reopened.ics",
                                           "BEGIN:VCALENDAR\r\nPRODID:-//Example//To-do program//EN\r\n"
                                           "VERSION:2.0\r\nBEGIN:VTODO\r\nUID:todo-completed\r\n"
                                           "DTSTAMP:20270105T120000Z\r\nSUMMARY:Book the room\r\n"
                                           "STATUS:NEEDS-ACTION\r\nPRIORITY:3\r\nEND:VTODO\r\n"
                                           "END:VCALENDAR\r\n")});
    ASSERT_EQ(reopened.exitCode, 0) << reopened.err;
    EXPECT_NE(readBack(userId).find("Book the room|NEEDS-ACTION|due -|completed -|priority 3|-|-\n"),
              std::string::npos);

    // task show gives the fields and task update takes them: one given, one cleared, the rest kept.
    Outcome update = run({"task", "update", listId, chairs,
                          file("chairs.json", R"({"text1": "Order chairs", "priority": 4, "toDoLines": null})")});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    Json shown = run({"--json", "task", "show", listId, chairs}).json();
    EXPECT_EQ(shown["due"], "2027-01-10T16:00:00Z");
    EXPECT_EQ(shown["completed"], "2027-01-04T14:00:00Z");
    EXPECT_EQ(shown["priority"], 4);
    EXPECT_FALSE(shown.contains("toDoLines")) << shown.dump();

    // What no to-do field can be is refused, naming it.
    struct Refused {
        std::vector<std::string> arguments;
        const char* said;
    };
    Json badPriority = everything(userId).front();
    badPriority["tasks"][0]["priority"] = 12;
    const Refused refusals[] = {
        {{"task", "new", board, "--due", "2027-02-30", "Never"}, "2027-02-30"},
        {{"tasks", "--due-before", "2027-01-08 10:00"}, "--due-before takes a day"},
        {{"import", file("bad.json", badPriority.dump() + "\n")}, "/tasks/0/priority"},
    };
    for (const Refused& r : refusals) {
        Outcome refused = run(r.arguments);
        EXPECT_EQ(refused.exitCode, 2) << r.said;
        EXPECT_NE(refused.err.find(r.said), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace ztool
