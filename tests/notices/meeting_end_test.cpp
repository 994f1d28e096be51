/*
 * Checks how an end time is parsed from text, compared with a clock, and looked up for a stored
 * notice. The parser is tested alone, then its result is handed to the comparison, and then the
 * same table of end times is stored as rows and run through CheckMeetingEnd under a set clock. The
 * database tests share a fixture that clears that clock, and they arm faults to pin down what is
 * returned and logged when a read fails.
 */
#include "notices/meeting_end.h"

#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <string>
#include <vector>

#include "core/columns.h"
#include "support/checks_notices.h"
#include "support/fixture.h"

namespace {

using zandrel::LocalTime;
using zandrel::MeetingTime;

// The fields are unsigned 16-bit, so a negative number in the text is expected in wrapped form: -5
// becomes 65531 and -001 becomes 65535.
struct Fields {
    uint16_t year, month, day, hour, minute, second;
};

TEST(ParseEndTime, ReadsFixedPositionsAsAtoiWould) {
    struct Case {
        const char* name;
        std::u16string text;
        Fields expected;
    };
    // The fields start at offsets 0, 5, 8, 11, 14 and 17. In "2024-3-07 14:30:59" the missing
    // digit moves the rest one place left, so offset 8 holds "7", 11 holds "4:", 14 holds "0:" and
    // 17 holds "9", which gives day 7, hour 4, minute 0 and second 9. A field that is cut off or
    // has no leading number reads as 0.
    const Case cases[] = {
        {"well-formed", u"2024-03-07 14:30:59", {2024, 3, 7, 14, 30, 59}},
        {"empty", u"", {0, 0, 0, 0, 0, 0}},
        {"year only", u"2024", {2024, 0, 0, 0, 0, 0}},
        {"cut inside the day", u"2024-03-0", {2024, 3, 0, 0, 0, 0}},
        {"ends right after the hour", u"2024-03-07 14", {2024, 3, 7, 14, 0, 0}},
        // Every later field takes whatever stands at its fixed position.
        {"one-digit month", u"2024-3-07 14:30:59", {2024, 3, 7, 4, 0, 9}},
        {"leading blanks and signs", u" 202-+3- 4 -5:+6:-7", {202, 3, 4, 65531, 6, 65529}},
        {"blanks and signs without digits", u"1999-  -+  12:+-:  ", {1999, 0, 0, 12, 0, 0}},
        {"negative year", u"-001", {65535, 0, 0, 0, 0, 0}},
        {"letters", u"abcd-ef-gh ij:kl:mn", {0, 0, 0, 0, 0, 0}},
        {"digits before letters", u"20x4-1a-7b 9:", {20, 1, 7, 9, 0, 0}},
        {"non-ASCII separators", u"2024年03月07日", {2024, 3, 7, 0, 0, 0}},
        {"non-ASCII before digits", u"\u00e9024-\u00fc3-\u4e007", {0, 0, 0, 0, 0, 0}},
        {"non-ASCII after a digit", u"2024-1\u00df-2\u00e9", {2024, 1, 2, 0, 0, 0}},
        {"unpaired surrogate", std::u16string(u"2024-") + char16_t(0xD800) + u"5-06", {2024, 0, 6, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingTime t = zandrel::parseEndTime(c.text);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
        // The text carries no weekday or milliseconds, so both must come back as 0 whatever the
        // input.
        EXPECT_EQ(t.dayOfWeek, 0);
        EXPECT_EQ(t.milliseconds, 0);
    }
}

// An end time and a clock, and whether the meeting has ended by it: for the comparison alone
// and for the check of a stored notice, which must agree with it.
struct EndCase {
    const char* name;
    std::u16string end;
    LocalTime now;
    bool ended;
};
// Seconds are ignored and an equal minute counts as ended, so 14:30:59 has ended at 14:30:00.
// Missing parts parse to 0 and sort first: "2025" is month 0 of 2025, which has passed on 1
// January 2025 but not on 31 December 2024. An hour of -1 wraps to 65535, later than 23, so that
// meeting is still open.
const EndCase kEndCases[] = {
    {"same minute, clock at second 0", u"2024-03-07 14:30:59", {2024, 3, 7, 14, 30, 0}, true},
    {"same minute, clock at second 59", u"2024-03-07 14:30:00", {2024, 3, 7, 14, 30, 59}, true},
    {"end one minute ahead", u"2024-03-07 14:31:00", {2024, 3, 7, 14, 30, 59}, false},
    {"end one minute behind", u"2024-03-07 14:29:59", {2024, 3, 7, 14, 30, 0}, true},
    {"yesterday at a later hour", u"2024-03-06 14:30:00", {2024, 3, 7, 10, 0, 0}, true},
    {"days ago at a later hour", u"2024-03-02 23:00:00", {2024, 3, 5, 8, 0, 0}, true},
    {"tomorrow at an earlier hour", u"2024-03-08 08:00:00", {2024, 3, 7, 23, 59, 0}, false},
    {"last month on a later day", u"2024-01-31 23:59:00", {2024, 2, 1, 0, 0, 0}, true},
    {"next month on an earlier day", u"2024-02-01 00:00:00", {2024, 1, 31, 23, 59, 59}, false},
    {"last year in a later month", u"2024-12-31 23:59:00", {2025, 1, 1, 0, 0, 0}, true},
    {"next year in an earlier month", u"2025-01-01 00:00:00", {2024, 12, 31, 23, 59, 59}, false},
    {"empty end time", u"", {2024, 3, 7, 14, 30, 0}, true},
    {"year only, clock in that year", u"2025", {2025, 1, 1, 0, 0, 0}, true},
    {"year only, clock the year before", u"2025", {2024, 12, 31, 23, 59, 59}, false},
    {"negative hour reads as a large one", u"2024-03-07 -1:00:00", {2024, 3, 7, 23, 59, 0}, false},
    {"same minute, any seconds", u"2024-03-07 10:00:59", {2024, 3, 7, 10, 0, 1}, true},
};

TEST(HasEnded, ComparesChronologicallyToTheMinute) {
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zandrel::hasEnded(zandrel::parseEndTime(c.end), c.now), c.ended);
    }
}

class CheckMeetingEndTest : public ztest::DatabaseTest {
protected:
    void TearDown() override {
        // The set clock outlives a single test, so it is cleared here lest later tests run at a
        // pinned time.
        zandrel::testing::setClock(std::nullopt);
        ztest::DatabaseTest::TearDown();
    }
};

TEST_F(CheckMeetingEndTest, ComparesTheStoredEndTimeWithTheClock) {
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = ztest::addNoticeRow({1, c.end});
        zandrel::testing::setClock(c.now);
        EXPECT_EQ(CheckMeetingEnd(id), c.ended ? 1 : 0);
    }
}

TEST_F(CheckMeetingEndTest, MissingOrUnreadableNoticeCountsAsOpen) {
    // An empty end time counts as ended once the row is read, so each 0 below can come only from
    // the row not being read.
    const uint32_t id = ztest::addNoticeRow({1, u""});
    {
        ztest::LogWatch log;
        // Only one row was added, so id + 1 names no notice; that is an ordinary answer and logs
        // nothing.
        EXPECT_EQ(CheckMeetingEnd(id + 1), 0);
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
    }
    ztest::LogWatch log;
    VORLAN_PC_DATABASE::fault::arm(VORLAN_PC_DATABASE::fault::Call::get, 0, 1, 5);
    EXPECT_EQ(CheckMeetingEnd(id), 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"GetNotice get Abend"});
}

TEST_F(CheckMeetingEndTest, DecidesFromTheRowWheneverTheRowWasRead) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    // The end time, 09:00, is before this clock, so a row that was read must give 1 even if its
    // contacts or tasks fail to load; 0 means the row itself was lost.
    zandrel::testing::setClock(LocalTime{2024, 3, 7, 10, 0, 0});
    const uint32_t id = ztest::addNoticeRow({2, u"2024-03-07 09:00:00"});
    ztest::addTaskRow(id, 2, 0);
    struct Case {
        const char* name;
        fault::Call call;
        // In these cases 0 is the notice table, 1 the tasks and 2 the contacts.
        int table;
        int expected;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a contact list fails", fault::Call::get, 2, 1, {"GetContact get Abend"}},
        {"the task list fails", fault::Call::get, 1, 1, {"GetAllTask get Abend"}},
        {"the notice row's get fails", fault::Call::get, 0, 0, {"GetNotice get Abend"}},
        {"a value of the row throws", fault::Call::readValue, 0, 0, {"GetNotice Abend"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fault of the case before, so that only this case's fault can fire.
        fault::reset();
        fault::arm(c.call, c.table, 1, 5);
        ztest::LogWatch log;
        EXPECT_EQ(CheckMeetingEnd(id), c.expected);
        EXPECT_EQ(log.messages(), c.messages);
    }
}

TEST_F(CheckMeetingEndTest, EveryCallReloadsTheNoticeCache) {
    zandrel::testing::setClock(LocalTime{2024, 3, 7, 10, 0, 0});
    const uint32_t id = ztest::addNoticeRow({2, u"2024-03-07 09:00:00"});
    ztest::addTaskRow(id, 2, 0);
    // Points at the notice the library keeps, not at a copy: the checks below see it refilled
    // without asking for it again.
    stNotice* pruned = nullptr;
    ASSERT_EQ(GetNoticeEdit(id, &pruned), 0);
    ASSERT_TRUE(pruned->vNotice.empty());
    ASSERT_TRUE(pruned->vTask.empty());

    EXPECT_EQ(CheckMeetingEnd(id), 1);
    EXPECT_EQ(pruned->vNotice.size(), 1u);
    EXPECT_EQ(pruned->vTask.size(), 1u);

    // The end time is read afresh from the database on each call.
    ASSERT_EQ(SetFieldVaulesString(zandrel::kNoticeTable, zandrel::columnNumber(zandrel::NoticeColumn::endTime),
                                   zandrel::kRowIdColumn, static_cast<int>(id), u"2024-03-07 11:00:00"),
              1);
    // The clock still stands at 10:00, so moving the end from 09:00 to 11:00 turns the answer from
    // 1 to 0.
    EXPECT_EQ(CheckMeetingEnd(id), 0);
    EXPECT_EQ(pruned->endTime, u"2024-03-07 11:00:00");
}

}  // namespace
