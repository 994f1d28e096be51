// The calendar table the store keeps beside the host's four: its rows go with their notice
// whoever deletes it, copies and digests carry them, an earlier layout gains it empty, and the
// library's table exports do not reach it.
#include <tessik/maintenance.h>

#include <filesystem>

#include "support/fixture.h"
#include "support/rows.h"
#include "tessik/testing/test_support.h"

namespace {

using namespace VORLAN_PC_DATABASE;

constexpr int kCalendar = 4;
constexpr uint32_t kCalendarNotice = 1, kCalendarUid = 2;

class CalendarTable : public ztest::DatabaseTest {
protected:
    uint32_t addNotice(const std::u16string& title) {
        stNotice notice;
        notice.text8 = title;
        EXPECT_EQ(AddNewNotice(&notice), 1);
        return notice.noticeId;
    }

    void addCalendarRow(uint32_t notice, const std::u16string& uid) {
        std::vector<stFieldData> fields{{kCalendarNotice, 5, &notice}, {kCalendarUid, 8, uid.c_str()}};
        std::vector<stSequenceData> sequences;
        ASSERT_EQ(bank()->table(kCalendar)->add(fields, sequences), 0);
    }

    // The notices that have calendar rows, in row order.
    std::vector<uint32_t> calendarNotices() {
        std::vector<uint32_t> notices;
        CTessikRecordSet rows;
        stFilter all{nullptr, 0};
        int got = bank()->table(kCalendar)->get({kCalendarNotice}, all, rows);
        EXPECT_TRUE(got == 0 || got == 100) << got;
        if (got != 0) return notices;
        int moved = 0;
        do {
            uint32_t notice = 0;
            rows.GetValue(bank()->table(kCalendar)->getField(kCalendarNotice).name, &notice, 4);
            notices.push_back(notice);
            moved = rows.MoveNext();
        } while (moved == 0 || moved == 1);
        return notices;
    }
};

// Whoever deletes a notice, its calendar row goes in the same statement, and only its own.
TEST_F(CalendarTable, ARowGoesWithItsNoticeWhoeverDeletesIt) {
    struct Case {
        const char* name;
        void (*remove)(CDatabank& bank, uint32_t notice);
    };
    const Case cases[] = {
        {"the host's DeleteNotice", [](CDatabank&, uint32_t notice) { EXPECT_EQ(DeleteNotice(notice), 1); }},
        {"an erase of the notice row",
         [](CDatabank& bank, uint32_t notice) {
             std::vector<stGroup> one{{{{0, 0, &notice, 5, 0}}, 0}};
             EXPECT_EQ(bank.table(0)->erase({&one, 0}), 0);
         }},
        {"an erase of every notice in a transaction",
         [](CDatabank& bank, uint32_t) {
             ASSERT_EQ(bank.begin(), 0);
             EXPECT_EQ(bank.table(0)->erase({nullptr, 0}), 0);
             ASSERT_EQ(bank.commit(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bank()->table(kCalendar)->erase({nullptr, 0}), 0);
        ASSERT_EQ(bank()->table(0)->erase({nullptr, 0}), 0);
        uint32_t kept = addNotice(u"kept"), gone = addNotice(u"gone");
        addCalendarRow(kept, u"kept@x");
        addCalendarRow(gone, u"gone@x");
        addCalendarRow(0, u"");  // a row of no notice: the store's own mark
        c.remove(*bank(), gone);
        std::vector<uint32_t> left = calendarNotices();
        if (std::string(c.name).find("every") != std::string::npos)
            EXPECT_EQ(left, std::vector<uint32_t>{0});
        else
            EXPECT_EQ(left, (std::vector<uint32_t>{kept, 0}));
    }
}

// A task's UID row goes with the task, whether the task alone is erased or its notice deleted.
TEST_F(CalendarTable, ATaskUidGoesWithItsTask) {
    uint32_t notice = addNotice(u"with tasks");
    std::vector<uint32_t> tasks;
    for (const char16_t* title : {u"first", u"second"}) {
        stTask task;
        task.text1 = title;
        ASSERT_EQ(AddNewTask(&notice, &task), 1);
        tasks.push_back(task.taskId);
        std::u16string uid = std::u16string(title) + u"@x";
        std::vector<stFieldData> fields{{1, 5, &tasks.back()}, {2, 5, &notice}, {3, 8, uid.c_str()}};
        std::vector<stSequenceData> sequences;
        ASSERT_EQ(bank()->table(5)->add(fields, sequences), 0);
    }
    auto uids = [&] {
        std::vector<std::string> left;
        for (const auto& row : ztest::readCells(*bank()->table(5), {1})) left.push_back(row[0]);
        return left;
    };
    std::vector<stGroup> first{{{{0, 0, &tasks[0], 5, 1}}, 0}};
    ASSERT_EQ(bank()->table(1)->erase({&first, 0}), 0);
    EXPECT_EQ(uids(), std::vector<std::string>{std::to_string(tasks[1])});
    EXPECT_EQ(DeleteNotice(notice), 1);
    EXPECT_EQ(uids(), std::vector<std::string>{});
}

TEST_F(CalendarTable, TheLibrarysTableExportsDoNotReachIt) {
    uint32_t notice = addNotice(u"n");
    addCalendarRow(notice, u"uid@x");
    std::u16string value = u"unchanged";
    GetFieldVaulesString(kCalendar, kCalendarUid, 1, static_cast<int>(notice), &value);
    EXPECT_EQ(value, u"unchanged");
    EXPECT_EQ(SetFieldVaulesString(kCalendar, kCalendarUid, 1, static_cast<int>(notice), u"changed"), 0);
    EXPECT_EQ(GetFieldVaulesByString(kCalendar, kCalendarNotice, 2, u"uid@x"), 0);
}

// Digest, copy and backup count and carry the rows; a bank laid out before the table gains it
// empty at its next open, the host's rows kept, and deletes cascade there too.
TEST_F(CalendarTable, CopiesCarryItAndAnEarlierLayoutGainsIt) {
    uint32_t notice = addNotice(u"with a calendar row");
    addCalendarRow(notice, u"uid@x");
    maintenance::BankDigest digest;
    ASSERT_EQ(maintenance::digest(bank(), digest), 0);
    EXPECT_EQ(digest.rows[0], 1u);
    EXPECT_EQ(digest.rows[kCalendar], 1u);

    std::string copy = dataDir() + "/../calendar-copy.db";
    std::filesystem::remove(copy);
    ASSERT_EQ(maintenance::backup(bank(), copy), 0);
    ASSERT_EQ(bank()->table(kCalendar)->erase({nullptr, 0}), 0);
    if (!ztest::onServer()) {
        std::vector<std::string> problems;
        std::string old = dataDir() + "/../calendar-old.db";
        std::filesystem::remove(old);
        ASSERT_EQ(maintenance::restore(bank(), copy, old, problems), 0) << (problems.empty() ? "" : problems[0]);
        maintenance::BankDigest restored;
        ASSERT_EQ(maintenance::digest(bank(), restored), 0);
        EXPECT_EQ(restored, digest);
    }

    ASSERT_EQ(tessik_detail::test::layOutVersion2(bank()), 0);
    reopen();
    EXPECT_EQ(calendarNotices(), std::vector<uint32_t>{});
    maintenance::BankDigest upgraded;
    ASSERT_EQ(maintenance::digest(bank(), upgraded), 0);
    EXPECT_EQ(upgraded.rows[0], 1u);
    addCalendarRow(notice, u"again@x");
    EXPECT_EQ(DeleteNotice(notice), 1);
    EXPECT_EQ(calendarNotices(), std::vector<uint32_t>{});
    std::vector<std::string> problems;
    ASSERT_EQ(maintenance::integrityCheck(bank(), problems), 0);
    EXPECT_TRUE(problems.empty()) << problems[0];
}

}  // namespace

namespace {

constexpr int kTaskCalendar = 5;
constexpr uint32_t kTaskUid = 3, kTaskDue = 4, kTaskCompleted = 5, kTaskPriority = 6, kTaskProperties = 7;

// A task's due and completion times, priority and properties came with layout 4: a bank of an
// earlier layout gains them at its next open, empty in the rows it kept; afterwards they are
// written, read, digested and carried like every other column.
TEST_F(CalendarTable, AnEarlierTaskCalendarGainsTheTasksTimes) {
    struct Case {
        const char* name;
        int (*layOut)(CDatabank* bank);
        bool keepsRows;  // layout 3 had the table, layout 2 none
    };
    const Case cases[] = {
        {"from layout 3", tessik_detail::test::layOutVersion3, true},
        {"from layout 2", tessik_detail::test::layOutVersion2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t notice = addNotice(u"with a task");
        stTask task;
        task.text1 = u"to do";
        ASSERT_EQ(AddNewTask(&notice, &task), 1);
        std::u16string uid = u"todo@x";
        std::vector<stFieldData> fields{{1, 5, &task.taskId}, {2, 5, &notice}, {kTaskUid, 8, uid.c_str()}};
        std::vector<stSequenceData> sequences;
        ASSERT_EQ(bank()->table(kTaskCalendar)->add(fields, sequences), 0);

        ASSERT_EQ(c.layOut(bank()), 0);
        reopen();
        const std::vector<uint32_t> all{kTaskUid, kTaskDue, kTaskCompleted, kTaskPriority, kTaskProperties};
        using Cells = std::vector<ztest::Cells>;
        const Cells kept = c.keepsRows ? Cells{{"todo@x", "", "", "0", ""}} : Cells{};
        EXPECT_EQ(ztest::readCells(*bank()->table(kTaskCalendar), all), kept);
        if (!c.keepsRows) {
            ASSERT_EQ(bank()->table(kTaskCalendar)->add(fields, sequences), 0);
        }

        std::u16string due = u"2027-03-28 09:00:00", completed = u"2027-03-27 18:30:00Z",
                       properties = u"X-OTHER:kept\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n";
        uint32_t priority = 3;
        std::vector<stFieldData> later{{kTaskDue, 8, due.c_str()},
                                       {kTaskCompleted, 8, completed.c_str()},
                                       {kTaskPriority, 5, &priority},
                                       {kTaskProperties, 8, properties.c_str()}};
        ASSERT_EQ(bank()->table(kTaskCalendar)->update({nullptr, 0}, later), 0);
        const Cells written{{"todo@x", "2027-03-28 09:00:00", "2027-03-27 18:30:00Z", "3",
                             "X-OTHER:kept\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"}};
        EXPECT_EQ(ztest::readCells(*bank()->table(kTaskCalendar), all), written);

        // The digest sees a change in a new column; a backup and its restore carry them.
        maintenance::BankDigest before, changed;
        ASSERT_EQ(maintenance::digest(bank(), before), 0);
        std::u16string later2 = u"2027-03-29 09:00:00";
        std::vector<stFieldData> moved{{kTaskDue, 8, later2.c_str()}};
        ASSERT_EQ(bank()->table(kTaskCalendar)->update({nullptr, 0}, moved), 0);
        ASSERT_EQ(maintenance::digest(bank(), changed), 0);
        EXPECT_NE(changed.hash, before.hash);
        std::vector<stFieldData> back{{kTaskDue, 8, due.c_str()}};
        ASSERT_EQ(bank()->table(kTaskCalendar)->update({nullptr, 0}, back), 0);
        if (!ztest::onServer()) {
            std::string copy = dataDir() + "/../task-calendar-copy.db", old = dataDir() + "/../task-calendar-old.db";
            std::filesystem::remove(copy);
            std::filesystem::remove(old);
            ASSERT_EQ(maintenance::backup(bank(), copy), 0);
            ASSERT_EQ(bank()->table(kTaskCalendar)->erase({nullptr, 0}), 0);
            std::vector<std::string> problems;
            ASSERT_EQ(maintenance::restore(bank(), copy, old, problems), 0) << (problems.empty() ? "" : problems[0]);
            EXPECT_EQ(ztest::readCells(*bank()->table(kTaskCalendar), all), written);
        }
        std::vector<std::string> problems;
        ASSERT_EQ(maintenance::integrityCheck(bank(), problems), 0);
        EXPECT_TRUE(problems.empty()) << problems[0];
        EXPECT_EQ(DeleteNotice(notice), 1);
        EXPECT_EQ(ztest::readCells(*bank()->table(kTaskCalendar), all), Cells{});
    }
}

}  // namespace
