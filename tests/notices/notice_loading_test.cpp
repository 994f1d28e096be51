/*
 * Checks how a notice is read from the test data bank into the one process-wide stNotice that the
 * readers hand out by pointer. The fixture writes one notice with contacts, accessories, minutes
 * and two tasks; the tests then read it back, count its children, or make one chosen database call
 * fail. After a failure they look at the return value, the logged message, what the cache still
 * holds, and whether the tables and the transaction are left as they were. The cache outlives each
 * test, so what a read clears and what it leaves behind matters as much as what it loads.
 */
#include "notices/notice_loading.h"

#include <cstdlib>
#include <cstring>

#include "records/contact_storage.h"
#include "support/row_tests.h"

namespace {

using namespace ztest::row_tests;

// A notice row with every column the reader loads set from tag.
uint32_t addNotice(uint32_t tag, const std::u16string& text8) {
    // Each number gets its own offset from tag, so a reader that mixes up two columns shows. Tag
    // 12 gives category 12 % 4 = 0, state 13, value4 14, value5 15, word30 42, word22 34 and
    // word17 29, the values the first read test expects.
    const uint32_t category = tag % 4, state = tag + 1, value4 = tag + 2, value5 = tag + 3;
    const uint16_t word30 = static_cast<uint16_t>(tag + 30), word22 = static_cast<uint16_t>(tag + 22),
                   word17 = static_cast<uint16_t>(tag + 17);
    return ztest::addRow<ztest::NoticeColumn>({{ztest::NoticeColumn::category, category},
                                               {ztest::NoticeColumn::sendMark, u"sent"},
                                               {ztest::NoticeColumn::state, state},
                                               {ztest::NoticeColumn::value4, value4},
                                               {ztest::NoticeColumn::value5, value5},
                                               {ztest::NoticeColumn::text8, text8},
                                               {ztest::NoticeColumn::text9, u"Room 4, 上海"},
                                               {ztest::NoticeColumn::text16, u"text16"},
                                               {ztest::NoticeColumn::startTime, u"2024-03-01 09:00:00"},
                                               {ztest::NoticeColumn::endTime, u"2024-03-01 10:30:00"},
                                               {ztest::NoticeColumn::word30, word30},
                                               {ztest::NoticeColumn::word22, word22},
                                               {ztest::NoticeColumn::pairedWord, word17},
                                               {ztest::NoticeColumn::pairedText, u"paired"}});
}

// Sizes in a fixed order: roles 0 to 4, accessories, minutes, tasks. role5Contacts and vNotice are
// left out because a read does not fill them from rows of their own: the tests expect the first to
// be empty and the second to have one entry.
std::vector<size_t> listSizes(const stNotice& n) {
    return {n.roleContacts[0].size(), n.roleContacts[1].size(), n.roleContacts[2].size(), n.roleContacts[3].size(),
            n.roleContacts[4].size(), n.accessories.size(),     n.vSummary.size(),        n.vTask.size()};
}

// Notice `full` with three contacts of role 2 and one of role 4, two of role 5, two
// accessories, minutes with a contact and an accessory, and two tasks with their own rows.
class NoticeLoadingTest : public ztest::DatabaseTest {
protected:
    // The notice is added first because the rows after it carry its id; each task likewise comes
    // before the rows it owns.
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        full = addNotice(12, u"Budget review 预算");
        // The first two arguments are the notice and the owner of the contact. Here both are the
        // notice, while the contacts of a task further down name the task as owner.
        for (uint32_t i = 1; i <= 3; ++i)
            ztest::addContactRow(full, full, 2, i, u"role2." + std::u16string(1, u'0' + i));
        ztest::addContactRow(full, full, 4, 4, u"role4");
        // Role 5 rows must exist here, or an empty role5Contacts after a read would prove nothing.
        ASSERT_EQ(AddContactEx({ztest::contact(5, u"r5a"), ztest::contact(6, u"r5b")}, full, full, kNoticeRole5), 1);
        ASSERT_EQ(AddAccessoryEx({ztest::accessory(u"a.pdf", u"", 1), ztest::accessory(u"b.pdf", u"", 2)}, full, full,
                                 kNoticeAccessory),
                  1);
        // Minutes are kept in the notice's own row, so reading them counts as a second get on
        // table 0.
        stSummary minutes;
        minutes.content = u"decided";
        minutes.contacts = {ztest::contact(7, u"scribe")};
        minutes.accessories = {ztest::accessory(u"minutes.doc", u"", 3)};
        ASSERT_EQ(AddNewSummary(&minutes, &full), 1);
        for (int t = 0; t < 2; ++t) {
            tasks[t] = ztest::addTaskRow(full, t ? u"second task" : u"first task");
            ztest::addContactRow(full, tasks[t], kTaskRole7, 8, u"doer");
            ztest::addAccessoryRow(full, tasks[t], kTaskAccessory, u"task.xls", 9);
        }
        // The writes above are counted too. Clearing the counts lets a test say "one commit" or
        // "no get" and mean its own calls.
        fault::reset();
    }

    // Snapshot of all four tables, the notice and task tables by a few columns only. Comparing it
    // before and after shows that a failing read writes nothing.
    std::vector<std::vector<std::string>> database() const {
        return {ztest::dumpTable(
                    {ztest::NoticeColumn::noticeId, ztest::NoticeColumn::text8, ztest::NoticeColumn::summaryContent}),
                ztest::dumpTable({ztest::TaskColumn::taskId, ztest::TaskColumn::noticeId}), ztest::contactRows(),
                ztest::accessoryRows()};
    }

    uint32_t full = 0;
    uint32_t tasks[2] = {};
    // Three contacts in role 2, one in role 4, two accessories, one set of minutes and two tasks,
    // in the order of listSizes.
    const std::vector<size_t> fullSizes{0, 0, 3, 0, 1, 2, 1, 2};
};

// The cache is process-wide, so "before any read" runs in a fresh copy of this program.
TEST(NoticeCacheBeforeAnyRead, CachedOnlyHandsOutAnEmptyNotice) {
    // The threadsafe style starts the program again for this one test, so the child has a cache
    // that no earlier test has filled. The fast style would only fork, taking the parent's cache
    // along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code alone, so all checks are folded into one bool. The
    // last argument 1 asks for the cache only: notice 7 does not exist, yet the call succeeds.
    auto firstCalls = [] {
        stNotice* a = nullptr;
        stNotice* b = nullptr;
        // An empty vNotice marks a cache that was never read into; the reads tested below leave
        // one entry in it even when they fail.
        bool ok = GetNotice(7, &a, 1) == 1 && GetNoticePoint(&b) == 1 && a && a == b && a->vNotice.empty() &&
                  a->text8.empty() && a->noticeId == 0 && a->vTask.empty() && a->roleContacts[0].empty();
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(firstCalls(), ::testing::ExitedWithCode(0), "");
}

TEST_F(NoticeLoadingTest, ReadsTheRowAndEveryChildIntoTheCache) {
    stNotice* n = nullptr;
    ASSERT_EQ(GetNotice(full, &n, 0), 1);
    ASSERT_NE(n, nullptr);

    EXPECT_EQ(n->noticeId, full);
    EXPECT_EQ(n->category, 0u);
    EXPECT_EQ(n->sendMark, u"sent");
    EXPECT_EQ(n->state, 13u);
    EXPECT_EQ(n->value4, 14u);
    EXPECT_EQ(n->value5, 15u);
    EXPECT_EQ(n->text8, u"Budget review 预算");
    EXPECT_EQ(n->text9, u"Room 4, 上海");
    EXPECT_EQ(n->text16, u"text16");
    EXPECT_EQ(n->startTime, u"2024-03-01 09:00:00");
    EXPECT_EQ(n->endTime, u"2024-03-01 10:30:00");
    EXPECT_EQ(n->word30, 42);
    EXPECT_EQ(n->word22, 34);
    EXPECT_EQ(n->pairedText1.word, 29);
    EXPECT_EQ(n->pairedText1.firstText, u"paired");

    EXPECT_EQ(listSizes(*n), fullSizes);
    // ElementsAre checks the order as well as the count: contacts come back in the order their
    // rows were added.
    std::vector<std::string> role2;
    for (const stContact& c : n->roleContacts[2]) role2.push_back(utf8(c.userName));
    EXPECT_THAT(role2, ElementsAre("role2.1", "role2.2", "role2.3"));
    EXPECT_THAT(n->role5Contacts, IsEmpty()) << "role 5 is written with a notice but never read";
    EXPECT_EQ(n->vNotice.size(), 1u);
    EXPECT_EQ(n->vSummary[0].content, u"decided");
    EXPECT_EQ(n->vSummary[0].contacts.size(), 1u);
    EXPECT_EQ(n->vSummary[0].accessories.size(), 1u);
    EXPECT_EQ(n->vTask[0].taskId, tasks[0]);
    EXPECT_EQ(n->vTask[1].text1, u"second task");
    EXPECT_EQ(n->vTask[1].role7Contacts.size(), 1u);
    EXPECT_EQ(n->vTask[1].accessories.size(), 1u);
}

TEST_F(NoticeLoadingTest, EachReadEmptiesTheCacheAndAFailedOneKeepsTheOldTexts) {
    stNotice* n = nullptr;
    ASSERT_EQ(GetNotice(full, &n, 0), 1);
    // Dirties the two fields listSizes does not cover. The next read must bring vNotice from three
    // entries back to one and drop the role 5 contact, although no read fills that list.
    n->vNotice.resize(3);
    n->role5Contacts.push_back(ztest::contact(1, u"host's"));
    stNotice* again = nullptr;
    ASSERT_EQ(GetNotice(full, &again, 0), 1);
    // Both reads give the same address, so a pointer kept from an earlier read sees the contents
    // of the later one.
    EXPECT_EQ(again, n);
    EXPECT_EQ(listSizes(*n), fullSizes) << "a second read does not append to the first";
    EXPECT_EQ(n->vNotice.size(), 1u);
    EXPECT_THAT(n->role5Contacts, IsEmpty());

    ztest::LogWatch log;
    // No row has this id. The lists are emptied before the row is found missing, but the id and
    // texts change only when a row's values are read, so the cache ends with the old notice's
    // fields and no children. After a return of 0 it must not be taken for the notice asked for.
    EXPECT_EQ(GetNotice(full + 1, &n, 0), 0);
    EXPECT_THAT(log.messages(), IsEmpty()) << "a missing notice is no failure of the database";
    EXPECT_EQ(listSizes(*n), std::vector<size_t>(8, 0));
    EXPECT_EQ(n->vNotice.size(), 1u);
    EXPECT_EQ(n->text8, u"Budget review 预算");
    EXPECT_EQ(n->noticeId, full);
}

TEST_F(NoticeLoadingTest, CachedOnlyReadsAndEmptiesNothing) {
    stNotice* n = nullptr;
    ASSERT_EQ(GetNotice(full, &n, 0), 1);
    fault::reset();
    stNotice* cached = nullptr;
    stNotice* point = nullptr;
    // The id is ignored when only the cache is wanted: full + 1 has no row and the call still
    // returns 1.
    EXPECT_EQ(GetNotice(full + 1, &cached, 1), 1);
    EXPECT_EQ(GetNoticePoint(&point), 1);
    EXPECT_EQ(cached, n);
    EXPECT_EQ(point, n);
    EXPECT_EQ(listSizes(*n), fullSizes);
    EXPECT_EQ(fault::count(Call::get, -1), 0);
}

TEST_F(NoticeLoadingTest, CountsOfTasksAndMinutes) {
    const uint32_t busy = addNotice(1, u"many tasks");
    // One task more than the count goes up to: 31 rows are reported as 30, while the two tasks of
    // full are counted exactly.
    for (int i = 0; i < 31; ++i) ztest::addTaskRow(busy, u"t");
    struct Case {
        const char* name;
        uint32_t noticeId;
        int tasks, summaries;
    } cases[] = {
        {"two tasks and minutes", full, 2, 1}, {"31 tasks, no minutes", busy, 30, 0}, {"no such notice", 999, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetNoticeTaskCount(c.noticeId), c.tasks);
        EXPECT_EQ(GetNoticeSummaryCount(c.noticeId), c.summaries);
    }
}

TEST_F(NoticeLoadingTest, LongTextsArriveCutToTheirSizeAndTerminated) {
    // 600 UTF-16 units take 1200 bytes, more than the reader accepts. The bounds below allow 500
    // to 511 units, as 511 * 2 = 1022 is under 1023 and 512 * 2 = 1024 is not.
    std::u16string longText(600, u'y');
    const uint32_t id = addNotice(2, longText);
    stNotice* n = nullptr;
    ASSERT_EQ(GetNotice(id, &n, 0), 1);
    EXPECT_LT(n->text8.size() * 2, 1023u) << "the size argument counts bytes, terminator included";
    EXPECT_GE(n->text8.size(), 500u);
    EXPECT_EQ(n->text8, longText.substr(0, n->text8.size()));
}

TEST_F(NoticeLoadingTest, WholeNoticeIsReadInOneReadTransaction) {
    stNotice* n = nullptr;
    ASSERT_EQ(GetNotice(full, &n, 0), 1);
    EXPECT_EQ(fault::count(Call::commit, -1), 1) << "the children's reads join the notice's transaction";
    EXPECT_FALSE(bank()->inTransaction());
}

// Each case makes one read of the notice's row or of one of its children fail; the children
// that did not fail are still loaded.
TEST_F(NoticeLoadingTest, FailingChildReadFailsTheRead) {
    struct Case {
        const char* name;
        Call call;
        // Table of the failing call: 0 notices with their minutes, 1 tasks, 2 contacts, 3
        // accessories.
        int table;
        // Which call of that kind fails within one GetNotice. Contact gets run through roles 0 to
        // 4, then the minutes, so get 5 is role 4 and get 6 the minutes. On the task table get 1
        // is the list, get 2 the first task and get 3 the second; MoveNext 1 and 2 step over the
        // two listed ids, and 3 belongs to the first task's row.
        int nth;
        // Only the reader that failed logs; GetNotice passes the failure on in its return value
        // without a line of its own.
        const char* message;
        // Contact and accessory lists keep the entries read before the error. A task that fails is
        // dropped and ends the loading of tasks, so an error in the first leaves 0 and one in the
        // second leaves 1.
        std::vector<size_t> sizes;  // roles 0 to 4, accessories, minutes, tasks
    } cases[] = {
        {"role 0 contacts", Call::get, 2, 1, "GetContact get Abend", {0, 0, 3, 0, 1, 2, 1, 2}},
        {"second role 2 contact", Call::readValue, 2, 4, "GetContact Abend", {0, 0, 1, 0, 1, 2, 1, 2}},
        {"role 4 contacts", Call::get, 2, 5, "GetContact get Abend", {0, 0, 3, 0, 0, 2, 1, 2}},
        {"accessories", Call::get, 3, 1, "GetAccessory get Abend", {0, 0, 3, 0, 1, 0, 1, 2}},
        {"minutes row", Call::get, 0, 2, "GetSummary get Abend", {0, 0, 3, 0, 1, 2, 0, 2}},
        {"minutes contacts", Call::get, 2, 6, "GetContact get Abend", {0, 0, 3, 0, 1, 2, 1, 2}},
        {"task list", Call::get, 1, 1, "GetAllTask get Abend", {0, 0, 3, 0, 1, 2, 1, 0}},
        {"second task", Call::get, 1, 3, "GetTask get Abend", {0, 0, 3, 0, 1, 2, 1, 1}},
        {"first task's accessories", Call::get, 3, 3, "GetAccessory get Abend", {0, 0, 3, 0, 1, 2, 1, 0}},
        // Rows that end in an error are no end of the rows: the reader keeps what it read and fails.
        {"role 2 contacts end in an error", Call::moveNext, 2, 1, "GetContact Abend", {0, 0, 1, 0, 1, 2, 1, 2}},
        {"accessories end in an error", Call::moveNext, 3, 1, "GetAccessory Abend", {0, 0, 3, 0, 1, 1, 1, 2}},
        {"minutes row ends in an error", Call::moveNext, 0, 1, "GetSummary Abend", {0, 0, 3, 0, 1, 2, 1, 2}},
        {"task list ends in an error", Call::moveNext, 1, 1, "GetAllTask Abend", {0, 0, 3, 0, 1, 2, 1, 0}},
        {"first task row ends in an error", Call::moveNext, 1, 3, "GetTask Abend", {0, 0, 3, 0, 1, 2, 1, 0}},
    };
    const auto before = database();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::failOnce(c.call, c.table, c.nth);
        ztest::LogWatch log;
        stNotice* n = nullptr;

        EXPECT_EQ(GetNotice(full, &n, 0), 0);

        EXPECT_THAT(log.messages(), ElementsAre(c.message));
        // The pointer is handed out even when the read fails.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(listSizes(*n), c.sizes);
        EXPECT_EQ(n->text8, u"Budget review 预算");
        EXPECT_FALSE(bank()->inTransaction());
        EXPECT_EQ(database(), before);
    }
}

TEST_F(NoticeLoadingTest, FailingRowReadKeepsWhatWasReadAndLoadsNoChild) {
    const uint32_t other = addNotice(20, u"other notice");
    struct Case {
        const char* name;
        Call call;
        // Counted on table 0. The id is read before text8, the seventh value, so an error there
        // leaves the new id beside the old text; when the fifteenth and last value fails, both are
        // new.
        int nth;
        const char* message;
        uint32_t noticeId;  // what the cache's id holds afterwards
        const char16_t* text8;
    } cases[] = {
        {"row get", Call::get, 1, "GetNotice get Abend", full, u"Budget review 预算"},
        {"seventh value, text8", Call::readValue, 7, "GetNotice Abend", other, u"Budget review 预算"},
        {"last value", Call::readValue, 15, "GetNotice Abend", other, u"other notice"},
    };
    const auto before = database();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stNotice* n = nullptr;
        // Loading full first lets the checks tell values left over from it apart from those of
        // other.
        ASSERT_EQ(GetNotice(full, &n, 0), 1);
        // This also restarts the counts: the load just made did get contacts, yet the count of
        // contact gets checked below must be 0.
        ztest::failOnce(c.call, 0, c.nth);
        ztest::LogWatch log;

        EXPECT_EQ(GetNotice(other, &n, 0), 0);

        EXPECT_THAT(log.messages(), ElementsAre(c.message));
        EXPECT_EQ(n->noticeId, c.noticeId);
        EXPECT_EQ(n->text8, c.text8);
        EXPECT_EQ(listSizes(*n), std::vector<size_t>(8, 0));
        EXPECT_EQ(n->vNotice.size(), 1u);
        EXPECT_EQ(fault::count(Call::get, 2), 0) << "no child is read";
        EXPECT_FALSE(bank()->inTransaction());
        EXPECT_EQ(database(), before);
    }
}

TEST_F(NoticeLoadingTest, NoticeRowsEndingInAnErrorFailTheRead) {
    // The first MoveNext on the notice table is the minutes reader's; the second the notice's own.
    ztest::failOnce(Call::moveNext, 0, 2);
    ztest::LogWatch log;
    stNotice* n = nullptr;
    EXPECT_EQ(GetNotice(full, &n, 0), 0);
    EXPECT_THAT(log.messages(), ElementsAre("GetNotice Abend"));
    EXPECT_EQ(n->text8, u"Budget review 预算");
    // The children are loaded before the reader steps past the notice's row, so this error comes
    // when the cache is already complete.
    EXPECT_EQ(listSizes(*n), fullSizes) << "what was read stays";
    EXPECT_FALSE(bank()->inTransaction());
}

TEST_F(NoticeLoadingTest, MissingOutFailsWithoutReading) {
    ztest::LogWatch log;
    EXPECT_EQ(GetNotice(full, nullptr, 0), 0);
    EXPECT_EQ(GetNoticePoint(nullptr), 1);
    EXPECT_THAT(log.messages(), ElementsAre("GetNotice Abend")) << "GetNoticePoint succeeds, so logs nothing";
    EXPECT_EQ(fault::count(Call::get, -1), 0);
}

TEST(GetInfoByID, ZeroesRawStorageTheSizeOfANotice) {
    // The eight spare bytes catch a write that runs past the notice. No stNotice is constructed
    // here; the storage is only looked at byte by byte.
    alignas(stNotice) unsigned char storage[sizeof(stNotice) + 8];
    std::memset(storage, 0xAB, sizeof storage);
    auto* raw = reinterpret_cast<stNotice*>(storage);

    // The pointer passed in comes back, and the 12 leaves no trace: the bytes checked below are
    // all zero.
    EXPECT_EQ(GetInfoByID(12, raw), raw);

    for (size_t i = 0; i < sizeof(stNotice); ++i) ASSERT_EQ(storage[i], 0) << "byte " << i;
    for (size_t i = sizeof(stNotice); i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0xAB) << "byte " << i;
    EXPECT_EQ(GetInfoByID(12, nullptr), nullptr);
}

}  // namespace
