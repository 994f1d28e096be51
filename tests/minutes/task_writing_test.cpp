/*
 * Runs AddNewTask and UpdateTask on a database that holds one notice and compares the stored rows
 * with the stTask that went in. A task spans three tables: its own row in table 1, contacts in
 * table 2 and accessories in table 3, the last two tied to it by owner id. Child rows are
 * flattened to sorted strings for the comparison. Failure tests arm a fault on a numbered call to
 * a table, then expect given log messages and an unchanged database.
 */
#include "minutes/task_writing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/rows.h"
#include "support/writing_rows.h"

namespace {

using namespace ztest::writing;
namespace fault = VORLAN_PC_DATABASE::fault;
using Messages = std::vector<std::string>;

using C = zandrel::ContactColumn;
using A = zandrel::AccessoryColumn;
using zandrel::TaskColumn;

// Each UTF-16 unit is cut to one char, so the comparisons only hold for ASCII sample texts.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "notice/role/value1/userName" of the task's contact rows and "notice/kind/text5/text7/value6"
// of its accessory rows, sorted.
std::vector<std::string> childRowsOf(uint32_t taskId) {
    std::vector<std::string> out;
    for (const Row& r : tableRows(C::ownerId, taskId))
        out.push_back(at(r, C::noticeId) + "/" + at(r, C::role) + "/" + at(r, C::value1) + "/" + at(r, C::userName));
    for (const Row& r : tableRows(A::ownerId, taskId))
        out.push_back(at(r, A::noticeId) + "/" + at(r, A::kind) + "/" + at(r, A::text5) + "/" + at(r, A::text7) + "/" +
                      at(r, A::value6));
    std::sort(out.begin(), out.end());
    return out;
}

// Builds what childRowsOf should return for the task, so the two formats have to change together.
// The list a contact sits in gives its role, and accessories are expected with kind 2. For notice
// 1, a role 7 contact with value1 5 and userName "ann" becomes "1/7/5/ann".
std::vector<std::string> expectedChildRows(const stTask& task, uint32_t noticeId) {
    const std::string notice = std::to_string(noticeId);
    std::vector<std::string> out;
    for (const stContact& c : task.role7Contacts)
        out.push_back(notice + "/7/" + std::to_string(c.value1) + "/" + narrow(c.userName));
    for (const stContact& c : task.role8Contacts)
        out.push_back(notice + "/8/" + std::to_string(c.value1) + "/" + narrow(c.userName));
    for (const stAccessory& a : task.accessories)
        out.push_back(notice + "/2/" + narrow(a.text5) + "/" + narrow(a.text7) + "/" + std::to_string(a.value6));
    std::sort(out.begin(), out.end());
    return out;
}

class TaskWritingTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        notice_ = ztest::addRow<ztest::NoticeColumn>({{ztest::NoticeColumn::text8, u"weekly"}});
        ASSERT_NE(notice_, 0u);
    }

    // Takes the task by value, so the new id lands in the copy and the caller's task stays as it
    // was. EXPECT is needed because gtest's ASSERT macros only work in functions returning void.
    uint32_t add(stTask task) {
        EXPECT_EQ(AddNewTask(&notice_, &task), 1);
        return task.taskId;
    }

    uint32_t notice_ = 0;
};

TEST_F(TaskWritingTest, AddNewTaskStoresEveryColumnAndChildList) {
    stTask task = sampleTask(3);
    task.noticeId = notice_ + 100;  // not consulted: the argument names the notice
    // A preset id must neither be used for the row nor survive a successful add, which overwrites
    // it.
    task.taskId = 4242;
    ASSERT_EQ(AddNewTask(&notice_, &task), 1);
    ASSERT_NE(task.taskId, 4242u);
    // Reading the whole of table 1 also shows that exactly one row was added. The seed 3 given to
    // sampleTask is visible in "43", "text5@3" and "13".
    EXPECT_EQ(tableRows(1), (Rows{{std::to_string(task.taskId), "task 3", std::to_string(notice_), "1", "43", "text5@3",
                                   "text6@3", "text7@3", "text8@3", "text9@3", "13"}}));
    EXPECT_EQ(childRowsOf(task.taskId), expectedChildRows(task, notice_));
}

TEST_F(TaskWritingTest, AddNewTaskWithEmptyListsStoresTheRowOnly) {
    stTask task;
    ASSERT_EQ(AddNewTask(&notice_, &task), 1);
    ASSERT_NE(task.taskId, 0u);
    EXPECT_EQ(tableRows(TaskColumn::taskId, task.taskId).size(), 1u);
    EXPECT_TRUE(tableRows(2).empty());
    EXPECT_TRUE(tableRows(3).empty());
}

// sampleTask has two role 7 contacts, one role 8 contact and one accessory.
TEST_F(TaskWritingTest, FailedAddNewTaskLeavesTheDatabaseAsItWas) {
    // A fault names the call, the table and which such call fails. Role 7 contacts are added
    // first, so add 2 on table 2 is the second of them and add 3 is the role 8 contact. Failures
    // up to the task row log only "AddNewTask add Abend"; a child failure logs its own message and
    // then "AddNewTask Abend"; a failed commit logs just the latter.
    const struct {
        const char* name;
        std::vector<Fault> faults;
        Messages messages;
    } cases[] = {
        {"task row add fails", {{fault::Call::add, 1, 1}}, {"AddNewTask add Abend"}},
        {"add hands back no id", {{fault::Call::sequence, 1, 1}}, {"AddNewTask add Abend"}},
        {"notice cannot be read", {{fault::Call::get, 0, 1}}, {"AddNewTask add Abend"}},
        {"second role 7 contact", {{fault::Call::add, 2, 2}}, {"AddContactEx add Abend", "AddNewTask Abend"}},
        {"role 8 contact", {{fault::Call::add, 2, 3}}, {"AddContactEx add Abend", "AddNewTask Abend"}},
        {"accessory", {{fault::Call::add, 3, 1}}, {"AddAccessoryEx add Abend", "AddNewTask Abend"}},
        {"commit", {{fault::Call::commit, -1, 1}}, {"AddNewTask Abend"}},
    };
    add(sampleTask(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stTask task = sampleTask(2);
        task.taskId = 4242;
        expectFailureLeavesTables(c.faults, c.messages, [&] { EXPECT_EQ(AddNewTask(&notice_, &task), 0); });
        // The rolled-back row's id goes to the next add, which a later UpdateTask with the id
        // handed back would rewrite.
        EXPECT_EQ(task.taskId, 4242u) << "only a committed add hands back an id";
    }
}

// SetUp adds a single notice, so notice_ + 1 matches no row. This ends like an unreadable notice,
// with the same message.
TEST_F(TaskWritingTest, AddNewTaskRefusesANoticeThatDoesNotExist) {
    add(sampleTask(1));
    const uint32_t missing = notice_ + 1;
    stTask task = sampleTask(2);
    expectFailureLeavesTables({}, {"AddNewTask add Abend"}, [&] { EXPECT_EQ(AddNewTask(&missing, &task), 0); });
    EXPECT_EQ(task.taskId, 0u);
}

TEST_F(TaskWritingTest, UpdateTaskRewritesColumnsFiveToTenAndTheChildRows) {
    const uint32_t id = add(sampleTask(1));
    const uint32_t other = add(sampleTask(5));
    const Rows otherRow = tableRows(TaskColumn::taskId, other);
    const std::vector<std::string> otherChildren = childRowsOf(other);

    stTask changed = sampleTask(2);
    // One role 7 contact remains where the stored task has two, so the old rows must go, not just
    // be added to.
    changed.role7Contacts.pop_front();
    // Both ids are decoys: UpdateTask has to go by its arguments. If it used changed.taskId, the
    // other task would be rewritten and the last two checks would fail.
    changed.taskId = other;
    changed.noticeId = notice_ + 1;
    ztest::LogWatch log;
    UpdateTask(&changed, id, notice_);
    EXPECT_TRUE(log.messages().empty());
    // text1, the notice id, state and value4 stay as the task was added.
    EXPECT_EQ(tableRows(TaskColumn::taskId, id),
              (Rows{{std::to_string(id), "task 1", std::to_string(notice_), "2", "41", "text5@2", "text6@2", "text7@2",
                     "text8@2", "text9@2", "12"}}));
    EXPECT_EQ(childRowsOf(id), expectedChildRows(changed, notice_));
    EXPECT_EQ(tableRows(TaskColumn::taskId, other), otherRow);
    EXPECT_EQ(childRowsOf(other), otherChildren);
}

// The old child rows have to be erased even when nothing takes their place, but only those owned
// by this task, and the task row itself stays.
TEST_F(TaskWritingTest, UpdateTaskWithEmptyListsRemovesTheChildRows) {
    const uint32_t id = add(sampleTask(1));
    const uint32_t other = add(sampleTask(5));
    const std::vector<std::string> otherChildren = childRowsOf(other);
    stTask empty = sampleTask(1);
    empty.role7Contacts.clear();
    empty.role8Contacts.clear();
    empty.accessories.clear();
    UpdateTask(&empty, id, notice_);
    EXPECT_TRUE(childRowsOf(id).empty());
    EXPECT_EQ(childRowsOf(other), otherChildren);
    EXPECT_EQ(tableRows(TaskColumn::taskId, id).size(), 1u);
}

TEST_F(TaskWritingTest, FailedUpdateTaskLeavesTheDatabaseAsItWas) {
    struct Calls {
        int contactErases, accessoryErases, contactAdds, accessoryAdds;
        bool operator==(const Calls&) const = default;
    };
    // sampleTask(2) brings two role 7 contacts, one role 8 contact and one accessory.
    const Calls allSix{2, 1, 3, 1};
    // When the row update fails, no child call follows. Otherwise three erases and three list adds
    // run even if one fails, though a failed add ends its own list: with the first role 7 add
    // failing, the second role 7 contact is not tried but the role 8 one is, hence 2 contact adds
    // instead of 3. A failure in a child step still undoes the row update.
    const struct {
        const char* name;
        std::vector<Fault> faults;
        Messages messages;
        Calls calls;
        bool missingId = false;
    } cases[] = {
        {"row update fails", {{fault::Call::update, 1, 1}}, {"UpdateTask update Abend"}, {0, 0, 0, 0}},
        {"no such task", {}, {"UpdateTask update Abend"}, {0, 0, 0, 0}, true},
        {"role 7 erase", {{fault::Call::erase, 2, 1}}, {"AddContactEx erase Abend"}, allSix},
        {"role 8 erase", {{fault::Call::erase, 2, 2}}, {"AddContactEx erase Abend"}, allSix},
        {"accessory erase", {{fault::Call::erase, 3, 1}}, {" DeleteAccessoryExerase Abend"}, allSix},
        {"first role 7 add", {{fault::Call::add, 2, 1}}, {"AddContactEx add Abend"}, {2, 1, 2, 1}},
        {"role 8 add", {{fault::Call::add, 2, 3}}, {"AddContactEx add Abend"}, allSix},
        {"accessory add", {{fault::Call::add, 3, 1}}, {"AddAccessoryEx add Abend"}, allSix},
        {"role 7 erase and accessory add",
         {{fault::Call::erase, 2, 1}, {fault::Call::add, 3, 1}},
         {"AddContactEx erase Abend", "AddAccessoryEx add Abend"},
         allSix},
        {"commit", {{fault::Call::commit, -1, 1}}, {"UpdateTask update Abend"}, allSix},
    };
    const uint32_t id = add(sampleTask(1));
    add(sampleTask(5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const stTask changed = sampleTask(2);
        expectFailureLeavesTables(c.faults, c.messages,
                                  [&] { UpdateTask(&changed, c.missingId ? 9999 : id, notice_); });
        // The six child calls are all made whatever the earlier ones returned.
        const Calls made{fault::count(fault::Call::erase, 2), fault::count(fault::Call::erase, 3),
                         fault::count(fault::Call::add, 2), fault::count(fault::Call::add, 3)};
        // The two adds before the loop stored contacts as well, yet the first case expects 0, so
        // the counts start over inside expectFailureLeavesTables and outlast its return.
        EXPECT_TRUE(made == c.calls) << made.contactErases << " " << made.accessoryErases << " " << made.contactAdds
                                     << " " << made.accessoryAdds;
    }
}

// Leaves out taskId and noticeId, which the test checks on their own. Unlike childRowsOf it does
// not sort, so the lists must also read back in the order they were written.
std::vector<std::string> listed(const stTask& t) {
    std::vector<std::string> out{narrow(t.text1), std::to_string(t.state), std::to_string(t.value4),
                                 std::to_string(t.byte10)};
    for (const std::u16string& text : t.texts) out.push_back(narrow(text));
    for (const stContact& c : t.role7Contacts)
        out.push_back("7/" + std::to_string(c.value1) + "/" + narrow(c.userName));
    for (const stContact& c : t.role8Contacts)
        out.push_back("8/" + std::to_string(c.value1) + "/" + narrow(c.userName));
    for (const stAccessory& a : t.accessories)
        out.push_back(narrow(a.text5) + "/" + narrow(a.text7) + "/" + std::to_string(a.value6));
    return out;
}

TEST_F(TaskWritingTest, WrittenTasksReadBackWhole) {
    stTask task = sampleTask(3);
    ASSERT_EQ(AddNewTask(&notice_, &task), 1);
    stTask read;
    ASSERT_EQ(GetTask(&task.taskId, &notice_, &read), 1);
    EXPECT_EQ(read.taskId, task.taskId);
    EXPECT_EQ(read.noticeId, notice_);
    EXPECT_EQ(listed(read), listed(task));

    stTask changed = sampleTask(4);
    changed.role8Contacts.clear();
    UpdateTask(&changed, task.taskId, notice_);
    stTask reread;
    ASSERT_EQ(GetTask(&task.taskId, &notice_, &reread), 1);
    // text1, state and value4 stay as added.
    changed.text1 = task.text1;
    changed.state = task.state;
    changed.value4 = task.value4;
    EXPECT_EQ(listed(reread), listed(changed));
    EXPECT_EQ(reread.noticeId, notice_);
}

// The arguments beside each null are valid, so the null alone causes the failure, which is logged
// like a failed row write.
TEST_F(TaskWritingTest, NullArgumentsFailWithoutTouchingTheDatabase) {
    stTask task = sampleTask(1);
    const uint32_t id = add(task);
    expectFailureLeavesTables({}, {"AddNewTask add Abend", "AddNewTask add Abend"}, [&] {
        EXPECT_EQ(AddNewTask(nullptr, &task), 0);
        EXPECT_EQ(AddNewTask(&notice_, nullptr), 0);
    });
    expectFailureLeavesTables({}, {"UpdateTask update Abend"}, [&] { UpdateTask(nullptr, id, notice_); });
}

TEST_F(TaskWritingTest, WithoutAnOpenDataBankBothWritersFail) {
    stTask task = sampleTask(1);
    ASSERT_EQ(CloseDB(), 0);
    ztest::LogWatch log;
    EXPECT_EQ(AddNewTask(&notice_, &task), 0);
    UpdateTask(&task, 1, notice_);
    EXPECT_EQ(log.messages(), (Messages{"AddNewTask add Abend", "UpdateTask update Abend"}));
    ASSERT_EQ(OpenDB(), 0);
}

}  // namespace
