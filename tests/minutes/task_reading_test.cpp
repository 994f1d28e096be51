/*
 * Checks the ways of reading a task with its contacts and accessories: GetTask into a caller's
 * record, GetvTask onto a vector, GetTaskEx into a shared cached record, and getAllTask for up to
 * thirty tasks of a notice. A read takes the task row from table 1, then role 7 contacts, role 8
 * contacts and accessories, and stops at the first failure. Result 1 means that nothing failed,
 * not that a task was found. The tests also fix what a record keeps after a failed, repeated or
 * empty read, since the readers differ in this.
 */
#include "minutes/task_reading.h"

#include <functional>

#include "records/contact_storage.h"
#include "support/row_tests.h"

namespace {

using namespace ztest::row_tests;

std::vector<std::string> userNames(const std::list<stContact>& contacts) {
    std::vector<std::string> out;
    for (const stContact& c : contacts) out.push_back(utf8(c.userName));
    return out;
}

std::vector<uint32_t> taskIds(const std::vector<stTask>& tasks) {
    std::vector<uint32_t> out;
    for (const stTask& t : tasks) out.push_back(t.taskId);
    return out;
}

// Notice 5 with task `task` whose every column is set, two role 7 contacts, one role 8 contact
// and one accessory; beside it rows of the same notice that the task must not pick up.
class TaskReadingTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        // The value 70000 does not fit into 16 bits; a reader that used a narrower type would
        // return 4464.
        uint32_t state = 2, value4 = 70000;
        uint8_t byte10 = 9;
        task = ztest::addRow<ztest::TaskColumn>({{ztest::TaskColumn::text1, u"Draft the budget"},
                                                 {ztest::TaskColumn::noticeId, notice},
                                                 {ztest::TaskColumn::state, state},
                                                 {ztest::TaskColumn::value4, value4},
                                                 {ztest::TaskColumn::text5, u"预算"},
                                                 {ztest::TaskColumn::text6, u"text b"},
                                                 {ztest::TaskColumn::text7, u"text c"},
                                                 {ztest::TaskColumn::text8, u"text d"},
                                                 {ztest::TaskColumn::text9, u"text e"},
                                                 {ztest::TaskColumn::byte10, byte10}});
        otherTask = ztest::addTaskRow(6, u"another notice's task");
        ztest::addContactRow(notice, task, kTaskRole7, 1, u"li.na");
        ztest::addContactRow(notice, task, kTaskRole7, 2, u"wang.wei");
        ztest::addContactRow(notice, task, kTaskRole8, 3, u"zhao.min");
        ztest::addAccessoryRow(notice, task, kTaskAccessory, u"budget.xlsx", 4);
        // Each of these three rows misses in one point: the first has role 7 but the notice as
        // owner, the second has the right owner but the summary role, and the third has the right
        // owner but the summary kind.
        ztest::addContactRow(notice, notice, kTaskRole7, 5, u"owned by the notice");
        ztest::addContactRow(notice, task, kSummaryRole, 6, u"summary role");
        ztest::addAccessoryRow(notice, task, kSummaryAccessory, u"summary kind", 7);
        rowsBefore = {
            ztest::dumpTable({ztest::TaskColumn::taskId, ztest::TaskColumn::text1, ztest::TaskColumn::noticeId}),
            ztest::contactRows(), ztest::accessoryRows()};
    }

    // Has to dump the same columns as rowsBefore in SetUp, because the failure test compares the
    // two for equality.
    std::vector<std::vector<std::string>> rows() const {
        return {ztest::dumpTable({ztest::TaskColumn::taskId, ztest::TaskColumn::text1, ztest::TaskColumn::noticeId}),
                ztest::contactRows(), ztest::accessoryRows()};
    }

    uint32_t notice = 5;
    uint32_t task = 0;
    uint32_t otherTask = 0;
    std::vector<std::vector<std::string>> rowsBefore;
};

TEST_F(TaskReadingTest, ReadsEveryColumnAndTheChildRowsOfItsOwner) {
    stTask out;
    // This field has no column behind it, so the read must leave the caller's value alone.
    out.extraText1 = u"not a column";
    ASSERT_EQ(GetTask(&task, &notice, &out), 1);

    EXPECT_EQ(out.taskId, task);
    EXPECT_EQ(out.noticeId, notice);
    EXPECT_EQ(utf8(out.text1), "Draft the budget");
    EXPECT_EQ(out.state, 2u);
    EXPECT_EQ(out.value4, 70000u);
    // The array follows the columns in order: texts[0] is text5 and texts[4] is text9.
    EXPECT_THAT(std::vector<std::u16string>(std::begin(out.texts), std::end(out.texts)),
                ElementsAre(u"预算", u"text b", u"text c", u"text d", u"text e"));
    EXPECT_EQ(out.byte10, 9);
    EXPECT_EQ(out.extraText1, u"not a column");
    EXPECT_THAT(userNames(out.role7Contacts), ElementsAre("li.na", "wang.wei"));
    EXPECT_THAT(userNames(out.role8Contacts), ElementsAre("zhao.min"));
    ASSERT_EQ(out.accessories.size(), 1u);
    EXPECT_EQ(out.accessories.front().text5, u"budget.xlsx");
}

TEST_F(TaskReadingTest, ReadingTwiceIntoOneRecordAppendsTheChildRowsAgain) {
    stTask out;
    ASSERT_EQ(GetTask(&task, &notice, &out), 1);
    ASSERT_EQ(GetTask(&task, &notice, &out), 1);
    // Columns are overwritten but the child lists are appended to, so a caller who reuses a record
    // has to empty its lists first.
    EXPECT_THAT(userNames(out.role7Contacts), ElementsAre("li.na", "wang.wei", "li.na", "wang.wei"));
    EXPECT_EQ(out.role8Contacts.size(), 2u);
    EXPECT_EQ(out.accessories.size(), 2u);
    EXPECT_EQ(utf8(out.text1), "Draft the budget");
}

TEST_F(TaskReadingTest, NoMatchingRowLeavesTheRecordUntouched) {
    const uint32_t missing = 999;
    struct Case {
        const char* name;
        const uint32_t* taskId;
        const uint32_t* noticeId;
    } cases[] = {
        {"task of another notice", &otherTask, &notice},
        {"task id of no task", &missing, &notice},
        {"task under a notice without tasks", &task, &missing},
    };
    // Both ids have to match one row: the first case uses a real task with the wrong notice, the
    // third the right task under a notice that has none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        ztest::LogWatch log;
        stTask out;
        out.text1 = u"before";
        out.taskId = 77;
        out.role7Contacts.push_back(ztest::contact(1, u"kept"));

        EXPECT_EQ(GetTask(c.taskId, c.noticeId, &out), 1);
        EXPECT_EQ(out.text1, u"before");
        EXPECT_EQ(out.taskId, 77u);
        EXPECT_THAT(userNames(out.role7Contacts), ElementsAre("kept"));
        EXPECT_EQ(fault::count(Call::get, 2), 0) << "no child rows are read without a task";
        EXPECT_THAT(log.messages(), IsEmpty());

        // GetvTask appends a record even when no row matches. A caller recognises it by taskId 0,
        // since the result is 1 in either case.
        std::vector<stTask> appended;
        EXPECT_EQ(GetvTask(c.taskId, c.noticeId, &appended), 1);
        ASSERT_EQ(appended.size(), 1u);
        EXPECT_EQ(appended[0].taskId, 0u);
        EXPECT_TRUE(appended[0].text1.empty());
    }
}

TEST_F(TaskReadingTest, LongTextsArriveCutAndTerminated) {
    std::u16string longText(1500, u'x');
    // A first character unlike the rest makes a text read from the wrong position fail the
    // comparison below. The two fields checked are the first and the last text column.
    longText[0] = u'长';
    const uint32_t id = ztest::addRow<ztest::TaskColumn>({{ztest::TaskColumn::noticeId, notice},
                                                          {ztest::TaskColumn::text1, longText},
                                                          {ztest::TaskColumn::text9, longText}});
    stTask out;
    ASSERT_EQ(GetTask(&id, &notice, &out), 1);
    for (const std::u16string* text : {&out.text1, &out.texts[4]}) {
        EXPECT_LE(text->size(), 1023u);
        EXPECT_GE(text->size(), 1000u);
        EXPECT_EQ(*text, longText.substr(0, text->size()));
    }
}

TEST_F(TaskReadingTest, VectorReaderAppendsACopyAndKeepsEarlierElements) {
    std::vector<stTask> tasks(1);
    tasks[0].text1 = u"earlier";
    ASSERT_EQ(GetvTask(&task, &notice, &tasks), 1);
    ASSERT_EQ(GetvTask(&task, &notice, &tasks), 1);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].text1, u"earlier");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(tasks[i].taskId, task);
        EXPECT_EQ(tasks[i].role7Contacts.size(), 2u) << "each read starts from a fresh record";
    }
}

TEST_F(TaskReadingTest, TaskCacheIsReusedAndRefilled) {
    stTask* first = nullptr;
    stTask* second = nullptr;
    ASSERT_EQ(GetTaskEx(&task, &notice, &first), 1);
    ASSERT_EQ(GetTaskEx(&task, &notice, &second), 1);
    ASSERT_NE(first, nullptr);
    // Both calls hand out the same record, so a later call changes what an earlier pointer shows.
    // A caller who needs two tasks at once has to copy the first.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->role7Contacts.size(), 2u) << "the lists are emptied before each read";
    EXPECT_EQ(first->accessories.size(), 1u);

    const uint32_t missing = 999;
    // A missing task gives result 1 and empty lists, but the columns of the previous task stay.
    // The caller has to compare taskId with the id asked for, or it takes the old task for the new
    // one.
    EXPECT_EQ(GetTaskEx(&missing, &notice, &second), 1);
    EXPECT_EQ(second, first);
    EXPECT_THAT(second->role7Contacts, IsEmpty());
    EXPECT_THAT(second->role8Contacts, IsEmpty());
    EXPECT_THAT(second->accessories, IsEmpty());
    EXPECT_EQ(second->taskId, task) << "the fields of the task read before stay";
    EXPECT_EQ(utf8(second->text1), "Draft the budget");
}

TEST_F(TaskReadingTest, ClearvTaskEmptiesTheNoticesTasks) {
    // This local record hides the fixture's notice number of the same name.
    stNotice notice;
    EXPECT_EQ(ClearvTask(&notice), 1);
    notice.vTask.resize(3);
    notice.vTask[1].role7Contacts.push_back(ztest::contact(1, u"a"));
    EXPECT_EQ(ClearvTask(&notice), 1);
    EXPECT_THAT(notice.vTask, IsEmpty());
    EXPECT_EQ(ClearvTask(nullptr), 1);
}

TEST_F(TaskReadingTest, AllTasksOfANoticeUpToThirty) {
    struct Case {
        const char* name;
        size_t stored;
        size_t loaded;
    } cases[] = {{"none", 0, 0}, {"one", 1, 1}, {"thirty-one", 31, 30}, {"thirty-five", 35, 30}};
    uint32_t nextNotice = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of earlier cases stay in the table, so each case gets a notice number of its own:
        // 100, 101, 102 and 103.
        const uint32_t owner = nextNotice++;
        std::vector<uint32_t> stored;
        for (size_t i = 0; i < c.stored; ++i) stored.push_back(ztest::addTaskRow(owner, u"t"));
        // With no task stored the owner is 0, and this contact must not make a task appear.
        ztest::addContactRow(owner, stored.empty() ? 0 : stored.back(), kTaskRole8, 1, u"last task's");
        fault::reset();
        std::vector<stTask> tasks(1);

        EXPECT_EQ(getAllTask(tasks, owner), 1);

        stored.resize(c.loaded);
        // The leading 0 is the default record already in the vector, which getAllTask has to keep.
        // For 31 stored tasks the list is that 0 and the first 30 ids in the order they were
        // added.
        std::vector<uint32_t> expected{0};
        expected.insert(expected.end(), stored.begin(), stored.end());
        EXPECT_EQ(taskIds(tasks), expected);
        // One get fetches the id list and one more reads each loaded task: 1 for no task, 2 for
        // one, 31 for both 31 and 35 stored.
        EXPECT_EQ(fault::count(Call::get, 1), 1 + static_cast<int>(c.loaded)) << "tasks past 30 are not read";
        for (size_t i = 1; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].noticeId, owner);
        if (c.stored == 1) {
            EXPECT_THAT(userNames(tasks[1].role8Contacts), ElementsAre("last task's"));
        }
    }
}

TEST_F(TaskReadingTest, WholeTaskIsReadInOneReadTransaction) {
    stTask out;
    ASSERT_EQ(GetTask(&task, &notice, &out), 1);
    EXPECT_EQ(fault::count(Call::commit, -1), 1);
    EXPECT_FALSE(bank()->inTransaction());

    // Inside a transaction of the caller GetTask must not commit, or the caller's own commit would
    // find nothing to end.
    ASSERT_EQ(bank()->begin(), 0);
    ASSERT_EQ(GetTask(&task, &notice, &out), 1);
    EXPECT_TRUE(bank()->inTransaction()) << "a transaction of the caller stays the caller's";
    EXPECT_EQ(bank()->commit(), 0);
}

// Each case makes one component call fail during a read of the task or of notice 5's tasks.
struct FailureCase {
    const char* name;
    Call call;
    int table;
    int nth;
    bool allTasks;  // getAllTask of notice 5 instead of GetTask of its task
    // The one message expected; the calling functions pass a failure on without logging it again.
    const char* message;
    // What the record holds afterwards.
    const char* text1;
    size_t role7, role8, accessories;
};

TEST_F(TaskReadingTest, FailingComponentCallsAreLoggedAndReported) {
    // The two contact reads are the first and second get on table 2. If the second fails, the
    // record holds 2 role 7 contacts, no role 8 contact and no accessory, although one is stored:
    // the read stopped there. If the fourth value read on table 2 throws, the first contact is
    // complete and stays. The third value read of the task row fails after text1 was set, so a
    // failed read can leave a partly filled record.
    const FailureCase cases[] = {
        {"task get", Call::get, 1, 1, false, "GetTask get Abend", "", 0, 0, 0},
        {"task value read", Call::readValue, 1, 3, false, "GetTask Abend", "Draft the budget", 0, 0, 0},
        {"role 7 contacts", Call::get, 2, 1, false, "GetContact get Abend", "Draft the budget", 0, 0, 0},
        {"role 8 contacts", Call::get, 2, 2, false, "GetContact get Abend", "Draft the budget", 2, 0, 0},
        {"second role 7 contact", Call::readValue, 2, 4, false, "GetContact Abend", "Draft the budget", 1, 0, 0},
        {"accessories", Call::get, 3, 1, false, "GetAccessory get Abend", "Draft the budget", 2, 1, 0},
        {"task id list", Call::get, 1, 1, true, "GetAllTask get Abend", nullptr, 0, 0, 0},
        {"task id read", Call::readValue, 1, 1, true, "GetAllTask Abend", nullptr, 0, 0, 0},
        {"the one task of the list", Call::get, 1, 2, true, "GetTask get Abend", nullptr, 0, 0, 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::failOnce(c.call, c.table, c.nth);
        ztest::LogWatch log;
        stTask out;
        std::vector<stTask> tasks;

        EXPECT_EQ(c.allTasks ? getAllTask(tasks, notice) : GetTask(&task, &notice, &out), 0);

        EXPECT_THAT(log.messages(), ElementsAre(c.message));
        if (c.allTasks) {
            // A task that could not be read is not appended, not even as an empty record.
            EXPECT_THAT(tasks, IsEmpty());
        } else {
            EXPECT_EQ(utf8(out.text1), c.text1);
            EXPECT_EQ(out.role7Contacts.size(), c.role7);
            EXPECT_EQ(out.role8Contacts.size(), c.role8);
            EXPECT_EQ(out.accessories.size(), c.accessories);
        }
        EXPECT_FALSE(bank()->inTransaction());
        EXPECT_EQ(rows(), rowsBefore);
    }
}

TEST_F(TaskReadingTest, FailedReadIsPassedOnByTheVectorAndTheCache) {
    std::vector<stTask> tasks(1);
    fault::arm(Call::get, 2, 1);
    EXPECT_EQ(GetvTask(&task, &notice, &tasks), 0);
    // GetvTask appends nothing on failure, unlike its answer to a missing task, where it appends
    // an empty record.
    EXPECT_EQ(tasks.size(), 1u);

    stTask* cached = nullptr;
    ztest::LogWatch log;
    fault::arm(Call::get, 3, 1);
    EXPECT_EQ(GetTaskEx(&task, &notice, &cached), 0) << "a task without its accessories is no success";
    // The pointer is set although the result is 0, and the record holds what was read before the
    // accessories failed. A caller has to check the result, not the pointer.
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->role7Contacts.size(), 2u);
    EXPECT_THAT(cached->accessories, IsEmpty());
    EXPECT_THAT(log.messages(), ElementsAre("GetAccessory get Abend"));
}

TEST_F(TaskReadingTest, ThirdTaskFailingKeepsTheFirstTwo) {
    const uint32_t owner = 50;
    std::vector<uint32_t> stored;
    for (int i = 0; i < 4; ++i) stored.push_back(ztest::addTaskRow(owner, u"t"));
    // The gets on table 1 are the id list, then tasks 1, 2 and 3, so the fourth get is the third
    // task. The two tasks read before it stay in the vector.
    ztest::failOnce(Call::get, 1, 4);  // the id list, then one get per task
    ztest::LogWatch log;
    std::vector<stTask> tasks;

    EXPECT_EQ(getAllTask(tasks, owner), 0);

    EXPECT_THAT(taskIds(tasks), ElementsAre(stored[0], stored[1]));
    EXPECT_THAT(log.messages(), ElementsAre("GetTask get Abend"));
    EXPECT_EQ(fault::count(Call::get, 1), 4) << "the fourth task is not attempted";
}

TEST_F(TaskReadingTest, MissingArgumentsFailWithoutTouchingTheDatabase) {
    stTask out;
    std::vector<stTask> tasks;
    fault::reset();
    ztest::LogWatch log;
    EXPECT_EQ(GetTask(nullptr, &notice, &out), 0);
    EXPECT_EQ(GetTask(&task, nullptr, &out), 0);
    EXPECT_EQ(GetTask(&task, &notice, nullptr), 0);
    EXPECT_EQ(GetvTask(&task, &notice, nullptr), 0);
    EXPECT_EQ(GetTaskEx(&task, &notice, nullptr), 0);
    EXPECT_EQ(fault::count(Call::get, -1), 0);
    EXPECT_EQ(log.messages().size(), 5u);
    // The vector and cache readers report a missing target with GetTask's message too, so the log
    // does not tell which of the three was called.
    for (const std::string& m : log.messages()) EXPECT_EQ(m, "GetTask Abend");
}

}  // namespace
