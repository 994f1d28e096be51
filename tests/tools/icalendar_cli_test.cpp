// zandrel export, show and import in iCalendar, end to end: files as calendar programs write
// them, our files read by a second parser, round trips, repeated imports and refused input.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "zandrel_run.h"

namespace ztool {
namespace {

// The trailing slash lets the tests append a bare file name, as in kFixtures +
// "daily_sync_series.ics".
const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/tools/ics_fixtures/";

// The tool runs in the zone TZ names, as it inherits this process's environment.
class ZoneScope {
public:
    // The 1 makes setenv replace a TZ that is already set. The destructor removes TZ rather than
    // putting an earlier value back, so scopes follow one another and do not nest. A scope must be
    // alive for each run whose times are checked, since the stored local times and the listed
    // occurrences depend on it.
    explicit ZoneScope(const char* zone) { setenv("TZ", zone, 1); }
    ~ZoneScope() { unsetenv("TZ"); }
};

std::string contactsOf(const Json& notice) {
    std::string text;
    // The bound is the five lists that roleContacts holds. The separator is written before an
    // entry and only when text is no longer empty, so there is neither a leading nor a trailing
    // "|".
    for (std::size_t role = 0; role < 5; ++role)
        for (const Json& contact : notice["roleContacts"][role])
            text += (text.empty() ? "" : "|") + std::to_string(role) + ":" + contact["userName"].get<std::string>();
    for (const Json& contact : notice["role5Contacts"])
        text += (text.empty() ? "" : "|") + std::string("5:") + contact["userName"].get<std::string>();
    return text;
}

std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260301T120000Z\r\n" + lines + "END:VEVENT\r\n";
}

// Every field the library stores, in Chinese and ASCII, with contacts in every role.
const char* const kMeeting = R"({
  "category": 1, "state": 3, "value4": 40, "value5": 50, "sendMark": "sent 已发送",
  "text8": "项目周会, Weekly; review", "text9": "议题:\nbudget", "text16": "Room 301 会议室",
  "startTime": "2026-03-14 09:30:00", "endTime": "2026-03-14 11:00:00",
  "word22": 22, "word30": 30, "pairedText1": {"firstText": "首页 first", "word": 17},
  "roleContacts": [[{"userName": "tester", "value1": 1}], [{"userName": "李明 <liming@example.cn>", "value1": 2}],
                   [{"userName": "bob@example.com"}], [{"userName": "carol", "value1": 5}], [{"userName": "room 301"}]],
  "role5Contacts": [{"userName": "copy"}],
  "accessories": [{"text5": "议程.docx", "text7": "agenda", "value6": 2048}],
  "summary": {"content": "决定: go ahead", "state": 1, "value11": 11,
              "contacts": [{"userName": "tester", "value1": 1}],
              "accessories": [{"text5": "minutes.pdf", "text7": "", "value6": 99}]},
  "tasks": [{"text1": "准备 slides", "state": 2, "value4": 4, "byte10": 9,
             "texts": ["t0", "任务 t1", "", "t3", "t4"],
             "role7Contacts": [{"userName": "tester", "value1": 1}], "role8Contacts": [{"userName": "bob"}],
             "accessories": [{"text5": "plan.xlsx", "value6": 7}]},
            {"text1": "Book the room", "state": 1}]
})";

// Adds runs as other users to the common fixture. A user number selects a data bank of its own, so
// a number not used before in a test stands for an empty store, and a copy can be compared with
// the original side by side. Tests choose numbers that do not clash with each other's steps, such
// as 8, 31 to 35, 41 to 49 and 101 upwards.
class CalendarTool : public ToolTest {
protected:
    // Only the user number changes; the user name stays the fixture's, so a difference between two
    // users' results cannot come from the name.
    Outcome runIn(uint32_t user, const std::vector<std::string>& arguments, const std::string& input = "") const {
        return runAs(user, userName, arguments, input);
    }

    std::vector<Json> notices(uint32_t user) const { return everything(user); }
    // The notices less the one that holds a calendar's tasks without a meeting.
    std::vector<Json> meetings(uint32_t user) const {
        // Filters on the X-ZANDREL-TASK-LIST marker in the stored calendar properties, not on the
        // title, which depends on the imported calendar. The contains test comes first because a
        // notice may have no calendar object, and value() gives "" when the object has no
        // properties, so such notices count as meetings.
        std::vector<Json> found = everything(user);
        std::erase_if(found, [](const Json& n) {
            return n.contains("calendar") &&
                   n["calendar"].value("properties", "").find("X-ZANDREL-TASK-LIST") != std::string::npos;
        });
        return found;
    }

    // The export in iCalendar of a user, checked to have succeeded.
    std::string calendarOf(uint32_t user) const {
        // EXPECT is used here since an ASSERT can only return from a void function. After a failed
        // export the test goes on with whatever was printed, and the failure carries the tool's
        // error text.
        Outcome exported = runIn(user, {"export", "--format", "ics", "-"});
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        return exported.out;
    }

    // Gives back the id of the new notice, or 0 when the tool failed. The output is parsed only
    // after a zero exit code, as a failed run need not print JSON and the parse would throw over
    // the real error.
    uint32_t add(const std::string& document) {
        Outcome added = run({"--json", "add", "-"}, document);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }
};

TEST_F(CalendarTool, FilesOfCalendarProgramsImportAndExportAgain) {
    // Start and end are wall clock times in the zone of the same row, so both must change
    // together: 21:30 in Shanghai is 13:30 UTC. The Berlin row spans the change to summer time on
    // 2026-03-29, when 02:00 becomes 03:00, so 01:30 to 03:30 is one hour of real time. The New
    // York row is an all-day event, held as 00:00:00 on the first day to 23:59:00 on the last.
    struct Case {
        const char* file;
        const char* zone;
        const char* subject;
        const char* start;
        const char* end;
        const char* contacts;
        const char* said;  // a sentence of the import's report
    } cases[] = {
        {"google_invitation.ics", "Asia/Shanghai", "Planning, weekly", "2026-03-10 21:30:00", "2026-03-10 22:30:00",
         "0:Ann Smith <ann.smith@example.com>|2:tester@example.com|3:Jürgen Müller <juergen@example.de>",
         "imported 1 event(s)"},
        {"outlook_invitation.ics", "America/Los_Angeles", "季度预算评审 Budget review", "2026-04-15 23:00:00",
         "2026-04-16 00:30:00",
         "0:王芳 <wang.fang@example.cn>|2:李明 <liming@example.cn>|3:tester <tester@example.com>|4:会议室 301 "
         "<room301@example.cn>",
         "imported 1 event(s)"},
        {"apple_all_day.ics", "America/New_York", "Offsite 团建", "2026-05-20 00:00:00", "2026-05-21 23:59:00", "",
         "imported 1 event(s)"},
        {"thunderbird_with_tasks.ics", "Europe/Berlin", "Release review: v2.0 ✔", "2026-03-29 01:30:00",
         "2026-03-29 03:30:00",
         "0:Jürgen Müller <juergen@example.de>|2:tester <tester@example.com>|4:Bob <bob@example.com>",
         "line 49: the task \"Unrelated chore\" names no meeting (no RELATED-TO); it joins the notice \"Tasks of "
         "-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN\""},
    };
    // Every case takes two fresh users, one for the first import and one for the copy: 21 and 22,
    // then 23 and 24, up to 27 and 28. The two declarators below are evaluated left to right, so
    // first is the odd number.
    uint32_t user = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZoneScope zone(c.zone);
        uint32_t first = ++user, second = ++user;
        Outcome imported = runIn(first, {"import", kFixtures + c.file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_NE(imported.err.find(c.said), std::string::npos) << imported.err;
        // The Berlin calendar also yields a notice for its unrelated task. Counting through
        // meetings() leaves that one out, so a single stored meeting is right for all four rows.
        std::vector<Json> stored = meetings(first);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["text8"], c.subject);
        EXPECT_EQ(stored[0]["startTime"], c.start);
        EXPECT_EQ(stored[0]["endTime"], c.end);
        EXPECT_EQ(contactsOf(stored[0]), c.contacts);

        // Exported, imported into an empty user and exported again: the same events.
        std::string exported = calendarOf(first);
        std::string path = file(std::string("again-") + c.file, exported);
        Outcome again = runIn(second, {"import", path});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        // Compares the whole text, so property order, line folding and escaping must also come out
        // the same after a trip through the store, not just the values.
        EXPECT_EQ(calendarOf(second), exported);
        std::vector<Json> copied = meetings(second);
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_EQ(copied[0]["uid"], stored[0]["uid"]);
        // Nothing is erased from the task objects first, so any ids they carry must match too.
        // That can hold because both users were empty before their import.
        EXPECT_EQ(copied[0]["tasks"], stored[0]["tasks"]);
    }
    // The scopes of the loop are gone and took TZ with them, so the zone is set again before the
    // tool runs.
    ZoneScope zone("Europe/Berlin");
    // After four cases user is 28, so user - 1 is 27, the user of the first import of the Berlin
    // calendar. Its related to-do must have become a task of the meeting, while the unrelated one
    // is not in this list.
    std::vector<Json> withTask = meetings(user - 1);
    ASSERT_EQ(withTask[0]["tasks"].size(), 1u);
    EXPECT_EQ(withTask[0]["tasks"][0]["text1"], "Write the release notes");
    EXPECT_EQ(withTask[0]["tasks"][0]["state"], 2);
}

// Three notices cover the three kinds of start: a timed meeting with every field filled, an
// all-day event and one with no time at all. In New York 2026-11-01 has 25 hours because the
// clocks go back, so counting days as 86400 seconds would miss the end of the second one.
TEST_F(CalendarTool, OurExportRoundTripsAndImportingTwiceMakesNoCopies) {
    ZoneScope zone("America/New_York");
    add(kMeeting);
    add(R"({"text8": "All day 全天", "startTime": "2026-11-01 00:00:00", "endTime": "2026-11-02 23:59:00"})");
    add(R"({"text8": "No time yet", "startTime": "", "endTime": ""})");
    std::string first = calendarOf(userId);
    // The format follows a file name ending in .ics.
    std::string named = file("named.ics", "");
    // No --format is given, so only the name can select iCalendar. The output file exists already,
    // empty, and is replaced.
    Outcome exported = run({"export", named});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // A notice without a start is a warning on stderr and not a failure: the exit code is 0 and
    // the notice is still exported, which the count of 3 on import confirms.
    EXPECT_NE(exported.err.find("has no start time in the form YYYY-MM-DD HH:MM:SS"), std::string::npos)
        << exported.err;
    EXPECT_EQ(readFile(named), first);

    std::string path = file("mine.ics", first);
    // The first round finds an empty user and adds all three; the second finds them by UID and
    // leaves them unchanged. The export is compared after both rounds, so an import that reports
    // "unchanged" but still alters a field would be caught.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Outcome imported = runIn(8, {"--json", "import", path});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(imported.json()["added"], round == 0 ? 3 : 0);
        EXPECT_EQ(imported.json()["unchanged"], round == 0 ? 0 : 3);
        EXPECT_EQ(notices(8).size(), 3u);
        EXPECT_EQ(calendarOf(8), first);
    }
    // Into the user it came from: every event is already there.
    Outcome home = run({"--json", "import", path});
    ASSERT_EQ(home.exitCode, 0) << home.err;
    EXPECT_EQ(home.json()["unchanged"], 3);
    EXPECT_EQ(notices(userId).size(), 3u);

    // Everything stored comes back, ids and the contacts' text7 aside.
    std::vector<Json> mine = notices(userId), copied = notices(8);
    // ASSERT, since the loop indexes both lists with the same i and a shorter copy would be read
    // past its end. The comparison by index also requires the import to keep the order of the
    // export.
    ASSERT_EQ(copied.size(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Ids are given out by each data bank, so they say nothing about the content and are
        // removed from both sides alike. The pointers make the erasing act on the stored objects
        // and not on copies of them.
        for (Json* document : {&mine[i], &copied[i]}) {
            document->erase("noticeId");
            for (Json& task : (*document)["tasks"]) task.erase("taskId"), task.erase("noticeId");
            for (Json& a : (*document)["accessories"]) a.erase("accessoryId");
            // Only the first notice has a summary. Without this check operator[] on a non-const
            // Json would insert a null summary into the others.
            if (document->contains("summary"))
                for (Json& a : (*document)["summary"]["accessories"]) a.erase("accessoryId");
            for (Json& task : (*document)["tasks"])
                for (Json& a : task["accessories"]) a.erase("accessoryId");
        }
        EXPECT_EQ(copied[i], mine[i]);
    }
}

TEST_F(CalendarTool, ShowPrintsOneNoticeAsACalendar) {
    ZoneScope zone("Asia/Shanghai");
    uint32_t id = add(kMeeting);
    Outcome shown = run({"show", "--format", "ics", std::to_string(id)});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // rfind with start position 0 can match only at the beginning, so this tests the prefix
    // without searching the rest of the output.
    EXPECT_EQ(shown.out.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
    // 09:30 in Shanghai, eight hours ahead of UTC, is written as 01:30Z. The CRLF on both sides
    // makes it a whole line.
    EXPECT_NE(shown.out.find("\r\nDTSTART:20260314T013000Z\r\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\r\nBEGIN:VTODO\r\n"), std::string::npos);
    // With a single notice stored, showing it and exporting everything must give the same bytes.
    EXPECT_EQ(shown.out, calendarOf(userId));

    Outcome missing = run({"show", "--format", "ics", "99"});
    // The two exit codes differ in meaning: 1 when the request was well formed but the notice does
    // not exist, 2 when the command line itself is refused. The last run below gets 2 as well,
    // because --keep-going is not accepted with a name that makes the import JSON lines.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "zandrel: there is no notice 99\n");
    Outcome unknown = run({"show", "--format", "vcard", std::to_string(id)});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "zandrel: --format must be json or ics, not \"vcard\"\n");
    Outcome keepGoing = run({"import", "--keep-going", file("a.jsonl", "")});
    EXPECT_EQ(keepGoing.exitCode, 2);
}

// A second, independent parser reads our files as we meant them.
TEST_F(CalendarTool, PythonsICalendarReadsOurExport) {
    // The same interpreter is named by its full path here and in the run below, so the check and
    // the script see the same installed modules. Its output is discarded, as only the exit status
    // counts.
    if (std::system("/usr/bin/python3 -c 'import icalendar' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-icalendar is not installed (/usr/bin/python3 -c 'import icalendar' failed)";
    ZoneScope zone("America/Los_Angeles");
    add(kMeeting);
    add(R"({"text8": "Offsite 团建", "startTime": "2026-05-20 00:00:00", "endTime": "2026-05-21 23:59:00",
            "roleContacts": [[{"userName": "Ann Smith <ann@example.com>"}], [], [], [], []]})");
    std::string path = file("ours.ics", calendarOf(userId));
    std::string script = file("read.py", R"(
import datetime, json, sys, icalendar
calendar = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
def local(value, end=False):
    if isinstance(value, datetime.datetime):
        return value.astimezone().strftime('%Y-%m-%d %H:%M:%S')
    if end:
        value = value - datetime.timedelta(days=1)
        return value.strftime('%Y-%m-%d 23:59:00')
    return value.strftime('%Y-%m-%d 00:00:00')
def person(address):
    cn = address.params.get('CN')
    text = str(address)
    if text.startswith('mailto:'):
        return text[7:] if not cn else '%s <%s>' % (cn, text[7:])
    return str(cn)
events = []
for event in calendar.walk('VEVENT'):
    people = []
    if event.get('ORGANIZER') is not None:
        people.append(person(event['ORGANIZER']))
    attendees = event.get('ATTENDEE', [])
    if not isinstance(attendees, list):
        attendees = [attendees]
    people += [person(a) for a in attendees]
    events.append({'uid': str(event['UID']), 'summary': str(event['SUMMARY']),
                   'start': local(event['DTSTART'].dt), 'end': local(event['DTEND'].dt, True),
                   'people': people})
print(json.dumps({'events': events, 'todos': len(calendar.walk('VTODO'))}))
)");
    Outcome read = runCommand("/usr/bin/python3 " + shellWord(script) + " " + shellWord(path));
    ASSERT_EQ(read.exitCode, 0) << read.err;
    Json parsed = Json::parse(read.out);
    std::vector<Json> stored = notices(userId);
    // Must stop the test on failure, because the loop pairs events and notices by position.
    ASSERT_EQ(parsed["events"].size(), stored.size());
    // Both to-dos are tasks of kMeeting; the Offsite event has none.
    EXPECT_EQ(parsed["todos"], 2);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& e = parsed["events"][i];
        // The expected values come from the show command, so the other parser's reading is
        // compared with what a user of the tool sees. The UID and the contacts of role 5 are taken
        // from the stored document instead.
        Json shown = run({"--json", "show", std::to_string(stored[i]["noticeId"].get<uint32_t>())}).json();
        EXPECT_EQ(e["uid"], stored[i]["uid"]);
        EXPECT_EQ(e["summary"], shown["text8"]);
        EXPECT_EQ(e["start"], shown["startTime"]);
        EXPECT_EQ(e["end"], shown["endTime"]);
        std::string people;
        for (const Json& p : e["people"]) people += (people.empty() ? "" : "|") + p.get<std::string>();
        std::string expected;
        for (std::size_t role = 0; role < 5; ++role)
            for (const Json& contact : shown["roleContacts"][role])
                expected += (expected.empty() ? "" : "|") + contact["userName"].get<std::string>();
        for (const Json& contact : stored[i]["role5Contacts"])  // role 5 is not for show
            expected += (expected.empty() ? "" : "|") + contact["userName"].get<std::string>();
        EXPECT_EQ(people, expected);
    }
}

TEST_F(CalendarTool, TheNewerSideOfAnEventWins) {
    ZoneScope zone("Europe/Berlin");
    // Varies only SEQUENCE, LAST-MODIFIED and the title; the UID, the start and the DTSTAMP that
    // event() writes stay the same. The imports are thus revisions of one event, and the title
    // shows which of them is stored.
    auto version = [&](const char* name, int sequence, const char* modified, const char* subject) {
        return file(name, calendar(event("rev@example.com",
                                         "DTSTART:20260314T093000Z\r\nSEQUENCE:" + std::to_string(sequence) +
                                             "\r\nLAST-MODIFIED:" + modified + "\r\nSUMMARY:" + subject + "\r\n")));
    };
    std::string v1 = version("v1.ics", 0, "20260301T100000Z", "first");
    std::string v2 = version("v2.ics", 1, "20260302T100000Z", "second");
    std::string sameTime = version("tie.ics", 1, "20260302T100000Z", "tied but different");
    // The steps act on one store in turn, so each expects what the ones before it left behind and
    // they cannot be reordered. The counter is the field of the import's JSON report that must be
    // 1.
    struct Step {
        const std::string& file;
        const char* counter;
        const char* subject;
    } steps[] = {
        {v1, "added", "first"},
        {v2, "updated", "second"},          // modified later
        {v1, "kept", "second"},             // older
        {sameTime, "unchanged", "second"},  // a tie keeps what is stored
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file + " " + step.counter);
        Outcome imported = run({"--json", "import", step.file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(imported.json()[step.counter], 1);
        std::vector<Json> stored = notices(userId);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["text8"], step.subject);
        // Minutes are written once, right after the event is added. The later steps then check
        // that they survive an update, a kept notice and an unchanged one, although none of the
        // imported calendars mentions them.
        if (std::string(step.counter) == "added") {
            // Minutes taken here are no calendar's to remove.
            Outcome minutes = run({"summary", std::to_string(stored[0]["noticeId"].get<uint32_t>()), "-"},
                                  R"({"content": "纪要 minutes", "state": 1})");
            ASSERT_EQ(minutes.exitCode, 0) << minutes.err;
        } else {
            EXPECT_EQ(stored[0]["summary"]["content"], "纪要 minutes");
        }
    }
    // An edit made here is newer than the file it came from.
    Json notice = notices(userId)[0];
    // The new start, 10:30 in Berlin in winter time, is the 09:30Z of the calendars, so the title
    // is what tells the edit from v2. Importing v2, which was unchanged or updated before, must
    // now count as kept.
    Outcome updated = run({"update", std::to_string(notice["noticeId"].get<uint32_t>()), "-"},
                          R"({"text8": "edited here", "startTime": "2026-03-14 10:30:00"})");
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    Outcome again = run({"--json", "import", v2});
    EXPECT_EQ(again.json()["kept"], 1);
    EXPECT_EQ(notices(userId)[0]["text8"], "edited here");

    // Two revisions of one event in a file: the higher SEQUENCE, though modified earlier.
    std::string both = file("both.ics", calendar(event("two@example.com",
                                                       "DTSTART:20260314T093000Z\r\nSEQUENCE:2\r\n"
                                                       "LAST-MODIFIED:20260301T100000Z\r\n"
                                                       "SUMMARY:sequence 2\r\n") +
                                                 event("two@example.com",
                                                       "DTSTART:20260314T093000Z\r\nSEQUENCE:1\r\n"
                                                       "LAST-MODIFIED:20260305T100000Z\r\n"
                                                       "SUMMARY:sequence 1\r\n")));
    Outcome revisions = run({"import", both});
    ASSERT_EQ(revisions.exitCode, 0) << revisions.err;
    EXPECT_NE(revisions.err.find("both.ics line 12: an older revision of the event of line 4 (UID two@example.com); "
                                 "left out"),
              std::string::npos)
        << revisions.err;
    EXPECT_EQ(notices(userId)[1]["text8"], "sequence 2");

    // A task that names a stored notice joins it; the same task again is no copy.
    std::string task = file("task.ics", calendar("BEGIN:VTODO\r\nUID:t@example.com\r\nDTSTAMP:20260301T120000Z\r\n"
                                                 "RELATED-TO:rev@example.com\r\nSUMMARY:Follow up\r\nEND:VTODO\r\n"));
    // The calendar holds a to-do and no event, so RELATED-TO must be looked up among the stored
    // notices. In the second round the task's own UID finds it again and the count stays at 1.
    for (int round = 0; round < 2; ++round) {
        Outcome imported = run({"import", task});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(notices(userId)[0]["tasks"].size(), 1u);
    }
}

TEST_F(CalendarTool, BadInputIsRefusedAndWritesNothing) {
    ZoneScope zone("UTC");
    add(R"({"text8": "already here", "startTime": "2026-03-14 09:30:00"})");
    std::string good = event("good@example.com", "DTSTART:20260314T093000Z\r\nSUMMARY:good\r\n");
    std::string many;
    // An event here is at most 37 bytes, so the reserved 7,000,000 bytes hold all 100,000 without
    // growing the string.
    many.reserve(100000 * 70);
    // These events lack a DTSTART too, but the expected message is about their number.
    for (int i = 0; i < 100000; ++i) many += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nEND:VEVENT\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"not iCalendar", "{\"text8\": \"x\"}\n", "is not an iCalendar file: it must begin with BEGIN:VCALENDAR"},
        {"truncated", calendar(good).substr(0, 100), "is cut short: BEGIN:VEVENT of line 4 has no END:VEVENT"},
        {"an event without DTSTART", calendar(good + event("bad@example.com", "SUMMARY:no start\r\n")),
         "line 10: VEVENT refused: it has no DTSTART"},
        {"an unknown TZID", calendar(good + event("tz@example.com", "DTSTART;TZID=Nowhere/City:20260314T093000\r\n")),
         "line 10: VEVENT refused: DTSTART names the time zone \"Nowhere/City\""},
        {"invalid UTF-8", calendar(good + event("u@example.com", "DTSTART:20260314T093000Z\r\nSUMMARY:\xFF\r\n")),
         "is not valid UTF-8 at line 14"},
        {"a line of 1 MB", calendar(good + event("l@example.com", "DESCRIPTION:" + std::string(1 << 20, 'x') + "\r\n")),
         "line 13 is longer than 65536 bytes"},
        {"100,000 events", calendar(many), "holds more than 10000 events and tasks"},
    };
    std::vector<Json> before = notices(userId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name bad.txt says nothing about the format, so --format ics is needed to reach the
        // iCalendar reader, above all for the input that looks like JSON.
        Outcome imported = run({"import", "--format", "ics", file("bad.txt", c.text)});
        EXPECT_EQ(imported.exitCode, 2);
        EXPECT_NE(imported.err.find(c.message), std::string::npos) << imported.err;
    }
    // Compares whole documents, not the count, so a change to the notice that was already there
    // would show as well.
    EXPECT_EQ(notices(userId), before);

    // --keep-going leaves out what is refused, names it by line, and imports the rest.
    Outcome kept = run({"import", "--keep-going",
                        file("mixed.ics", calendar(good + event("bad", "SUMMARY:x\r\n") +
                                                   event("tz",
                                                         "DTSTART;TZID=X:20260314T0"
                                                         "93000\r\n")))});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.err.find("mixed.ics line 10: VEVENT refused: it has no DTSTART; left out"), std::string::npos)
        << kept.err;
    EXPECT_NE(kept.err.find("mixed.ics line 15: VEVENT refused: DTSTART names the time zone \"X\""), std::string::npos);
    EXPECT_EQ(notices(userId).size(), before.size() + 1);
}

// An older invitation never overwrites a rescheduled meeting: the stored SEQUENCE decides first,
// then the later of DTSTAMP and LAST-MODIFIED; the SEQUENCE travels in both forms.
TEST_F(CalendarTool, TheStoredSequenceDecidesBeforeTheStamps) {
    ZoneScope zone("Europe/Berlin");
    // Writes the VEVENT out instead of using event(), because DTSTAMP has to vary here along with
    // LAST-MODIFIED.
    auto revision = [&](const char* name, int sequence, const char* stamp, const char* modified, const char* start) {
        return file(name, calendar("BEGIN:VEVENT\r\nUID:moved@example.com\r\nDTSTAMP:" + std::string(stamp) +
                                   "\r\nLAST-MODIFIED:" + modified + "\r\nSEQUENCE:" + std::to_string(sequence) +
                                   "\r\nDTSTART:" + start + "\r\nSUMMARY:Review, sequence " + std::to_string(sequence) +
                                   "\r\nEND:VEVENT\r\n"));
    };
    std::string first = revision("s1.ics", 1, "20260301T100000Z", "20260301T100000Z", "20260314T093000Z");
    std::string second = revision("s2.ics", 2, "20260302T100000Z", "20260302T100000Z", "20260315T093000Z");
    // Sent again later (a mail client's resend): stamped and modified after the rescheduling, still
    // SEQUENCE 1.
    std::string resent = revision("s1-late.ics", 1, "20260305T100000Z", "20260305T100000Z", "20260314T093000Z");
    // Sequence 1 is added at 09:30Z, which is 10:30 in Berlin, and sequence 2 moves it one day on.
    // The resend is stamped 03-05, later than 03-02, but 1 is less than 2, so it is kept out. The
    // last step repeats the stored revision, where sequence and stamps are equal, and must count
    // as unchanged.
    struct Step {
        const std::string& file;
        const char* counter;
        const char* start;
    } steps[] = {
        {first, "added", "2026-03-14 10:30:00"},
        {second, "updated", "2026-03-15 10:30:00"},
        {resent, "kept", "2026-03-15 10:30:00"},
        {second, "unchanged", "2026-03-15 10:30:00"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file + " " + step.counter);
        Outcome imported = run({"--json", "import", step.file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(imported.json()[step.counter], 1) << imported.out;
        std::vector<Json> stored = notices(userId);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["startTime"], step.start);
    }
    std::vector<Json> stored = notices(userId);
    // The number must be held with the notice and not only compared during the import, since the
    // next steps rely on it after a trip through JSON.
    EXPECT_EQ(stored[0]["calendar"]["sequence"], 2);
    EXPECT_NE(calendarOf(userId).find("\r\nSEQUENCE:2\r\n"), std::string::npos);

    // Through the JSON form into another user, and the resend again: still kept.
    Outcome exported = run({"export", "-"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    Outcome copied = runIn(31, {"import", file("copy.jsonl", exported.out)});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    // User 31 has only seen the JSON form. If that form dropped the SEQUENCE, the later stamps of
    // the resend would decide and the meeting would go back to 03-14.
    Outcome again = runIn(31, {"--json", "import", resent});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.json()["kept"], 1);
    EXPECT_EQ(notices(31)[0]["startTime"], "2026-03-15 10:30:00");
    EXPECT_EQ(notices(31)[0]["calendar"]["sequence"], 2);
}

// Two to-dos with their own UIDs and the same title are two tasks, on every import.
// Another program changes a to-do and leaves its event as it was: the file's VTODO is looked at
// on its own and replaces the task; an older file's VTODO does not undo it.
TEST_F(CalendarTool, AToDoChangedBesideAnUnchangedEventIsImported) {
    ZoneScope zone("UTC");
    // The event part is identical in all calendars made here, so it gives no reason to update the
    // notice. Only the to-do's stamps and title vary, both stamps being set to the same moment.
    auto version = [&](const char* name, const char* modified, const char* summary) {
        return file(
            name, calendar(event("m@example.com",
                                 "DTSTART:20260314T093000Z\r\nLAST-MODIFIED:20260301T100000Z\r\nSUMMARY:m\r\n") +
                           "BEGIN:VTODO\r\nUID:t@example.com\r\nDTSTAMP:" + modified + "\r\nLAST-MODIFIED:" + modified +
                           "\r\nRELATED-TO:m@example.com\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\n"));
    };
    std::string draft = version("draft.ics", "20260301T100000Z", "draft");
    std::string final = version("final.ics", "20260305T100000Z", "final");
    // The third step imports the draft again after the final one. Its stamp of 03-01 is older than
    // the stored 03-05, so the title must stay "final".
    struct Step {
        const std::string& file;
        const char* task;
    } steps[] = {{draft, "draft"}, {final, "final"}, {draft, "final"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        Outcome imported = run({"--json", "import", step.file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        std::vector<Json> stored = notices(userId);
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_EQ(stored[0]["tasks"].size(), 1u);
        EXPECT_EQ(stored[0]["tasks"][0]["text1"], std::string(step.task));
    }
}

TEST_F(CalendarTool, ToDosAreMatchedByTheirUidNeverByTheirTitle) {
    ZoneScope zone("UTC");
    // Both to-dos share the title, the meeting and the stamp. Apart from the state, only the UID
    // separates them, so matching by title would merge them into one task.
    auto todo = [](const std::string& uid, const std::string& state) {
        return "BEGIN:VTODO\r\nUID:" + uid +
               "\r\nDTSTAMP:20260301T120000Z\r\nRELATED-TO:m@example.com\r\n"
               "SUMMARY:Send the minutes\r\nSTATUS:" +
               state + "\r\nEND:VTODO\r\n";
    };
    std::string path =
        file("todos.ics", calendar(event("m@example.com", "DTSTART:20260314T093000Z\r\nSUMMARY:m\r\n") +
                                   todo("a@example.com", "NEEDS-ACTION") + todo("b@example.com", "IN-PROCESS")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Outcome imported = run({"import", path});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        std::vector<Json> stored = notices(userId);
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_EQ(stored[0]["tasks"].size(), 2u);
        // NEEDS-ACTION is stored as state 1 and IN-PROCESS as 2. Checking them by position also
        // shows that the tasks keep the order of the calendar and that the second import did not
        // write one over the other.
        EXPECT_EQ(stored[0]["tasks"][0]["state"], 1);
        EXPECT_EQ(stored[0]["tasks"][1]["state"], 2);
    }
    std::string exported = calendarOf(userId);
    EXPECT_NE(exported.find("\r\nUID:a@example.com\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("\r\nUID:b@example.com\r\n"), std::string::npos) << exported;
    // Our own export read back into another user: the same two tasks, the same UIDs.
    Outcome copied = runIn(32, {"import", file("copy.ics", exported)});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(notices(32)[0]["tasks"].size(), 2u);
    // Equal exports mean the UIDs of the to-dos were stored as they came and not made anew for
    // user 32.
    EXPECT_EQ(calendarOf(32), exported);
}

// A start that is a date alone (add takes it) is an all-day event others can read, and the
// round trip gives back what was stored.
TEST_F(CalendarTool, AStartOfADateAloneRoundTripsAsAnAllDayEvent) {
    ZoneScope zone("Asia/Shanghai");
    add(R"({"text8": "Holiday", "startTime": "2026-10-01", "endTime": ""})");
    add(R"({"text8": "Trip", "startTime": "2026-10-02", "endTime": "2026-10-04"})");
    std::string exported = calendarOf(userId);
    EXPECT_NE(exported.find("\r\nDTSTART;VALUE=DATE:20261001\r\n"), std::string::npos) << exported;
    // DTEND is exclusive for dates, so a trip whose last day is 10-04 is written with 10-05, and
    // the import must take the day off again.
    EXPECT_NE(exported.find("\r\nDTSTART;VALUE=DATE:20261002\r\nDTEND;VALUE=DATE:20261005\r\n"), std::string::npos)
        << exported;
    Outcome copied = runIn(33, {"import", file("days.ics", exported)});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    std::vector<Json> back = notices(33);
    ASSERT_EQ(back.size(), 2u);
    // The dates must come back without a time, unlike the all-day event from the New York fixture,
    // which is stored as 00:00:00 to 23:59:00. The empty end has to stay empty too, and not turn
    // into the start day.
    EXPECT_EQ(back[0]["startTime"], "2026-10-01");
    EXPECT_EQ(back[0]["endTime"], "");
    EXPECT_EQ(back[1]["startTime"], "2026-10-02");
    EXPECT_EQ(back[1]["endTime"], "2026-10-04");
}

// A weekday series with a day left out and a day moved, its fields kept: stored, listed by
// occurrence in the user's zone, and written back as it came.
TEST_F(CalendarTool, ARepeatingMeetingKeepsItsSeriesAndItsFields) {
    ZoneScope zone("America/New_York");
    Outcome imported = run({"import", kFixtures + "daily_sync_series.ics"});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_NE(imported.err.find("the task \"Submit Income Taxes\" names no meeting (no RELATED-TO); it joins the "
                                "notice \"Tasks of -//Example Corp.//Calendar 3.1//EN\""),
              std::string::npos)
        << imported.err;
    EXPECT_NE(imported.err.find("2 event(s) and 1 task(s)"), std::string::npos) << imported.err;

    // Each row is start, end, a number and the title, separated by tabs. 03-07 and 03-08 are a
    // weekend, 03-10 is left out by EXDATE, and 03-12 is replaced by the moved meeting at 11:00.
    // The clocks change on 03-08, so 09:00 is 14:00 UTC before it and 13:00 UTC after it. The row
    // for 03-13 shows that --to includes the whole day named.
    const char* const kMarch =
        "2026-03-05 09:00:00\t2026-03-05 09:15:00\t1\tDaily Sync\n"
        "2026-03-06 09:00:00\t2026-03-06 09:15:00\t1\tDaily Sync\n"
        "2026-03-09 09:00:00\t2026-03-09 09:15:00\t1\tDaily Sync\n"  // after the change to summer time
        "2026-03-11 09:00:00\t2026-03-11 09:15:00\t1\tDaily Sync\n"
        "2026-03-12 11:00:00\t2026-03-12 11:15:00\t2\tDaily Sync (moved for the all-hands)\n"
        "2026-03-13 09:00:00\t2026-03-13 09:15:00\t1\tDaily Sync\n";
    Outcome listed = run({"occurrences", "--from", "2026-03-01", "--to", "2026-03-13"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, kMarch);
    Outcome late = run({"--json", "occurrences", "--from", "2026-03-20", "--to", "2026-04-30"});
    ASSERT_EQ(late.exitCode, 0) << late.err;
    // The series ends with UNTIL=20260320T130000Z, which is 09:00 in New York on that day. UNTIL
    // is inclusive, so this last meeting is listed and nothing follows it up to the end of April.
    ASSERT_EQ(late.json().size(), 1u);
    EXPECT_EQ(late.json()[0]["startTime"], "2026-03-20 09:00:00");
    Outcome wrong = run({"occurrences", "--from", "March", "--to", "2026-03-13"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.err,
              "zandrel: --from takes a day or a time (2027-01-05, today, tomorrow, fri, 14:30, +2h), not \"March\"\n");

    std::string exported = calendarOf(userId);
    // Each property is searched with a CRLF on both sides, so "SEQUENCE:3" does not match a longer
    // number and a folded or altered line fails. The list mixes fields of the series, the moved
    // meeting, an alarm and the to-do, along with an extension property, to show that what the
    // notice has no field of its own for is kept as well.
    for (const char* line :
         {"SEQUENCE:3", "RRULE:FREQ=WEEKLY;UNTIL=20260320T130000Z;BYDAY=MO,TU,WE,TH,FR",
          "EXDATE;TZID=America/New_York:20260310T090000", "RECURRENCE-ID;TZID=America/New_York:20260312T090000",
          "CLASS:PRIVATE", "TRANSP:TRANSPARENT", "URL:https://example.com/sync", "X-EXAMPLE-COLOR:teal",
          "TRIGGER:-PT10M", "STATUS:TENTATIVE", "UID:19970901T130000Z-123404@example.com"})
        EXPECT_NE(exported.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(exported.find("STATUS:CONFIRMED"), std::string::npos) << "nothing is added";

    // Into another user, and in the JSON form through a third: the same occurrences, the same file.
    Outcome copied = runIn(34, {"import", file("copy.ics", exported)});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(runIn(34, {"occurrences", "--from", "2026-03-01", "--to", "2026-03-13"}).out, kMarch);
    EXPECT_EQ(calendarOf(34), exported);
    // The second path to a copy: user 35 gets the series through JSON alone, so its rule,
    // exception and moved day have to travel in the calendar object.
    Outcome json = run({"export", "-"});
    Outcome third = runIn(35, {"import", file("copy.jsonl", json.out)});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(runIn(35, {"occurrences", "--from", "2026-03-01", "--to", "2026-03-13"}).out, kMarch);
    // A document without the calendar's fields (an export made before they were kept) leaves
    // them as stored.
    std::string older;
    // Takes each document by value, as erase changes it. The result still carries the UIDs, so the
    // import below meets the notices user 35 already has, and a missing calendar object must mean
    // "leave as it is" and not "clear".
    for (Json document : json.lines()) {
        document.erase("calendar");
        older += document.dump() + "\n";
    }
    Outcome edited = runIn(35, {"import", file("older.jsonl", older)});
    ASSERT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_EQ(runIn(35, {"occurrences", "--from", "2026-03-01", "--to", "2026-03-13"}).out, kMarch);
}

// Files others write that the strict form refuses whole: --keep-going reads every whole
// component and names each line it left out; to-dos without a meeting always land in a notice.
TEST_F(CalendarTool, KeepGoingReadsWhatIsWholeAndNoToDoIsLeftBehind) {
    ZoneScope zone("UTC");
    struct Case {
        const char* name;
        std::string text;
        const char* said;
        std::size_t notices;
    } cases[] = {
        {"bare.ics",
         "BEGIN:VTODO\r\nUID:t1@example.com\r\nDTSTAMP:20260301T120000Z\r\nSUMMARY:Pay rent\r\nEND:VTODO\r\n",
         "bare.ics line 1: the task \"Pay rent\" names no meeting (no RELATED-TO); it joins the notice \"Tasks of "
         "bare.ics\"",
         1},
        {"misspelt.ics",
         std::regex_replace(calendar(event("e1@example.com", "DTSTART:20260314T093000Z\r\nSUMMARY:kept\r\n")),
                            std::regex("END:VCALENDAR"), "END:VCALENDARD"),
         "misspelt.ics line 10: END:VCALENDARD was read as END:VCALENDAR", 1},
        {"bad-date.ics",
         calendar(event("e2@example.com", "DTSTART:20260314T093000Z\r\nSUMMARY:good\r\n") +
                  event("e3@example.com", "DTSTART:2026031\r\nSUMMARY:bad\r\n")),
         "bad-date.ics line 10: VEVENT refused: it has no DTSTART", 1},
    };
    // Raised before each case, so the three cases use users 41 to 43, none of which has a data
    // bank yet.
    uint32_t user = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(c.name, c.text);
        ++user;
        // Strict by default: refused whole, before the data bank is opened.
        Outcome strict = runIn(user, {"import", "--format", "ics", path});
        EXPECT_EQ(strict.exitCode, 2) << strict.err;
        // Must be checked before the --keep-going runs, which create the data bank. A refused
        // import may not leave even an empty one behind.
        EXPECT_FALSE(std::filesystem::exists(dataDir() + "/user-" + std::to_string(user) + ".db"));
        // The second round repeats the import into the same user. The count must not grow, which
        // also means that the notice made for loose to-dos is found again instead of being made
        // twice.
        for (int round = 0; round < 2; ++round) {
            Outcome kept = runIn(user, {"import", "--keep-going", "--format", "ics", path});
            ASSERT_EQ(kept.exitCode, 0) << kept.err;
            EXPECT_NE(kept.err.find(c.said), std::string::npos) << kept.err;
            EXPECT_EQ(notices(user).size(), c.notices);
        }
    }
    // User 41 had the first case, the bare to-do, so its one notice must hold that to-do as a
    // task.
    EXPECT_EQ(notices(41)[0]["tasks"].size(), 1u);

    // A calendar of to-dos alone (RFC 5545's example) imports by default, into one notice.
    std::string taxes =
        file("taxes.ics", calendar("BEGIN:VTODO\r\nUID:19970901T130000Z-123404@example.com\r\n"
                                   "DTSTAMP:19970901T130000Z\r\nSUMMARY:Submit Income Taxes\r\n"
                                   "END:VTODO\r\nBEGIN:VTODO\r\nUID:t2@example.com\r\n"
                                   "DTSTAMP:19970901T130000Z\r\nSUMMARY:Renew passport\r\nEND:VTODO\r\n"));
    // Runs without --keep-going, unlike the bare to-do above: the calendar is well formed here,
    // and to-dos without a meeting are no reason to refuse it.
    Outcome imported = run({"--json", "import", taxes});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // Counts the notice and not the tasks: two to-dos share one notice, so added is 1. Its title
    // takes the PRODID that calendar() writes, while the bare to-do above, having none, was named
    // after its calendar's file name.
    EXPECT_EQ(imported.json()["added"], 1);
    std::vector<Json> stored = notices(userId);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["text8"], "Tasks of -//Test//Test//EN");
    EXPECT_EQ(stored[0]["tasks"].size(), 2u);
    std::string exported = calendarOf(userId);
    EXPECT_EQ(exported.find("BEGIN:VEVENT"), std::string::npos) << "no meeting is made up";
    Outcome copied = runIn(49, {"import", file("copy.ics", exported)});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    // The second user must end up with the same to-dos under the same list, though the calendar
    // contains no event to attach them to.
    EXPECT_EQ(calendarOf(49), exported);
}

// The test calendars of Debian's python3-icalendar, evolution-data-server-tests and
// golang-github-arran4-golang-ical-dev, imported and read back by python3-icalendar (and khal):
// every event there, at the same moments in UTC, its series giving the same occurrences, its
// fields kept.
TEST_F(CalendarTool, OtherProgramsTestCalendarsReadBackTheSame) {
    if (std::system("/usr/bin/python3 -c 'import icalendar, dateutil' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-icalendar is not installed (/usr/bin/python3 -c 'import icalendar' failed)";
    struct Source {
        const char* package;
        const char* folder;
    } sources[] = {
        {"python3-icalendar", "/usr/lib/python3/dist-packages/icalendar/tests"},
        {"evolution-data-server-tests", "/usr/libexec/evolution-data-server/installed-tests/components"},
        {"golang-github-arran4-golang-ical-dev", "/usr/share/gocode/src/github.com/arran4/golang-ical/testdata"},
    };
    std::vector<std::string> files, absent;
    for (const Source& source : sources) {
        // With an error_code, is_directory answers false for a folder that cannot be looked at
        // instead of throwing. Such a package is noted in absent and the others are still
        // compared.
        std::error_code error;
        if (!std::filesystem::is_directory(source.folder, error)) {
            absent.push_back(source.package);
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(source.folder, error))
            if (entry.path().extension() == ".ics") files.push_back(entry.path().string());
    }
    if (files.empty()) GTEST_SKIP() << "none of the packages with test calendars is installed";
    // Directory order is not fixed. Sorting gives a calendar the same user number and export name
    // from run to run while the set is the same, so a failure can be found again.
    std::sort(files.begin(), files.end());
    bool khal = std::filesystem::exists("/usr/bin/khal");
    // A configuration of its own keeps khal away from the settings of whoever runs the tests. The
    // fixed date formats and UTC make its printed starts comparable as plain text.
    std::string khalConfig = file("khal.conf", "[calendars]\n[[none]]\npath = " + file("khal/.keep", "") +
                                                   "\n[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                                                   "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                                                   "longdatetimeformat = %Y-%m-%d %H:%M\nlocal_timezone = UTC\n"
                                                   "default_timezone = UTC\n");
    // The tool works in Berlin while the comparison is in UTC, so an error in converting to local
    // time or back shows up instead of cancelling out at offset zero.
    ZoneScope zone("Europe/Berlin");
    std::size_t events = 0, todos = 0, unreadable = 0;
    uint32_t user = 100;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ++user;
        // --keep-going is needed as these calendars include ones with broken parts. A part left
        // out by mistake is still caught, as the events are compared with the source below, and
        // the import's messages are then printed with the failure.
        Outcome imported = runIn(user, {"import", "--keep-going", "--format", "ics", path});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        std::string ours = file("export-" + std::to_string(user) + ".ics", calendarOf(user));
        // The script gets the source first and our export second, and prints one JSON object with
        // the differences, the totals and the starts to expect from khal.
        Outcome read = runCommand("/usr/bin/python3 " + shellWord(kFixtures + "read_back.py") + " " + shellWord(path) +
                                  " " + shellWord(ours));
        ASSERT_EQ(read.exitCode, 0) << read.err;
        Json compared = Json::parse(read.out);
        // When the reference parser cannot read the source there is nothing to compare with. Such
        // a calendar is counted for the closing note and is not a failure.
        if (compared.contains("unreadable")) {
            ++unreadable;  // python3-icalendar refuses the file itself
            continue;
        }
        EXPECT_EQ(compared["missing"], Json::array()) << imported.err;
        EXPECT_EQ(compared["mismatch"], Json::array());
        events += compared["events"].get<std::size_t>();
        todos += compared["todos"].get<std::size_t>();
        // Without any expected starts khal is not run, since the check further down requires it to
        // print at least one event.
        if (!khal || compared["starts"].empty()) continue;
        Outcome shown = runCommand("/usr/bin/khal -c " + shellWord(khalConfig) + " printics --format '{uid}|{start}' " +
                                   shellWord(ours));
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        std::istringstream lines(shown.out);
        std::string line;
        std::getline(lines, line);  // "N events found in ..."
        std::size_t printed = 0;
        // Each line, in the form uid|start, must be among the starts the script found. The check
        // goes one way: an event khal does not print is not reported, but printing none at all is.
        for (; std::getline(lines, line); ++printed)
            EXPECT_NE(std::find(compared["starts"].begin(), compared["starts"].end(), line), compared["starts"].end())
                << "khal read " << line << "; python3-icalendar " << compared["starts"];
        EXPECT_GT(printed, 0u) << shown.out;
    }
    std::cout << "[ note ] " << files.size() << " calendars, " << events << " events and " << todos
              << " to-dos compared" << (khal ? " (and read by khal)" : "") << "; " << unreadable
              << " that python3-icalendar cannot read itself\n";
    std::string left;
    for (const std::string& package : absent) left += (left.empty() ? "" : ", ") + package;
    if (!khal) left += (left.empty() ? "" : ", ") + std::string("khal");
    // Comes after all comparisons, so those that could be made have been made and their failures
    // still fail the test. The skip only makes it visible that some calendars, or khal, took no
    // part.
    if (!left.empty()) GTEST_SKIP() << "not installed, so not compared: " << left << " (scripts/install-deps.sh)";
}

}  // namespace
}  // namespace ztool
