// The maintenance check of rows whose notice or task is gone, and their removal.
#include <tessik/maintenance.h>

#include "support/fixture.h"
#include "support/rows.h"

namespace {

using namespace VORLAN_PC_DATABASE;
using ztest::CellValue;

class RowCheck : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        stNotice notice;
        notice.text8 = u"kept";
        ASSERT_EQ(AddNewNotice(&notice), 1);
        notice_ = notice.noticeId;
        stTask task;
        task.text1 = u"a task";
        ASSERT_EQ(AddNewTask(&notice_, &task), 1);
        task_ = task.taskId;
    }

    uint32_t add(int table, const std::vector<std::pair<uint32_t, CellValue>>& cells) {
        return ztest::addRow(*bank()->table(table), cells);
    }

    uint32_t notice_ = 0, task_ = 0;
};

TEST_F(RowCheck, EveryRowWhoseNoticeOrTaskIsGoneIsFoundAndRemoved) {
    const uint32_t goneNotice = 90, goneTask = 91;
    struct Case {
        const char* table;
        int number;
        std::vector<std::pair<uint32_t, CellValue>> cells;
        std::string why;
    };
    const Case cases[] = {
        {"tasks", 1, {{2, goneNotice}}, "notice 90 no longer exists"},
        {"contacts", 2, {{2, goneNotice}, {3, goneNotice}, {5, 0u}}, "notice 90 no longer exists"},
        {"contacts", 2, {{2, notice_}, {3, goneTask}, {5, 7u}}, "task 91 of notice 1 no longer exists"},
        {"accessories", 3, {{1, notice_}, {2, goneTask}, {3, 2u}}, "task 91 of notice 1 no longer exists"},
        {"calendar", 4, {{1, goneNotice}}, "notice 90 no longer exists"},
        {"task_calendar", 5, {{1, goneTask}, {2, notice_}}, "task 91 of notice 1 no longer exists"},
    };
    // Rows that are sound: a contact of the notice and of its task, the store's mark (notice 0).
    add(2, {{2, notice_}, {3, task_}, {5, 8u}});
    add(4, {{1, 0u}});
    add(5, {{1, task_}, {2, notice_}, {3, std::u16string(u"uid")}});
    maintenance::RowReport sound;
    ASSERT_EQ(maintenance::checkRows(bank(), sound), 0);
    EXPECT_TRUE(sound.orphans.empty()) << sound.orphans.front().table << " " << sound.orphans.front().why;
    EXPECT_EQ(sound.rows, (std::vector<std::pair<std::string, uint64_t>>{
                              {"notices", 1}, {"tasks", 1}, {"contacts", 1}, {"accessories", 0}}));

    std::vector<uint32_t> ids;
    for (const Case& c : cases) ids.push_back(add(c.number, c.cells));
    maintenance::RowReport found;
    ASSERT_EQ(maintenance::checkRows(bank(), found), 0);
    ASSERT_EQ(found.orphans.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].table);
        const maintenance::OrphanRow& orphan = found.orphans[i];
        EXPECT_EQ(orphan.table, cases[i].table);
        EXPECT_EQ(orphan.rowId, ids[i]);
        EXPECT_EQ(orphan.why, cases[i].why);
    }

    EXPECT_EQ(maintenance::removeOrphans(bank(), found.orphans), code(Result::misuse)) << "only in a transaction";
    ASSERT_EQ(maintenance::beginWriting(bank()), 0);
    ASSERT_EQ(maintenance::removeOrphans(bank(), found.orphans), 0);
    ASSERT_EQ(bank()->commit(), 0);
    maintenance::RowReport after;
    ASSERT_EQ(maintenance::checkRows(bank(), after), 0);
    EXPECT_TRUE(after.orphans.empty());
    EXPECT_EQ(after.rows, sound.rows);
}

}  // namespace
