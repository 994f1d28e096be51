// The iCalendar mapping on its own: event texts to notice fields, notices to properties, and
// the file-level refusals, without a database.
#include "formats/icalendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "host/errors.h"
#include "host/text.h"

namespace zcli::ics {
namespace {

// Runs the test body in one local zone, as the tool runs in the zone TZ names.
class LocalZone {
public:
    // Changes TZ for the whole process until the object dies, so a test holds one LocalZone at a
    // time. Inside a loop it is declared in the loop body, and each pass then saves and restores
    // the same outer value.
    explicit LocalZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // The text is copied before setenv runs, because the pointer from getenv may no longer
        // hold the old value once the variable is changed.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has parsed. tzset makes it read TZ again, so conversions
        // that follow use the new zone.
        tzset();
    }
    // Runs on an early return too, so a failed ASSERT in the test body does not leave its zone
    // behind for the tests that follow.
    ~LocalZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one. Unset means the system's default zone while empty means
    // UTC, so the destructor has to unset the variable and not write back "".
    bool had_ = false;
    std::string old_;
};

std::string calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:u1@example.com\r\nDTSTAMP:20260301T120000Z\r\n" + lines + "END:VEVENT\r\n";
}

std::string contactsOf(const stNoticeInfo& notice) {
    std::string text;
    // Roles 0 to 4 are indexes into roleContacts, while role 5 has a list of its own, so the index
    // must stay below 5.
    for (int role = 0; role <= 5; ++role)
        for (const stContact& c : role < 5 ? notice.roleContacts[role] : notice.role5Contacts)
            text += (text.empty() ? "" : "|") + std::to_string(role) + ":" + toUtf8(c.userName) +
                    (c.value1 ? "#" + std::to_string(c.value1) : "");
    return text;
}

// The fields a case names, as text.
std::string fieldOf(const EventRead& read, const std::string& name) {
    const stNotice& n = read.notice;
    if (name == "start") return toUtf8(n.startTime);
    if (name == "end") return toUtf8(n.endTime);
    if (name == "text8") return toUtf8(n.text8);
    if (name == "text9") return toUtf8(n.text9);
    if (name == "text16") return toUtf8(n.text16);
    if (name == "state") return std::to_string(n.state);
    if (name == "contacts") return contactsOf(n);
    if (name == "uid") return read.revision.uid;
    if (name == "modified") return read.revision.modified;
    if (name == "sequence") return std::to_string(read.revision.sequence);
    // Each attachment becomes text5/text7/value6 and a semicolon. One without text7 and with
    // value6 at 0 reads "n.txt//0;".
    if (name == "files") {
        std::string text;
        for (const stAccessory& a : n.accessories)
            text += toUtf8(a.text5) + "/" + toUtf8(a.text7) + "/" + std::to_string(a.value6) + ";";
        return text;
    }
    // A misspelt field name in a case fails the test here, where an empty return alone could match
    // an expected empty text.
    ADD_FAILURE() << "no field " << name;
    return "";
}

// Times come out in the wall clock of the case's zone. 01:30Z is 09:30 in Shanghai, and 09:30 in
// New York on 14 March, already UTC-4, is 13:30Z and so 22:30 in Tokyo. In Berlin the clock jumps
// at 01:00Z on 29 March, so an event from 00:30Z to 01:30Z reads 01:30 to 03:30. DTEND of an
// all-day event is the first day after it: 20260316 is stored as 2026-03-15 23:59:00.
TEST(ICalendarRead, EventPropertiesBecomeNoticeFields) {
    struct Case {
        const char* name;
        // The zone TZ names while the case is read. It need not be the zone of the event: the
        // conversion cases depend on the two being different.
        const char* zone;
        // The lines that go between DTSTAMP and END:VEVENT. Each needs its own CRLF, since event()
        // appends END:VEVENT directly after them.
        std::string lines;
        // Keys are names that fieldOf knows, and fields left out are not checked. In the contacts
        // case the organiser, who is also an attendee with the same address, appears once, in role
        // 0. An attendee without ROLE lands in role 2, a declined one in role 4 whatever its ROLE,
        // and X-ZANDREL-ROLE picks role 5, for which ROLE has no value.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"UTC in a zone east of UTC",
         "Asia/Shanghai",
         "DTSTART:20260314T013000Z\r\nDTEND:20260314T030000Z\r\n",
         {{"start", "2026-03-14 09:30:00"}, {"end", "2026-03-14 11:00:00"}}},
        {"UTC in a zone west of UTC, after its change to summer time",
         "America/Los_Angeles",
         "DTSTART:20260314T170000Z\r\nDURATION:PT1H30M\r\n",
         {{"start", "2026-03-14 10:00:00"}, {"end", "2026-03-14 11:30:00"}}},
        {"a named zone converted to another",
         "Asia/Tokyo",
         "DTSTART;TZID=America/New_York:20260314T093000\r\nDTEND;TZID=America/New_York:20260314T100000\r\n",
         {{"start", "2026-03-14 22:30:00"}, {"end", "2026-03-14 23:00:00"}}},
        {"across the spring change of its own zone",
         "Europe/Berlin",
         "DTSTART:20260329T003000Z\r\nDTEND:20260329T013000Z\r\n",
         {{"start", "2026-03-29 01:30:00"}, {"end", "2026-03-29 03:30:00"}}},
        {"floating times are local already",
         "America/New_York",
         "DTSTART:20260314T093000\r\nDTEND:20260314T100000\r\n",
         {{"start", "2026-03-14 09:30:00"}, {"end", "2026-03-14 10:00:00"}}},
        {"a Windows zone defined by the file's VTIMEZONE",
         "UTC",
         "DTSTART;TZID=\"W. Europe Standard Time\":20260714T093000\r\n",
         {{"start", "2026-07-14 07:30:00"}, {"end", "2026-07-14 07:30:00"}}},
        {"an all-day event of two days",
         "Asia/Shanghai",
         "DTSTART;VALUE=DATE:20260314\r\nDTEND;VALUE=DATE:20260316\r\n",
         {{"start", "2026-03-14 00:00:00"}, {"end", "2026-03-15 23:59:00"}}},
        {"an all-day event without an end is one day",
         "America/Los_Angeles",
         "DTSTART;VALUE=DATE:20261231\r\n",
         {{"start", "2026-12-31 00:00:00"}, {"end", "2026-12-31 23:59:00"}}},
        {"folded and escaped texts",
         "UTC",
         "DTSTART:20260314T093000Z\r\nSUMMARY:Budget\\, plan\\; and \\\\ more\r\nDESCRIPTION:first line\\nsec\r\n "
         "ond line\r\nLOCATION:会议室 \r\n A\r\n",
         {{"text8", "Budget, plan; and \\ more"}, {"text9", "first line\nsecond line"}, {"text16", "会议室 A"}}},
        {"statuses where a meaning matches",
         "UTC",
         "DTSTART:20260314T093000Z\r\nSTATUS:TENTATIVE\r\n",
         {{"state", "1"}}},
        {"a cancelled event", "UTC", "DTSTART:20260314T093000Z\r\nSTATUS:CANCELLED\r\n", {{"state", "0"}}},
        {"our own state wins over STATUS",
         "UTC",
         "DTSTART:20260314T093000Z\r\nSTATUS:CONFIRMED\r\nX-ZANDREL-STATE:4\r\n",
         {{"state", "4"}}},
        {"attendees in every role",
         "UTC",
         "DTSTART:20260314T093000Z\r\n"
         "ORGANIZER;CN=王芳:mailto:wang@example.cn\r\n"
         "ATTENDEE;CN=王芳;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:wang@example.cn\r\n"
         "ATTENDEE;ROLE=CHAIR:mailto:chair@example.com\r\n"
         "ATTENDEE;CN=Bob:mailto:bob@example.com\r\n"
         "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=\"Smith, Ann\":mailto:ann@example.com\r\n"
         "ATTENDEE;ROLE=NON-PARTICIPANT;CUTYPE=ROOM:mailto:room301@example.com\r\n"
         "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=DECLINED:mailto:no@example.com\r\n"
         "ATTENDEE;X-ZANDREL-ROLE=5;X-ZANDREL-NUMBER=9;CN=李明:urn:x-zandrel:user:%E6%9D%8E%E6%98%8E\r\n",
         {{"contacts",
           "0:王芳 <wang@example.cn>|1:chair@example.com|2:Bob <bob@example.com>|3:Smith, Ann "
           "<ann@example.com>|4:room301@example.com|4:no@example.com|5:李明#9"}}},
        {"attachments by address, of ours and inline",
         "UTC",
         "DTSTART:20260314T093000Z\r\n"
         "ATTACH;FILENAME=agenda.pdf;SIZE=2048:https://files.example.com/a?id=1\r\n"
         "ATTACH;X-ZANDREL-TEXT7=slides;X-ZANDREL-NUMBER=7:urn:x-zandrel:file:%E8%AE%AE%E7%A8%8B.docx\r\n"
         "ATTACH;FMTTYPE=text/plain;ENCODING=BASE64;VALUE=BINARY;FILENAME=n.txt:aGVsbG8=\r\n",
         {{"files", "https://files.example.com/a?id=1/agenda.pdf/2048;议程.docx/slides/7;n.txt//0;"}}},
        {"revision",
         "Asia/Shanghai",
         "DTSTART:20260314T093000Z\r\nSEQUENCE:3\r\nLAST-MODIFIED:20260302T020000Z\r\n",
         {{"uid", "u1@example.com"}, {"sequence", "3"}, {"modified", "2026-03-02 10:00:00"}}},
        {"a changed occurrence of a series is a notice of its own",
         "UTC",
         "RECURRENCE-ID:20260321T090000Z\r\nDTSTART:20260321T100000Z\r\n",
         {{"uid", "u1@example.com-20260321T090000Z"}, {"start", "2026-03-21 10:00:00"}}},
        {"the UID of a changed occurrence is the same in every zone",
         "Asia/Tokyo",
         "RECURRENCE-ID;TZID=Europe/Berlin:20260321T100000\r\nDTSTART:20260321T100000Z\r\n",
         {{"uid", "u1@example.com-20260321T090000Z"}}},
    };
    // The TZID is not a tz database name, so its offsets have to come from this definition: in
    // July the DAYLIGHT part gives +0200, and 09:30 becomes 07:30 UTC. It stands in front of the
    // event in each case, also where no line refers to it.
    const std::string windowsZone =
        "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalZone zone(c.zone);
        CalendarRead read = readCalendar(calendar(windowsZone + event(c.lines)), "case.ics");
        // The message after << is evaluated only when the check fails, and refused then has a
        // first element for front() to return.
        ASSERT_EQ(read.refused.size(), 0u) << read.refused.front().reason;
        ASSERT_EQ(read.events.size(), 1u);
        EXPECT_EQ(read.events[0].line, 19u);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(fieldOf(read.events[0], name), value) << name;
    }
}

// Covers a plain text and one made of surrogate pairs, since a cut by UTF-16 units could otherwise
// fall inside a character. No zone is set because no time is compared.
TEST(ICalendarRead, TextsLongerThanTheLibraryKeepsArriveCutAndSaySo) {
    // The single "a" puts each emoji at an odd offset. The text is 1 + 600 * 2 = 1201 units long,
    // the length the note reports.
    std::string title(600, 'a'), minutes = "a";
    for (int i = 0; i < 600; ++i) minutes += "😀";  // two UTF-16 units each
    CalendarRead read = readCalendar(
        calendar(event("DTSTART:20260314T093000Z\r\nSUMMARY:" + title + "\r\nX-ZANDREL-MINUTES:" + minutes + "\r\n")),
        "long.ics");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].notice.text8.size(), 510u);
    ASSERT_EQ(read.events[0].notice.vSummary.size(), 1u);
    // 1021 is the "a" and 510 whole emoji (1 + 510 * 2). One unit more would be the first half of
    // the next pair.
    EXPECT_EQ(read.events[0].notice.vSummary[0].content.size(), 1021u);  // never half a pair
    ASSERT_EQ(read.notes.size(), 2u);
    EXPECT_EQ(read.notes[0], "line 4: SUMMARY cut from 600 to 510 characters, as the library keeps it");
    EXPECT_EQ(read.notes[1], "line 4: X-ZANDREL-MINUTES cut from 1201 to 1021 characters, as the library keeps it");
}

// A VTODO on its own is returned in tasks with the UID of its notice, and not inside an event. The
// calendar here holds no event at all, and the task is still read.
TEST(ICalendarRead, TasksNameTheirNoticeAndTheirPeople) {
    CalendarRead read = readCalendar(calendar("BEGIN:VTODO\r\nUID:t1\r\nDTSTAMP:20260301T120000Z\r\n"
                                              "RELATED-TO;RELTYPE=SIBLING:other\r\nRELATED-TO:u1@example.com\r\n"
                                              "SUMMARY:准备 slides\r\nDESCRIPTION:first\r\nSTATUS:IN-PROCESS\r\n"
                                              "ORGANIZER:mailto:boss@example.com\r\n"
                                              "ATTENDEE;CN=Do Er:mailto:doer@example.com\r\n"
                                              "ATTENDEE;ROLE=OPT-PARTICIPANT:mailto:helper@example.com\r\n"
                                              "X-ZANDREL-TEXT3:third\r\nX-ZANDREL-BYTE10:10\r\nEND:VTODO\r\n"),
                                     "tasks.ics");
    ASSERT_EQ(read.tasks.size(), 1u);
    const TaskRead& t = read.tasks[0];
    EXPECT_EQ(t.uid, "t1");
    // The first RELATED-TO has RELTYPE=SIBLING and is passed over. The second has no RELTYPE,
    // which in iCalendar means PARENT, so it names the notice.
    EXPECT_EQ(t.relatedTo, "u1@example.com");
    EXPECT_EQ(t.line, 4u);
    EXPECT_EQ(toUtf8(t.task.text1), "准备 slides");
    EXPECT_EQ(toUtf8(t.task.texts[0]), "first");
    // X-ZANDREL-TEXT3 counts from one and the array from zero, so it fills texts[2]. DESCRIPTION
    // takes texts[0].
    EXPECT_EQ(toUtf8(t.task.texts[2]), "third");
    // IN-PROCESS is read as state 2, the same pair the writer uses in the other direction.
    EXPECT_EQ(t.task.state, 2u);
    EXPECT_EQ(t.task.byte10, 10u);
    // An attendee without ROLE goes to role7Contacts. The organiser and the OPT-PARTICIPANT go to
    // role8Contacts, with the organiser in front.
    ASSERT_EQ(t.task.role7Contacts.size(), 1u);
    EXPECT_EQ(toUtf8(t.task.role7Contacts.front().userName), "Do Er <doer@example.com>");
    ASSERT_EQ(t.task.role8Contacts.size(), 2u);
    EXPECT_EQ(toUtf8(t.task.role8Contacts.front().userName), "boss@example.com");
}

// A notice with every field the mapping carries, in Chinese and ASCII.
stNotice fullNotice() {
    // The numeric fields get values that differ from one another, so two fields swapped between
    // writer and reader show up in the round trip.
    stNotice n;
    n.noticeId = 12;
    n.category = 2;
    n.state = 3;
    n.value4 = 40;
    n.value5 = 50;
    n.sendMark = u"sent 已发送";
    // Comma and semicolon separate values in iCalendar and must be written as \, and \; in a text.
    // The next field does the same for a line break and a backslash.
    n.text8 = u"项目周会, Weekly; review";
    n.text9 = u"议题:\nbudget \\ plan";
    n.text16 = u"Room 301 会议室";
    n.startTime = u"2026-03-14 09:30:00";
    n.endTime = u"2026-03-14 11:00:00";
    n.word22 = 22;
    n.word30 = 30;
    n.pairedText1.firstText = u"首页 first";
    n.pairedText1.word = 17;
    // A number of 0 stands for a contact without one: the writer then leaves out X-ZANDREL-NUMBER,
    // and contactsOf prints no "#".
    auto person = [](const char16_t* name, uint32_t number) {
        stContact c;
        c.userName = name;
        c.value1 = number;
        return c;
    };
    // iCalendar allows one ORGANIZER, so the first contact of role 0 becomes that line and the
    // second an ATTENDEE marked X-ZANDREL-ROLE=0. Two contacts are needed to reach both forms.
    n.roleContacts[0] = {person(u"tester", 1), person(u"second organiser", 0)};
    // The "name <address>" form splits into CN and a mailto address, and is joined again on
    // reading.
    n.roleContacts[1] = {person(u"李明 <liming@example.cn>", 2)};
    // The first name is a bare address, which is written without a CN. The second holds double
    // quotes, which a parameter value cannot contain as they are.
    n.roleContacts[2] = {person(u"bob@example.com", 0), person(u"Quote \"Q\" Name", 0)};
    n.roleContacts[3] = {person(u"carol", 5)};
    // Quotes, a semicolon and a comma in one parameter value: the whole must be quoted and its
    // inner quotes written as ^'.
    n.roleContacts[3].front().text7 = u"second \"text\"; of carol, 卡罗尔";
    // The comma and semicolon force quotes around CN, and percent-encoding in the urn that stands
    // in for an address.
    n.roleContacts[4] = {person(u"room, 301; east", 0)};
    n.role5Contacts = {person(u"copy", 6)};
    stAccessory file;
    file.text5 = u"议程 final.docx";
    file.text7 = u"agenda";
    file.value6 = 2048;
    stAccessory link;
    link.text5 = u"https://example.com/plan?a=1";
    n.accessories = {file, link};
    stSummary& minutes = n.vSummary.emplace_back();
    minutes.content = u"决定: go ahead, now";
    minutes.state = 1;
    minutes.value11 = 11;
    minutes.contacts = {person(u"tester", 1)};
    minutes.accessories = {file};
    stTask& task = n.vTask.emplace_back();
    task.text1 = u"准备 slides";
    task.state = 2;
    task.value4 = 4;
    task.byte10 = 9;
    // texts[2] and texts[3] stay empty on purpose of the comparison: the texts after a gap must
    // return at their own index and not move up.
    task.texts[0] = u"t0";
    task.texts[1] = u"任务 t1";
    task.texts[4] = u"t4";
    task.role7Contacts = {person(u"tester", 1)};
    task.role8Contacts = {person(u"bob@example.com", 0)};
    task.accessories = {link};
    // The first task is filled in completely before this line. If vTask is a vector, growing it
    // may move its elements, and the reference task would then no longer be valid.
    stTask& second = n.vTask.emplace_back();
    second.text1 = u"Book the room";
    second.state = 1;
    return n;
}

// Long content lines are folded by a CRLF and one space. Taking out those three characters joins
// them again, so a test can search for a whole property however the writer folded it.
std::string unfolded(std::string text) {
    for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// The times go from local wall clock to UTC. On 1 November New York leaves summer time at 02:00,
// so 00:30 is still UTC-4 and gives 04:30Z, while 03:00 is UTC-5 and gives 08:00Z. From 00:00:00
// to 23:59:00 is an all-day event, whose DTEND is the day after the last: 15 March is written as
// 20260316.
TEST(ICalendarWrite, NoticesBecomeProperties) {
    struct Case {
        const char* name;
        const char* zone;
        const char16_t* start;
        const char16_t* end;
        // Complete content lines without their CRLF, in the form they have after unfolding.
        std::vector<std::string> lines;
    } cases[] = {
        {"east of UTC",
         "Asia/Shanghai",
         u"2026-03-14 09:30:00",
         u"2026-03-14 11:00:00",
         {"DTSTART:20260314T013000Z", "DTEND:20260314T030000Z"}},
        {"west of UTC",
         "America/Los_Angeles",
         u"2026-03-14 09:30:00",
         u"2026-03-14 11:00:00",
         {"DTSTART:20260314T163000Z", "DTEND:20260314T180000Z"}},
        {"the autumn change day west of UTC",
         "America/New_York",
         u"2026-11-01 00:30:00",
         u"2026-11-01 03:00:00",
         {"DTSTART:20261101T043000Z", "DTEND:20261101T080000Z"}},
        {"all-day",
         "Asia/Shanghai",
         u"2026-03-14 00:00:00",
         u"2026-03-15 23:59:00",
         {"DTSTART;VALUE=DATE:20260314", "DTEND;VALUE=DATE:20260316"}},
        {"no start time", "UTC", u"", u"soon", {"X-ZANDREL-START-TIME:\"\"", "X-ZANDREL-END-TIME:\"soon\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalZone zone(c.zone);
        // A fresh notice for each case, in which the two times are the only fields replaced.
        stNotice notice = fullNotice();
        notice.startTime = c.start;
        notice.endTime = c.end;
        std::vector<std::string> notes;
        std::string text = unfolded(writeCalendar({{&notice, {"uid-12", 2, "", "2026-03-02 10:00:00"}}}, &notes));
        // The CRLF on both sides makes this a match of a whole line. "DTSTART:20260314T013000Z"
        // inside a longer line would not count.
        for (const std::string& line : c.lines) EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line;
        // The case without a start time must leave one note. The others must leave none.
        EXPECT_EQ(notes.size(), notice.startTime.empty() ? 1u : 0u);
    }

    // In UTC the stored modification time keeps its digits, so 10:00:00 becomes 20260302T100000Z
    // in both LAST-MODIFIED and DTSTAMP.
    LocalZone zone("UTC");
    stNotice notice = fullNotice();
    std::string text = unfolded(writeCalendar({{&notice, {"uid-12", 2, "", "2026-03-02 10:00:00"}}}, nullptr));
    // ROLE has four values for the roles here, so roles 0 and 1 are both written as CHAIR and
    // X-ZANDREL-ROLE keeps them apart. A contact without an address gets a urn made from the
    // percent-encoded name. Tasks are numbered from 1 in their UID and point back to the notice
    // through RELATED-TO.
    for (const char* line : {
             "VERSION:2.0",
             "UID:uid-12",
             "SEQUENCE:2",
             "LAST-MODIFIED:20260302T100000Z",
             "DTSTAMP:20260302T100000Z",
             "STATUS:CONFIRMED",
             "SUMMARY:项目周会\\, Weekly\\; review",
             "DESCRIPTION:议题:\\nbudget \\\\ plan",
             "ORGANIZER;CN=tester;X-ZANDREL-NUMBER=1:urn:x-zandrel:user:tester",
             "ATTENDEE;ROLE=CHAIR;X-ZANDREL-ROLE=0;CN=second organiser:urn:x-zandrel:user:second%20organiser",
             "ATTENDEE;ROLE=CHAIR;X-ZANDREL-ROLE=1;CN=李明;X-ZANDREL-NUMBER=2:mailto:liming@example.cn",
             "ATTENDEE;ROLE=REQ-PARTICIPANT;X-ZANDREL-ROLE=2:mailto:bob@example.com",
             "ATTENDEE;ROLE=OPT-PARTICIPANT;X-ZANDREL-ROLE=3;CN=carol;X-ZANDREL-NUMBER=5;X-ZANDREL-TEXT7=\"second "
             "^'text^'; of carol, 卡罗尔\":urn:x-zandrel:user:carol",
             "ATTENDEE;ROLE=NON-PARTICIPANT;X-ZANDREL-ROLE=4;CN=\"room, 301; east\":urn:x-zandrel:user:"
             "room%2C%20301%3B%20east",
             "ATTACH:https://example.com/plan?a=1",
             "BEGIN:VTODO",
             "UID:uid-12-task-1",
             "RELATED-TO:uid-12",
             "STATUS:IN-PROCESS",
             "UID:uid-12-task-2",
             "STATUS:NEEDS-ACTION",
         }) {
        EXPECT_NE(text.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line;
    }
}

// Everything the mapping carries comes back from its own output, in any zone.
TEST(ICalendarWrite, ReadingTheOutputGivesBackTheNotice) {
    // One zone ahead of UTC and one behind it, so a conversion done in the wrong direction, or on
    // one side alone, shows in the times.
    for (const char* zoneName : {"Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(zoneName);
        LocalZone zone(zoneName);
        stNotice notice = fullNotice();
        Revision revision{"uid-12", 2, "2026-03-01 08:00:00", "2026-03-02 10:00:00"};
        CalendarRead read = readCalendar(writeCalendar({{&notice, revision}}, nullptr), "ours.ics");
        ASSERT_EQ(read.refused.size(), 0u);
        // No notes means that nothing was cut or replaced on the way through. front() is reached
        // only when the check fails and notes has an element.
        EXPECT_EQ(read.notes.size(), 0u) << read.notes.front();
        ASSERT_EQ(read.events.size(), 1u);
        const EventRead& e = read.events[0];
        // Set for an event that writeCalendar produced, as the reader finds out from the text
        // alone.
        EXPECT_TRUE(e.ours);
        EXPECT_EQ(e.revision.uid, revision.uid);
        EXPECT_EQ(e.revision.sequence, revision.sequence);
        EXPECT_EQ(e.revision.created, revision.created);
        EXPECT_EQ(e.revision.modified, revision.modified);
        const stNotice& n = e.notice;
        EXPECT_EQ(n.text8, notice.text8);
        EXPECT_EQ(n.text9, notice.text9);
        EXPECT_EQ(n.text16, notice.text16);
        EXPECT_EQ(n.startTime, notice.startTime);
        EXPECT_EQ(n.endTime, notice.endTime);
        EXPECT_EQ(n.sendMark, notice.sendMark);
        EXPECT_EQ(n.pairedText1.firstText, notice.pairedText1.firstText);
        // Compared as one list, so a failure prints all the numbers at once. The expected ones
        // repeat the values in fullNotice and must change with them.
        EXPECT_EQ(
            std::vector<uint32_t>({n.category, n.state, n.value4, n.value5, n.word22, n.word30, n.pairedText1.word}),
            std::vector<uint32_t>({2, 3, 40, 50, 22, 30, 17}));
        EXPECT_EQ(contactsOf(n), contactsOf(notice));
        // contactsOf leaves text7 out, so the escaped quotes of carol's text are compared here.
        EXPECT_EQ(n.roleContacts[3].front().text7, notice.roleContacts[3].front().text7);
        EXPECT_EQ(fieldOf(e, "files"), "议程 final.docx/agenda/2048;https://example.com/plan?a=1//0;");
        ASSERT_EQ(n.vSummary.size(), 1u);
        EXPECT_EQ(n.vSummary[0].content, notice.vSummary[0].content);
        EXPECT_EQ(n.vSummary[0].state, 1u);
        EXPECT_EQ(n.vSummary[0].value11, 11u);
        ASSERT_EQ(n.vSummary[0].contacts.size(), 1u);
        EXPECT_EQ(n.vSummary[0].contacts.front().value1, 1u);
        ASSERT_EQ(n.vSummary[0].accessories.size(), 1u);
        EXPECT_EQ(n.vSummary[0].accessories.front().text5, u"议程 final.docx");

        // The tasks arrive beside the event and not in its vTask. relatedTo is what ties them to
        // their notice.
        ASSERT_EQ(read.tasks.size(), 2u);
        const TaskRead& t = read.tasks[0];
        EXPECT_EQ(t.uid, "uid-12-task-1");
        EXPECT_EQ(t.relatedTo, "uid-12");
        EXPECT_EQ(t.task.text1, notice.vTask[0].text1);
        // All five texts, including the two empty ones, so that a gap keeps its place.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t.task.texts[i], notice.vTask[0].texts[i]) << i;
        EXPECT_EQ(std::vector<uint32_t>({t.task.state, t.task.value4, t.task.byte10}),
                  std::vector<uint32_t>({2, 4, 9}));
        ASSERT_EQ(t.task.role7Contacts.size(), 1u);
        EXPECT_EQ(t.task.role7Contacts.front().userName, u"tester");
        ASSERT_EQ(t.task.role8Contacts.size(), 1u);
        ASSERT_EQ(t.task.accessories.size(), 1u);
        EXPECT_EQ(read.tasks[1].task.state, 1u);
    }
}

// Texts that cannot be written as a DTSTART or DTEND must return unchanged: an empty one, a day
// that does not exist (30 February) and a plain word. In the last case the start is valid and the
// end empty; the end must stay empty, although an event from elsewhere without DTEND is read as
// ending when it starts.
TEST(ICalendarWrite, TimesThatAreNotDateTimesComeBackAsStored) {
    LocalZone zone("UTC");
    struct Case {
        const char16_t* start;
        const char16_t* end;
    } cases[] = {{u"", u""}, {u"2026-02-30 09:00:00", u"later"}, {u"2026-03-14 09:30:00", u""}};
    for (const Case& c : cases) {
        stNotice notice;
        notice.startTime = c.start;
        notice.endTime = c.end;
        CalendarRead read = readCalendar(writeCalendar({{&notice, {"u", 0, "", ""}}}, nullptr), "times.ics");
        ASSERT_EQ(read.events.size(), 1u);
        EXPECT_EQ(read.events[0].notice.startTime, notice.startTime);
        EXPECT_EQ(read.events[0].notice.endTime, notice.endTime);
    }
}

TEST(ICalendarRead, ComponentsThatCannotBecomeNoticesAreRefusedWithTheirLine) {
    CalendarRead read =
        readCalendar(calendar(event("SUMMARY:no start\r\n") + event("DTSTART;TZID=Mars/Olympus:20260314T093000\r\n") +
                              event("DTSTART:2026031\r\n") + event("DTSTART:20260314T093000Z\r\n") +
                              event("DTSTART:20260314T093000Z\r\nDTEND:20260314T083000Z\r\n")),
                     "bad.ics");
    ASSERT_EQ(read.refused.size(), 4u);
    EXPECT_EQ(read.refused[0].line, 4u);
    EXPECT_EQ(read.refused[0].reason, "VEVENT refused: it has no DTSTART");
    EXPECT_EQ(read.refused[1].line, 9u);
    EXPECT_EQ(read.refused[1].reason,
              "VEVENT refused: DTSTART names the time zone \"Mars/Olympus\", which neither the file (VTIMEZONE) "
              "nor this system knows");
    EXPECT_EQ(read.refused[2].line, 14u);
    // Only the part in front of libical's own wording is compared, since that wording belongs to
    // the library. The value 2026031 has seven digits where a date has eight.
    EXPECT_NE(read.refused[2].reason.find("it has no DTSTART (libical: "), std::string::npos) << read.refused[2].reason;
    EXPECT_EQ(read.refused[3].line, 24u);
    EXPECT_EQ(read.refused[3].reason,
              "VEVENT refused: it ends (2026-03-14 08:30:00) before it starts (2026-03-14 09:30:00)");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].line, 19u);
}

// A weekday series across the spring change of New York, one day left out and one moved: kept
// in the notice's wall clock, expanded on it, and written back in the zone by name.
TEST(ICalendarSeries, RepeatingEventsKeepTheirSeriesAndComeBackInTheirZone) {
    LocalZone zone("America/New_York");
    // The series starts before the change of 8 March, when New York is UTC-5, and ends after it at
    // UTC-4, so UNTIL 13:00Z is 09:00 on the wall clock of 20 March.
    std::string series = event(
        "DTSTART;TZID=America/New_York:20260305T090000\r\nDTEND;TZID=America/New_York:20260305T093000\r\n"
        "SUMMARY:Daily Sync\r\nRRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;UNTIL=20260320T130000Z\r\n"
        "EXDATE;TZID=America/New_York:20260310T090000\r\n");
    // Has the UID of the series, and its RECURRENCE-ID 13:00Z names the occurrence of 12 March at
    // 09:00 local time. Its own start, 15:00Z, is 11:00.
    std::string moved =
        "BEGIN:VEVENT\r\nUID:u1@example.com\r\nDTSTAMP:20260301T120000Z\r\n"
        "RECURRENCE-ID:20260312T130000Z\r\nDTSTART:20260312T150000Z\r\nSUMMARY:Daily Sync, later\r\nEND:VEVENT\r\n";
    CalendarRead read = readCalendar(calendar(series + moved), "s.ics");
    ASSERT_EQ(read.events.size(), 2u);
    const CalendarColumns& kept = read.events[0].calendar;
    // The times are kept without a zone, in the local clock: UNTIL 13:00Z has become 09:00. The
    // first line remembers the zone by name, which the writer needs to restore TZID.
    EXPECT_EQ(kept.recurrence,
              "X-ZANDREL-SERIES-ZONE:America/New_York\r\nRRULE:FREQ=DAILY;UNTIL=20260320T090000;BYDAY=MO,TU,WE,TH,FR"
              "\r\nEXDATE:20260310T090000\r\n");
    EXPECT_EQ(read.events[1].calendar.series, "u1@example.com");
    // The occurrence gets a UID of its own, the series' UID and the original start in UTC, so the
    // reader's zone does not change it. The link to the series is kept apart in calendar.series.
    EXPECT_EQ(read.events[1].revision.uid, "u1@example.com-20260312T130000Z");
    EXPECT_EQ(zandrel::store::recurrenceIdOf(read.events[1].calendar.recurrence), "2026-03-12 09:00:00");

    // The range begins on 6 March, so the first occurrence, on the 5th, falls outside it. The
    // weekends and the excluded 10th are absent, and the 20th is present because UNTIL includes
    // its own time. The 12th is still listed at 09:00: this call sees the recurrence text alone,
    // and the moved event is a separate notice.
    std::vector<std::string> starts = zandrel::store::occurrenceStarts(
        "2026-03-05 09:00:00", kept.recurrence, "2026-03-06 00:00:00", "2026-03-31 23:59:59", 100);
    std::vector<std::string> expected{"2026-03-06 09:00:00", "2026-03-09 09:00:00", "2026-03-11 09:00:00",
                                      "2026-03-12 09:00:00", "2026-03-13 09:00:00", "2026-03-16 09:00:00",
                                      "2026-03-17 09:00:00", "2026-03-18 09:00:00", "2026-03-19 09:00:00",
                                      "2026-03-20 09:00:00"};
    EXPECT_EQ(starts, expected);
    // The last argument limits the count: the series has more than three starts in this range, and
    // three come back.
    EXPECT_EQ(
        zandrel::store::occurrenceStarts("2026-03-05 09:00:00", kept.recurrence, "", "2026-03-31 23:59:59", 3).size(),
        3u);

    std::vector<NoticeToWrite> items;
    // The items hold pointers into read.events, so e must be a reference, since a copy would end
    // with each pass, and read must outlive the call to writeCalendar.
    for (const EventRead& e : read.events) items.push_back({&e.notice, e.revision, &e.calendar});
    std::string text = writeCalendar(items, nullptr);
    // The text is searched as it was written, folds included, so the lines looked for must be
    // short enough not to be folded. UNTIL is back in UTC, which iCalendar requires beside a
    // DTSTART with a TZID, while the other times carry the zone.
    for (const char* line :
         {"\r\nBEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n", "\r\nDTSTART;TZID=America/New_York:20260305T090000\r\n",
          "\r\nRRULE:FREQ=DAILY;UNTIL=20260320T130000Z;BYDAY=MO,TU,WE,TH,FR\r\n",
          "\r\nEXDATE;TZID=America/New_York:20260310T090000\r\n",
          "\r\nRECURRENCE-ID;TZID=America/New_York:20260312T090000\r\n",
          "\r\nDTSTART;TZID=America/New_York:20260312T110000\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("UID:u1@example.com-"), std::string::npos) << "an occurrence is written under its series' UID";

    // A second reading must give the same stored recurrence and the same derived UID, so a
    // calendar that is exported and imported again matches the notices already there.
    CalendarRead again = readCalendar(text, "again.ics");
    ASSERT_EQ(again.events.size(), 2u);
    EXPECT_EQ(again.events[0].calendar.recurrence, kept.recurrence);
    EXPECT_EQ(again.events[1].revision.uid, read.events[1].revision.uid);
    EXPECT_EQ(again.events[1].notice.startTime, u"2026-03-12 11:00:00");
}

// Every Monday at 08:00 in Tokyo is a Sunday evening in New York, an hour later once New York
// changes to summer time: the series repeats in its own zone, not in the reader's.
TEST(ICalendarSeries, ASeriesRepeatsInItsOwnZone) {
    // Differs from the zone of the event on purpose. 08:00 on Monday 2 March in Tokyo is 23:00Z on
    // Sunday, 18:00 in New York at UTC-5.
    LocalZone zone("America/New_York");
    CalendarRead read = readCalendar(calendar(event("DTSTART;TZID=Asia/Tokyo:20260302T080000\r\n"
                                                    "DTEND;TZID=Asia/Tokyo:20260302T090000\r\nSUMMARY:Tokyo weekly\r\n"
                                                    "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3\r\n")),
                                     "t.ics");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].notice.startTime, u"2026-03-01 18:00:00");
    // From 8 March New York is at UTC-4, so the same 23:00Z reads 19:00. A weekly step on the
    // local clock would have given 18:00 three times.
    std::vector<std::string> expected{"2026-03-01 18:00:00", "2026-03-08 19:00:00", "2026-03-15 19:00:00"};
    // The empty lower bound lets the first start through. COUNT=3 ends the series long before the
    // end of the range or the limit of 10.
    EXPECT_EQ(zandrel::store::occurrenceStarts("2026-03-01 18:00:00", read.events[0].calendar.recurrence, "",
                                               "2026-12-31 00:00:00", 10),
              expected);
    std::string text =
        writeCalendar({{&read.events[0].notice, read.events[0].revision, &read.events[0].calendar}}, nullptr);
    EXPECT_NE(text.find("\r\nTZID:Asia/Tokyo\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nDTSTART;TZID=Asia/Tokyo:20260302T080000\r\n"), std::string::npos) << text;
    // The stored zone line is for internal use: in the output TZID and a VTIMEZONE take its place.
    EXPECT_EQ(text.find("X-ZANDREL-SERIES-ZONE"), std::string::npos) << text;
}

// CLASS, TRANSP, CATEGORIES, URL, GEO, VALARM and STATUS come back as they came, and nothing is
// added: no STATUS where there was none, while the state is the one the event came with.
TEST(ICalendarWrite, PropertiesWithoutAFieldComeBackAndNothingIsAdded) {
    LocalZone zone("UTC");
    // Searched for below as one block together with the alarm, so the order of these lines counts
    // as well as their presence.
    const std::string kept =
        "CLASS:CONFIDENTIAL\r\nTRANSP:TRANSPARENT\r\nCATEGORIES:Business\r\n"
        "URL:https://example.com/e\r\nGEO:37.386013;-122.082932\r\nPRIORITY:2\r\n"
        "X-OTHER-PROGRAM:kept\r\n";
    const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    CalendarRead read =
        readCalendar(calendar(event("DTSTART:20260314T093000Z\r\nSUMMARY:No status\r\n" + kept + alarm) +
                              "BEGIN:VEVENT\r\nUID:u2\r\nDTSTAMP:20260301T120000Z\r\nDTSTART:20260315T093000Z\r\n"
                              "STATUS:TENTATIVE\r\nEND:VEVENT\r\n"),
                     "k.ics");
    ASSERT_EQ(read.events.size(), 2u);
    std::vector<NoticeToWrite> items;
    // The calendar pointer carries the properties that have no field in the notice, so both
    // pointers must refer to elements of read.events and not to copies.
    for (const EventRead& e : read.events) items.push_back({&e.notice, e.revision, &e.calendar});
    std::string text = writeCalendar(items, nullptr);
    // Cuts the text at the second event's UID, so that the STATUS of that event is not found when
    // the first is searched.
    std::string first = text.substr(0, text.find("UID:u2"));
    EXPECT_NE(first.find(kept + alarm), std::string::npos) << first;
    EXPECT_EQ(first.find("STATUS"), std::string::npos) << first;
    EXPECT_EQ(text.find("X-ZANDREL-STATUS"), std::string::npos);
    EXPECT_NE(text.find("\r\nSTATUS:TENTATIVE\r\n"), std::string::npos);

    // A state changed here since is written as the state's own STATUS.
    stNotice changed = read.events[1].notice;
    // The event came with TENTATIVE, which reads as state 1. With state 0 no STATUS line is
    // expected at all, so the old value must not be written from the stored properties.
    changed.state = 0;
    std::string cancelled = writeCalendar({{&changed, read.events[1].revision, &read.events[1].calendar}}, nullptr);
    EXPECT_EQ(cancelled.find("STATUS"), std::string::npos) << cancelled;
}

// A start that is a date alone is an all-day event, and reading it back gives the stored texts.
TEST(ICalendarWrite, AStartOfADateAloneIsAnAllDayEventAndComesBackAsStored) {
    LocalZone zone("Europe/Berlin");
    // A stored end date counts as the last day, so 2026-03-16 is written as DTEND 20260317. An end
    // with a time cannot stand beside a DTSTART that is a date, so no DTEND is expected, yet the
    // stored text must still return. A start of "2026-03-14 09" is no date alone: it is taken as
    // 09:00 in Berlin, UTC+1, and written as 08:00Z.
    struct Case {
        const char16_t* start;
        const char16_t* end;
        const char* dtstart;
        const char* dtend;  // "" for none
    } cases[] = {
        {u"2026-03-14", u"", "DTSTART;VALUE=DATE:20260314", ""},
        {u"2026-03-14", u"2026-03-16", "DTSTART;VALUE=DATE:20260314", "DTEND;VALUE=DATE:20260317"},
        {u"2026-03-14", u"2026-03-14 18:00:00", "DTSTART;VALUE=DATE:20260314", ""},
        {u"2026-03-14 09", u"2026-03-14 10:30", "DTSTART:20260314T080000Z", "DTEND:20260314T093000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.start) + " " + toUtf8(c.end));
        stNotice notice;
        notice.text8 = u"Day";
        notice.startTime = c.start;
        notice.endTime = c.end;
        std::vector<std::string> notes;
        std::string text = writeCalendar({{&notice, {"d@zandrel", 0, "", ""}, nullptr}}, &notes);
        EXPECT_NE(text.find(std::string("\r\n") + c.dtstart + "\r\n"), std::string::npos) << text;
        // Looks at the first character: an empty dtend means that no DTEND line may appear
        // anywhere in the text.
        if (*c.dtend)
            EXPECT_NE(text.find(std::string("\r\n") + c.dtend + "\r\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("DTEND"), std::string::npos) << text;
        EXPECT_TRUE(notes.empty());
        CalendarRead read = readCalendar(text, "d.ics");
        ASSERT_EQ(read.events.size(), 1u);
        // Compared with the text as stored, not with a normalised form: "2026-03-14 09" must not
        // return as "2026-03-14 09:00:00".
        EXPECT_EQ(read.events[0].notice.startTime, c.start);
        EXPECT_EQ(read.events[0].notice.endTime, c.end);
    }
}

// RFC 5545's example of a VTIMEZONE that begins after the event: the system's zone reads it.
TEST(ICalendarRead, AZoneOfTheFileWithoutARuleForTheDateGivesWayToTheSystems) {
    // The zone's first rule begins in October 1998 and the event starts in March, so the file
    // gives no offset for the start. The system's zone gives UTC-5, and 08:30 becomes 13:30.
    LocalZone zone("UTC");
    CalendarRead read = readCalendar(
        calendar("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\nDTSTART:19981025T020000\r\n"
                 "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
                 "DTSTART:19990404T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\n"
                 "END:VTIMEZONE\r\n" +
                 event("DTSTART;TZID=America/New_York:19980312T083000\r\n"
                       "DTEND;TZID=America/New_York:19990312T093000\r\nSUMMARY:XYZ Project Review\r\n")),
        "z.ics");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].notice.startTime, u"1998-03-12 13:30:00");
    EXPECT_EQ(read.events[0].notice.endTime, u"1999-03-12 14:30:00");
    // Only the first note is fixed below; others may follow it. ASSERT is needed because notes[0]
    // is read next.
    ASSERT_FALSE(read.notes.empty());
    EXPECT_EQ(read.notes[0],
              "line 19: DTSTART: the file's VTIMEZONE America/New_York has no rule for 1998-03-12 08:30:00 (its first "
              "begins 1998-10-25 02:00:00); the system's zone of that name (tzdata) was used");
}

// --keep-going reads what the strict form refuses whole, and names each line it mended.
TEST(ICalendarRead, KeepGoingReadsWholeComponentsAndNamesWhatItLeftOut) {
    LocalZone zone("UTC");
    std::string good = event("DTSTART:20260314T093000Z\r\nSUMMARY:good\r\n");
    struct Case {
        const char* name;
        // The whole file, not the lines of one event. Two cases remove the closing END:VCALENDAR
        // by its 15 bytes and put other text in its place.
        std::string text;
        std::size_t events;
        std::vector<std::string> notes;
        std::vector<std::string> refused = {};  // a meeting left out is counted among the refused
    } cases[] = {
        {"a bare VEVENT",
         good,
         1,
         {"line 1: the file holds no BEGIN:VCALENDAR; what follows was read as one calendar"}},
        {"a misspelt last line",
         calendar(good).substr(0, calendar(good).size() - 15) + "END:VCALENDARD\r\n",
         1,
         {"line 10: END:VCALENDARD was read as END:VCALENDAR"}},
        {"an event cut short",
         calendar(good).substr(0, calendar(good).size() - 15) + "BEGIN:VEVENT\r\nUID:x\r\n",
         1,
         {"line 1: BEGIN:VCALENDAR has no END:VCALENDAR; the calendar ends with the file"},
         {"line 10: VEVENT refused: BEGIN:VEVENT has no END:VEVENT before the file ends"}},
        {"an END of nothing",
         calendar(good + "END:VTODO\r\n"),
         1,
         {"line 10: END:VTODO closes nothing that is open; left out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text without the third argument must fail as a whole, which shows that the case
        // really depends on keep-going.
        EXPECT_THROW(readCalendar(c.text, "k.ics"), Failure);
        CalendarRead read = readCalendar(c.text, "k.ics", true);
        EXPECT_EQ(read.events.size(), c.events);
        EXPECT_EQ(read.notes, c.notes);
        // Each refusal is joined to "line N: reason", so that number, order, line and text are
        // compared in one step.
        std::vector<std::string> refused;
        for (const Refusal& r : read.refused) refused.push_back("line " + std::to_string(r.line) + ": " + r.reason);
        EXPECT_EQ(refused, c.refused);
    }
}

// Two DTSTART lines and a SUMMARY libical cannot read are said, not passed over.
TEST(ICalendarRead, TwoStartsAndAnUnreadableSummaryAreSaid) {
    // In UTC the expected start has the digits of the DTSTART that was chosen, so the result shows
    // which of the two was read.
    LocalZone zone("UTC");
    CalendarRead read = readCalendar(
        calendar(event("DTSTART:20260314T093000Z\r\nDTSTART:20260315T093000Z\r\nSUMMARY=broken\r\n")), "t.ics");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].notice.startTime, u"2026-03-14 09:30:00");
    ASSERT_EQ(read.notes.size(), 2u) << ::testing::PrintToString(read.notes);
    EXPECT_EQ(read.notes[0], "line 4: the event has 2 DTSTART lines; the first was read");
    // rfind with position 0 tests whether the note begins with this text. What follows is
    // libical's wording and is not compared.
    EXPECT_EQ(read.notes[1].rfind("line 4: its SUMMARY could not be read (libical: ", 0), 0u) << read.notes[1];
}

TEST(ICalendarRead, FilesThatAreNotWholeCalendarsAreRefused) {
    std::string many;
    for (std::size_t i = 0; i <= kMaxComponents; ++i) many += event("DTSTART:20260314T093000Z\r\n");
    struct Case {
        const char* name;
        // Cutting after 80 bytes ends inside the UID line, 10 bytes after BEGIN:VEVENT. The text
        // with a NUL gives its length of 13, because a std::string made from the literal alone
        // would stop at the NUL. In the UTF-8 case the byte C3 opens a two-byte character and "("
        // cannot complete it.
        std::string text;
        // The beginning of the expected message; the rest of a longer one is not compared.
        std::string message;
    } cases[] = {
        {"not iCalendar", "{\"text8\": \"a JSON notice\"}\n",
         "f.ics is not an iCalendar file: it must begin with BEGIN:VCALENDAR, and line 1 reads \"{\"text8\": \"a "
         "JSON notice\"}\""},
        {"empty", "\r\n", "f.ics is empty: it holds no BEGIN:VCALENDAR"},
        {"cut short", calendar(event("DTSTART:20260314T093000Z\r\n")).substr(0, 80),
         "f.ics is cut short: BEGIN:VEVENT of line 4 has no END:VEVENT"},
        {"END of the wrong component", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         "f.ics line 3: END:VTODO does not close BEGIN:VEVENT of line 2"},
        {"END with parameters", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND;TZID=UTC:20260416T153000\r\n",
         "f.ics line 3: END takes no parameters, only \":\" and a name"},
        {"text after the calendar", calendar("") + "garbage\r\n", "f.ics line 5 follows the end of the calendar"},
        {"invalid UTF-8", calendar(event("DTSTART:20260314T093000Z\r\nSUMMARY:caf\xC3(\r\n")),
         "f.ics is not valid UTF-8 at line 8: iCalendar text is UTF-8"},
        {"a NUL byte", calendar(event(std::string("SUMMARY:a\0b\r\n", 13))),
         "f.ics line 7 holds a NUL byte: it is not iCalendar text"},
        {"a line of 1 MB", calendar(event("DESCRIPTION:" + std::string(1 << 20, 'x') + "\r\n")),
         "f.ics line 7 is longer than 65536 bytes (iCalendar folds its lines at 75)"},
        {"too many events", calendar(many),
         "f.ics holds more than 10000 events and tasks (line 50004 begins one more); split it into smaller files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A try block and not EXPECT_THROW, because the code and the message of the exception are
        // checked too.
        try {
            readCalendar(c.text, "f.ics");
            // Reached when nothing was thrown. The failure is recorded and the loop goes on with
            // the next case.
            ADD_FAILURE() << "read without an error";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), kInputError);
            EXPECT_EQ(std::string(failure.what()).substr(0, c.message.size()), c.message);
        }
    }
}

// SEQUENCE decides first: 2 against 1 wins even though its time is five months older. With equal
// sequences the later modification time decides, down to a second. Equal times, or none on the
// incoming side, give a tie and not a guess.
TEST(ICalendarRevision, SequenceThenLastModifiedDecide) {
    struct Case {
        const char* name;
        // The first revision comes from the file and the second from the store, in the order
        // newerSide takes them. Both use the same UID, so the cases differ in sequence and time
        // alone.
        Revision incoming, stored;
        Newer expected;
    } cases[] = {
        {"higher sequence wins over an older time",
         {"u", 2, "", "2026-01-01 00:00:00"},
         {"u", 1, "", "2026-06-01 00:00:00"},
         Newer::incoming},
        {"lower sequence loses", {"u", 0, "", "2026-06-01 00:00:00"}, {"u", 1, "", ""}, Newer::stored},
        {"later modification",
         {"u", 1, "", "2026-03-02 10:00:01"},
         {"u", 1, "", "2026-03-02 10:00:00"},
         Newer::incoming},
        {"earlier modification",
         {"u", 1, "", "2026-03-01 10:00:00"},
         {"u", 1, "", "2026-03-02 10:00:00"},
         Newer::stored},
        {"same revision", {"u", 1, "", "2026-03-02 10:00:00"}, {"u", 1, "", "2026-03-02 10:00:00"}, Newer::tie},
        {"no time on the incoming side", {"u", 1, "", ""}, {"u", 1, "", "2026-03-02 10:00:00"}, Newer::tie},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newerSide(c.incoming, c.stored), c.expected);
    }
}

}  // namespace
}  // namespace zcli::ics
