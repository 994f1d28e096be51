/*
 * Checks the functions that add, update and delete a notice together with its contacts and
 * accessories, mostly by comparing raw table rows before and after a call. Each writer has to do
 * its whole job in one transaction, so steps are made to fail one at a time and the tables must
 * then look as they did. Rows of minutes and tasks carry the same notice id, and the tests show
 * that an update leaves them while a delete takes them along. The fixture fixes the clock to make
 * stamps exact; one test lifts that and reads the notice back through the loader.
 */
#include "notices/notice_writing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/module_state.h"
#include "support/fixture.h"
#include "support/rows.h"
#include "support/writing_rows.h"

namespace {

using namespace ztest::writing;
namespace fault = VORLAN_PC_DATABASE::fault;
using Messages = std::vector<std::string>;

// Month, day, hour, minute and second all have one digit, so the expected 2026-01-05 07:08:09
// checks the zero padding too.
constexpr zandrel::LocalTime kAddTime{2026, 1, 5, 7, 8, 9, 0};
// Differs from the add time in every part but the year, so a stamp left over from the add cannot
// pass for an updated one.
constexpr zandrel::LocalTime kUpdateTime{2026, 11, 23, 18, 4, 5, 0};

using C = zandrel::ContactColumn;
using A = zandrel::AccessoryColumn;
using N = zandrel::NoticeColumn;

// Cuts each UTF-16 unit to one char, which is right for ASCII only; a sample text beyond that
// would need a real conversion.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "owner/role/value1/userName" of every contact row of the notice, sorted.
std::vector<std::string> contactsOf(uint32_t noticeId) {
    // Sorting makes the order of the rows irrelevant, but duplicates stay, so a contact written
    // twice still fails the comparison.
    std::vector<std::string> out;
    for (const Row& r : tableRows(C::noticeId, noticeId))
        out.push_back(at(r, C::ownerId) + "/" + at(r, C::role) + "/" + at(r, C::value1) + "/" + at(r, C::userName));
    std::sort(out.begin(), out.end());
    return out;
}

// "owner/kind/text5/text7/value6/value8" of every accessory row of the notice, sorted.
std::vector<std::string> accessoriesOf(uint32_t noticeId) {
    std::vector<std::string> out;
    for (const Row& r : tableRows(A::noticeId, noticeId))
        out.push_back(at(r, A::ownerId) + "/" + at(r, A::kind) + "/" + at(r, A::text5) + "/" + at(r, A::text7) + "/" +
                      at(r, A::value6) + "/" + at(r, A::value8));
    std::sort(out.begin(), out.end());
    return out;
}

// What contactsOf and accessoriesOf should show for the notice's own lists stored under id.
std::vector<std::string> expectedContacts(const stNotice& n, uint32_t id, std::vector<std::string> more = {}) {
    // The notice itself owns the contacts of its lists, so owner and notice id are the same here.
    // Rows of other origin, such as those of minutes or a task, come in through more and are
    // sorted in with the rest.
    const std::string owner = std::to_string(id);
    // Role 5 has a field of its own outside roleContacts, which holds roles 0 to 4 only.
    for (uint32_t role = 0; role <= 5; ++role)
        for (const stContact& c : role < 5 ? n.roleContacts[role] : n.role5Contacts)
            more.push_back(owner + "/" + std::to_string(role) + "/" + std::to_string(c.value1) + "/" +
                           narrow(c.userName));
    std::sort(more.begin(), more.end());
    return more;
}

std::vector<std::string> expectedAccessories(const stNotice& n, uint32_t id, std::vector<std::string> more = {}) {
    // Kind 0 marks the notice's own accessories. value6 appears twice because the writer is
    // expected to fill both the value6 and the value8 column from it.
    for (const stAccessory& a : n.accessories)
        more.push_back(std::to_string(id) + "/0/" + narrow(a.text5) + "/" + narrow(a.text7) + "/" +
                       std::to_string(a.value6) + "/" + std::to_string(a.value6));
    std::sort(more.begin(), more.end());
    return more;
}

// Values are given as the text that cell returns, so state 103 is written as a string.
struct ColumnValue {
    N column;
    std::string value;
};

void expectColumns(uint32_t noticeId, std::initializer_list<ColumnValue> columns) {
    for (const ColumnValue& c : columns) {
        // The checks do not stop at the first mismatch, so the trace is needed to tell which
        // column each failure belongs to.
        SCOPED_TRACE("column " + std::to_string(zandrel::columnNumber(c.column)));
        EXPECT_EQ(cell(c.column, noticeId), c.value);
    }
}

// Holds the clock at kAddTime until a test moves it, and offers notices that are already stored.
// The table numbers used throughout are 0 notices, 1 tasks, 2 contacts and 3 accessories.
class NoticeWritingTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        // The log folder follows the clock: open today's file before the clock is fixed.
        static const int logOpen = zandrel::OpenLogFile(zandrel::kModuleName);
        // The static is set by the first SetUp in the process only; later tests check that same
        // result again.
        ASSERT_EQ(logOpen, 1);
        zandrel::testing::setClock(kAddTime);
    }
    void TearDown() override {
        // The fixed time is not part of the database, so it has to be lifted here or it would
        // carry over into whatever test runs next.
        zandrel::testing::setClock(std::nullopt);
        ztest::DatabaseTest::TearDown();
    }

    // Works on a copy, so the caller's record keeps its own noticeId and the new id comes back as
    // the result. The check is not a fatal one because those can be used only in functions
    // returning void.
    uint32_t add(stNotice n) {
        EXPECT_EQ(AddNewNotice(&n), 1);
        return n.noticeId;
    }

    // A notice with minutes contacts and accessories, a task with its own child rows, as other
    // writers leave them: the notice writers must keep them.
    uint32_t addWithSummaryAndTask(int tag) {
        uint32_t id = add(sampleNotice(tag));
        // Roles 0 to 5 and kind 0 belong to the notice's own lists. Role 6 and kind 1 mark rows of
        // the minutes, role 7 and kind 2 rows of a task.
        uint32_t role6 = 6, kind1 = 1, value = 66, kind2 = 2, role7 = 7;
        ztest::addRow<ztest::ContactColumn>({{ztest::ContactColumn::noticeId, id},
                                             {ztest::ContactColumn::ownerId, id},
                                             {ztest::ContactColumn::role, role6},
                                             {ztest::ContactColumn::userName, u"scribe"},
                                             {ztest::ContactColumn::value1, value}});
        ztest::addRow<ztest::AccessoryColumn>({{ztest::AccessoryColumn::noticeId, id},
                                               {ztest::AccessoryColumn::ownerId, id},
                                               {ztest::AccessoryColumn::kind, kind1},
                                               {ztest::AccessoryColumn::text5, u"minutes.doc"}});
        uint32_t task = ztest::addRow<ztest::TaskColumn>(
            {{ztest::TaskColumn::text1, u"follow up"}, {ztest::TaskColumn::noticeId, id}});
        // Owned by the task but carrying the notice id as well, which is how contactsOf finds it
        // and how DeleteNotice can remove all contacts with a single erase.
        ztest::addRow<ztest::ContactColumn>({{ztest::ContactColumn::noticeId, id},
                                             {ztest::ContactColumn::ownerId, task},
                                             {ztest::ContactColumn::role, role7},
                                             {ztest::ContactColumn::userName, u"doer"},
                                             {ztest::ContactColumn::value1, value}});
        ztest::addRow<ztest::AccessoryColumn>({{ztest::AccessoryColumn::noticeId, id},
                                               {ztest::AccessoryColumn::ownerId, task},
                                               {ztest::AccessoryColumn::kind, kind2},
                                               {ztest::AccessoryColumn::text5, u"plan.xls"}});
        return id;
    }
};

TEST_F(NoticeWritingTest, AddNewNoticeStoresEveryColumnAndChildList) {
    stNotice n = sampleNotice(3);
    // A made-up id that the add must replace with the one the database gives.
    n.noticeId = 4242;
    ASSERT_EQ(AddNewNotice(&n), 1);
    ASSERT_NE(n.noticeId, 4242u);
    ASSERT_EQ(tableRows(0).size(), 1u);

    // Tag 3 can be traced in the values: state 100 + 3, value4 200 + 3, value5 300 + 3, pairedWord
    // 17 + 3 = 20, word22 25, word30 33, and the third of March. Both stamps are equal because a
    // new notice counts as changed when it was created.
    expectColumns(n.noticeId, {
                                  {N::noticeId, std::to_string(n.noticeId)},
                                  {N::category, "2"},
                                  {N::sendMark, "sent 3"},
                                  {N::state, "103"},
                                  {N::value4, "203"},
                                  {N::value5, "303"},
                                  {N::createdAt, "2026-01-05 07:08:09"},
                                  {N::changedAt, "2026-01-05 07:08:09"},
                                  {N::text8, "title 3"},
                                  {N::text9, "place 3"},
                                  {N::startTime, "2026-03-03 09:00:00"},
                                  {N::endTime, "2026-03-03 10:30:00"},
                                  {N::text16, "agenda 3"},
                                  {N::pairedWord, "20"},
                                  {N::pairedText, "paired 3"},
                                  {N::word22, "25"},
                                  {N::word30, "33"},
                              });
    EXPECT_EQ(contactsOf(n.noticeId), expectedContacts(n, n.noticeId));
    EXPECT_EQ(accessoriesOf(n.noticeId), expectedAccessories(n, n.noticeId));
    // Adding a notice creates no task rows.
    EXPECT_TRUE(tableRows(1).empty());
}

TEST_F(NoticeWritingTest, TwoAddsOfOneRecordGiveTwoNotices) {
    stNotice n = sampleNotice(1);
    ASSERT_EQ(AddNewNotice(&n), 1);
    const uint32_t first = n.noticeId;
    // The record still carries the id of the first add. It must be ignored, giving a second row
    // instead of a clash or an overwrite.
    ASSERT_EQ(AddNewNotice(&n), 1);
    EXPECT_NE(n.noticeId, first);
    EXPECT_EQ(tableRows(0).size(), 2u);
    EXPECT_EQ(contactsOf(first), expectedContacts(n, first));
    EXPECT_EQ(contactsOf(n.noticeId), expectedContacts(n, n.noticeId));
}

TEST_F(NoticeWritingTest, AddNewNoticeWithEmptyListsStoresTheRowOnly) {
    // Nothing is set, not even the texts; the row is stored all the same and gets its creation
    // stamp.
    stNotice n;
    ASSERT_EQ(AddNewNotice(&n), 1);
    EXPECT_EQ(tableRows(0).size(), 1u);
    EXPECT_EQ(cell(N::createdAt, n.noticeId), "2026-01-05 07:08:09");
    EXPECT_TRUE(tableRows(2).empty());
    EXPECT_TRUE(tableRows(3).empty());
}

// sampleNotice(9) has roles 0 to 5 with 1 to 6 contacts (21 in all), then 2 accessories.
TEST_F(NoticeWritingTest, FailedAddNewNoticeLeavesTheDatabaseAsItWas) {
    // The contact adds count across roles: roles 0 to 2 take 1 + 2 + 3 = 6, so the second of role
    // 3 is add 8, and roles 0 to 4 take 15, so the first of role 5 is add 16.
    const struct {
        const char* name;
        std::vector<Fault> faults;
        // A failing child logs first and AddNewNotice after it. When the row itself fails, or
        // comes back without an id, there is one message with a wording of its own. The texts are
        // compared exactly, double space included.
        Messages messages;
        // Accessory adds tried: 0 when an earlier step fails, 2 when the second accessory or the
        // commit does.
        int accessoryAdds;
    } cases[] = {
        {"notice row add fails", {{fault::Call::add, 0, 1}}, {"AddNewNotice add  Abend"}, 0},
        {"add hands back no id", {{fault::Call::sequence, 0, 1}}, {"AddNewNotice add  Abend"}, 0},
        {"first role 0 contact", {{fault::Call::add, 2, 1}}, {"AddContactEx add Abend", "AddNewNotice Abend"}, 0},
        {"second role 3 contact", {{fault::Call::add, 2, 8}}, {"AddContactEx add Abend", "AddNewNotice Abend"}, 0},
        {"first role 5 contact", {{fault::Call::add, 2, 16}}, {"AddContactEx add Abend", "AddNewNotice Abend"}, 0},
        {"second accessory", {{fault::Call::add, 3, 2}}, {"AddAccessoryEx add Abend", "AddNewNotice Abend"}, 2},
        {"commit", {{fault::Call::commit, -1, 1}}, {"AddNewNotice Abend"}, 2},
    };
    // With a notice already stored, a rollback that removed too much would show as well.
    addWithSummaryAndTask(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stNotice n = sampleNotice(9);
        n.noticeId = 4242;
        expectFailureLeavesTables(c.faults, c.messages, [&] { EXPECT_EQ(AddNewNotice(&n), 0); });
        // The first failing step ends the export.
        EXPECT_EQ(fault::count(fault::Call::add, 3), c.accessoryAdds);
        // The rolled-back row's id goes to the next add: a host cleaning up with the id it was
        // handed back would delete that notice.
        EXPECT_EQ(n.noticeId, 4242u) << "only a committed add hands back an id";
        const uint32_t next = add(sampleNotice(2));
        // The id is still 4242, which matches no row, so this succeeds and removes nothing.
        EXPECT_EQ(DeleteNotice(n.noticeId), 1);
        EXPECT_EQ(tableRows(N::noticeId, next).size(), 1u) << "cleaning up the failed add deleted the next notice";
        // Takes the extra notice away again, so that the notices do not pile up from case to case.
        EXPECT_EQ(DeleteNotice(next), 1);
    }
}

TEST_F(NoticeWritingTest, UpdateNoticeRewritesItsColumnsAndNoticeListsOnly) {
    const uint32_t id = addWithSummaryAndTask(1);
    const uint32_t other = addWithSummaryAndTask(5);
    // The columns an update must not touch, read before it; the last entry, index 5, is the
    // creation stamp.
    const std::vector<std::string> fixed = {cell(N::category, id), cell(N::sendMark, id), cell(N::state, id),
                                            cell(N::value4, id),   cell(N::value5, id),   cell(N::createdAt, id)};
    // The minutes are columns of the notice's row, so the update writes to the very row that holds
    // them and has to leave these three alone.
    const Rows tasks = tableRows(1),
               summaryColumns = {{cell(N::summaryState, id), cell(N::summaryValue11, id), cell(N::summaryContent, id)}};
    const Rows otherNotice = tableRows(N::noticeId, other), otherContacts = tableRows(C::noticeId, other);
    // The first column of a task row is its id, needed below to name the owner of the task's
    // contact and accessory.
    const uint32_t task = static_cast<uint32_t>(std::stoul(tableRows(zandrel::TaskColumn::noticeId, id)[0][0]));

    // The second argument gives each list two entries or so it differs in length from the stored
    // one; the tag changes the texts.
    stNotice changed = sampleNotice(2, 2);
    // An empty list must still remove the stored contacts of that role, though there is nothing to
    // put in their place.
    changed.roleContacts[2].clear();
    changed.noticeId = other;  // not consulted: the argument names the row
    zandrel::testing::setClock(kUpdateTime);
    ztest::LogWatch log;
    ASSERT_EQ(UpdateNotice(&changed, id), 1);
    EXPECT_TRUE(log.messages().empty());

    // category, sendMark, state, value4, value5 and the creation stamp stay as added.
    EXPECT_EQ((std::vector<std::string>{cell(N::category, id), cell(N::sendMark, id), cell(N::state, id),
                                        cell(N::value4, id), cell(N::value5, id), cell(N::createdAt, id)}),
              fixed);
    EXPECT_EQ(fixed[5], "2026-01-05 07:08:09");
    expectColumns(id, {
                          {N::changedAt, "2026-11-23 18:04:05"},
                          {N::text8, "title 2"},
                          {N::text9, "place 2"},
                          {N::startTime, "2026-03-02 09:00:00"},
                          {N::endTime, "2026-03-02 10:30:00"},
                          {N::text16, "agenda 2"},
                          {N::pairedWord, "19"},
                          {N::pairedText, "paired 2"},
                          {N::word22, "24"},
                          {N::word30, "32"},
                      });
    EXPECT_EQ((Rows{{cell(N::summaryState, id), cell(N::summaryValue11, id), cell(N::summaryContent, id)}}),
              summaryColumns);

    // Roles 0 to 5 and kind 0 now hold the new lists (no role 2 left); the summary's and the
    // task's rows are as they were.
    const std::string idText = std::to_string(id), taskText = std::to_string(task);
    // The rows of the minutes (role 6) and of the task (role 7) are passed as extras, so the
    // comparison fails if the update erased them with the roles it rewrites.
    EXPECT_EQ(contactsOf(id), expectedContacts(changed, id, {idText + "/6/66/scribe", taskText + "/7/66/doer"}));
    EXPECT_EQ(accessoriesOf(id),
              expectedAccessories(changed, id, {idText + "/1/minutes.doc//0/0", taskText + "/2/plan.xls//0/0"}));
    EXPECT_EQ(tableRows(1), tasks);
    // A second notice with the same kinds of rows guards against an erase or update that is not
    // limited to one notice id.
    EXPECT_EQ(tableRows(N::noticeId, other), otherNotice);
    EXPECT_EQ(tableRows(C::noticeId, other), otherContacts);
}

TEST_F(NoticeWritingTest, UpdateNoticeNeverWritesTheColumnsOnlyAnAddWrites) {
    const uint32_t id = add(sampleNotice(1));
    // The whole row is kept, so a change to any column shows, not only to the ones named here.
    const Row before = tableRows(N::noticeId, id)[0];
    stNotice same = sampleNotice(1);
    // Gives the five add-only fields other values, among them 0, an empty text and the largest
    // 32-bit number, so that none of these is treated as a special case.
    same.category = 3;
    same.state = 4;
    same.value4 = 0;
    same.value5 = 0xFFFFFFFF;
    same.sendMark.clear();
    zandrel::testing::setClock(kUpdateTime);
    ASSERT_EQ(UpdateNotice(&same, id), 1);
    Row after = tableRows(N::noticeId, id)[0];
    EXPECT_EQ(at(after, N::changedAt), "2026-11-23 18:04:05");
    // Puts the old change stamp back into the new row; after that the two rows must agree in every
    // column.
    after.at(zandrel::columnNumber(N::changedAt)) = at(before, N::changedAt);
    EXPECT_EQ(after, before);
}

TEST_F(NoticeWritingTest, FailedUpdateNoticeLeavesTheDatabaseAsItWas) {
    // An update erases the contacts role by role, so the sixth contact erase is role 5. The
    // samples hold two contacts in role 0, which makes the third add the first of role 1. Unlike
    // an add, a failing child step logs only its own message, with none from UpdateNotice.
    const struct {
        const char* name;
        std::vector<Fault> faults;
        Messages messages;
        // Uses id 9999, which has no row. For an update that is a failure with the same message as
        // a failing write, while a delete of a missing id succeeds.
        bool missingId = false;
    } cases[] = {
        {"row update fails", {{fault::Call::update, 0, 1}}, {"UpdateNotice update Abend"}},
        {"no such notice", {}, {"UpdateNotice update Abend"}, true},
        {"role 0 erase", {{fault::Call::erase, 2, 1}}, {"AddContactEx erase Abend"}},
        {"role 5 erase", {{fault::Call::erase, 2, 6}}, {"AddContactEx erase Abend"}},
        {"accessory erase", {{fault::Call::erase, 3, 1}}, {" DeleteAccessoryExerase Abend"}},
        {"first role 1 contact add", {{fault::Call::add, 2, 3}}, {"AddContactEx add Abend"}},
        {"accessory add", {{fault::Call::add, 3, 1}}, {"AddAccessoryEx add Abend"}},
        {"commit", {{fault::Call::commit, -1, 1}}, {"UpdateNotice update Abend"}},
    };
    const uint32_t id = addWithSummaryAndTask(1);
    addWithSummaryAndTask(2);
    zandrel::testing::setClock(kUpdateTime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from the stored notice in texts and lists, so any step left standing after the
        // failure would show in the tables.
        const stNotice changed = sampleNotice(7, 2);
        expectFailureLeavesTables(c.faults, c.messages,
                                  [&] { EXPECT_EQ(UpdateNotice(&changed, c.missingId ? 9999 : id), 0); });
    }
}

TEST_F(NoticeWritingTest, DeleteNoticeRemovesTheNoticeWithAllItsRows) {
    const uint32_t id = addWithSummaryAndTask(1);
    const uint32_t other = addWithSummaryAndTask(2);
    // The rows of the other notice, in table order: notice, task, contacts, accessories. After the
    // delete the full dump must equal exactly these, which checks both that nothing of the first
    // notice is left and that nothing of the second is gone.
    const Rows others[] = {tableRows(N::noticeId, other), tableRows(zandrel::TaskColumn::noticeId, other),
                           tableRows(C::noticeId, other), tableRows(A::noticeId, other)};
    ztest::LogWatch log;
    EXPECT_EQ(DeleteNotice(id), 1);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(dumpTables(), (std::array<Rows, 4>{others[0], others[1], others[2], others[3]}));
}

TEST_F(NoticeWritingTest, DeleteNoticeOfAMissingIdSucceeds) {
    // The stored notice is there to show that an unknown id does not match some other row.
    addWithSummaryAndTask(1);
    const auto before = dumpTables();
    ztest::LogWatch log;
    EXPECT_EQ(DeleteNotice(9999), 1);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(dumpTables(), before);
}

TEST_F(NoticeWritingTest, FailedDeleteNoticeKeepsTheNoticeWhole) {
    // The erases run from accessories to the notice row, and each one that fails logs the same
    // text, so two failures give two messages. A failing commit logs it once although all four
    // erases went through.
    const struct {
        const char* name;
        std::vector<Fault> faults;
        Messages messages;
    } cases[] = {
        {"accessory erase", {{fault::Call::erase, 3, 1}}, {"RealDelete erase Abend"}},
        {"contact erase", {{fault::Call::erase, 2, 1}}, {"RealDelete erase Abend"}},
        {"task erase", {{fault::Call::erase, 1, 1}}, {"RealDelete erase Abend"}},
        {"notice row erase", {{fault::Call::erase, 0, 1}}, {"RealDelete erase Abend"}},
        {"first and last erase",
         {{fault::Call::erase, 3, 1}, {fault::Call::erase, 0, 1}},
         {"RealDelete erase Abend", "RealDelete erase Abend"}},
        {"commit", {{fault::Call::commit, -1, 1}}, {"RealDelete erase Abend"}},
    };
    const uint32_t id = addWithSummaryAndTask(1);
    addWithSummaryAndTask(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailureLeavesTables(c.faults, c.messages, [&] { EXPECT_EQ(DeleteNotice(id), 0); });
        // Every step is made whatever the others did.
        for (int table = 0; table < 4; ++table) EXPECT_EQ(fault::count(fault::Call::erase, table), 1) << table;
    }
}

// Keeps the order of the list, unlike contactsOf, so comparing two results also checks that
// contacts are read back in the order they were written.
std::vector<std::string> listed(const std::list<stContact>& contacts) {
    std::vector<std::string> out;
    for (const stContact& c : contacts) out.push_back(std::to_string(c.value1) + "/" + narrow(c.userName));
    return out;
}

// Leaves value8 out: the notice writer derives that column from value6, and accessoriesOf checks
// it.
std::vector<std::string> listed(const std::list<stAccessory>& accessories) {
    std::vector<std::string> out;
    for (const stAccessory& a : accessories)
        out.push_back(narrow(a.text5) + "/" + narrow(a.text7) + "/" + std::to_string(a.value6));
    return out;
}

// Reads one column of the notice table by its number. The result of the call is dropped, so a read
// that fills in nothing shows as an empty text, which the check for 19 characters would catch.
std::u16string fieldText(int column, uint32_t noticeId) {
    std::u16string value;
    GetFieldVaulesString(0, column, 0, static_cast<int>(noticeId), &value);
    return value;
}

// Compares what the loader returned with the record given to the writer. Stamps are not covered,
// so the caller checks them apart.
void expectSameNotice(const stNotice& read, const stNotice& written) {
    EXPECT_EQ(read.noticeId, written.noticeId);
    EXPECT_EQ(read.category, written.category);
    EXPECT_EQ(read.sendMark, written.sendMark);
    EXPECT_EQ(read.state, written.state);
    EXPECT_EQ(read.value4, written.value4);
    EXPECT_EQ(read.value5, written.value5);
    EXPECT_EQ(read.text8, written.text8);
    EXPECT_EQ(read.text9, written.text9);
    EXPECT_EQ(read.text16, written.text16);
    EXPECT_EQ(read.startTime, written.startTime);
    EXPECT_EQ(read.endTime, written.endTime);
    EXPECT_EQ(read.word22, written.word22);
    EXPECT_EQ(read.word30, written.word30);
    EXPECT_EQ(read.pairedText1.word, written.pairedText1.word);
    EXPECT_EQ(read.pairedText1.firstText, written.pairedText1.firstText);
    for (int role = 0; role < 5; ++role) EXPECT_EQ(listed(read.roleContacts[role]), listed(written.roleContacts[role]));
    EXPECT_EQ(listed(read.accessories), listed(written.accessories));
    // Role 5 is written and rewritten with the notice but no read returns it.
    EXPECT_TRUE(read.role5Contacts.empty());
}

TEST_F(NoticeWritingTest, WrittenNoticesReadBackWhole) {
    // The real clock is wanted here: the stamp is checked against the time just before and just
    // after the add, not against a constant.
    zandrel::testing::setClock(std::nullopt);
    stNotice n = sampleNotice(3);
    const std::u16string before = zandrel::timeStamp(zandrel::localNow());
    ASSERT_EQ(AddNewNotice(&n), 1);
    const std::u16string after = zandrel::timeStamp(zandrel::localNow());
    stNotice* read = nullptr;
    ASSERT_EQ(GetNotice(n.noticeId, &read, 0), 1);
    expectSameNotice(*read, n);

    // One clock reading for both stamps, the local time of the add in its fixed layout.
    const std::u16string created = fieldText(6, n.noticeId);
    EXPECT_EQ(fieldText(7, n.noticeId), created);
    // Four-digit year, two digits for each other part and five separators make 19 characters. With
    // that fixed width, comparing texts is the same as comparing times, which the next two checks
    // rely on.
    ASSERT_EQ(created.size(), 19u);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);

    // The shorter lists and the emptied role 1 show that a load after an update returns the new
    // lists and none of the old contacts.
    stNotice changed = sampleNotice(4, 2);
    changed.roleContacts[1].clear();
    zandrel::testing::setClock(kUpdateTime);
    ASSERT_EQ(UpdateNotice(&changed, n.noticeId), 1);
    ASSERT_EQ(GetNotice(n.noticeId, &read, 0), 1);
    // The columns only an add writes keep the added values.
    changed.noticeId = n.noticeId;
    changed.category = n.category;
    changed.sendMark = n.sendMark;
    changed.state = n.state;
    changed.value4 = n.value4;
    changed.value5 = n.value5;
    expectSameNotice(*read, changed);
    // Column 6 is the creation stamp and column 7 the change stamp; only the second follows the
    // update.
    EXPECT_EQ(fieldText(6, n.noticeId), created);
    EXPECT_EQ(fieldText(7, n.noticeId), u"2026-11-23 18:04:05");
}

TEST_F(NoticeWritingTest, WritersLeaveTheNoticeCacheAlone) {
    stNotice n = sampleNotice(1);
    ASSERT_EQ(AddNewNotice(&n), 1);
    stNotice* cached = nullptr;
    ASSERT_EQ(GetNotice(n.noticeId, &cached, 0), 1);
    // Copied out now, because cached points at the shared notice and not at a snapshot of it.
    const std::vector<std::string> contacts = listed(cached->roleContacts[2]);

    const stNotice changed = sampleNotice(2);
    ASSERT_EQ(UpdateNotice(&changed, n.noticeId), 1);
    // The last argument 1 returns the cache without reading, so id 0 plays no part. It still shows
    // title 1 after the update: a host that wants the new values has to load the notice again.
    ASSERT_EQ(GetNotice(0, &cached, 1), 1);
    EXPECT_EQ(cached->text8, u"title 1");
    EXPECT_EQ(listed(cached->roleContacts[2]), contacts);

    // Even a delete leaves the cached notice in place, so a cached notice is no sign that its row
    // still exists.
    ASSERT_EQ(DeleteNotice(n.noticeId), 1);
    ASSERT_EQ(GetNotice(0, &cached, 1), 1);
    EXPECT_EQ(cached->noticeId, n.noticeId);
    EXPECT_EQ(cached->text8, u"title 1");
    EXPECT_EQ(listed(cached->roleContacts[2]), contacts);
    // A load sees the notice gone.
    EXPECT_EQ(GetNotice(n.noticeId, &cached, 0), 0);
}

TEST_F(NoticeWritingTest, ANullNoticeFailsWithoutTouchingTheDatabase) {
    const uint32_t id = addWithSummaryAndTask(1);
    // No fault is set: the null pointer alone makes the writer fail, with the same message as a
    // failing row write.
    expectFailureLeavesTables({}, {"AddNewNotice add  Abend"}, [] { EXPECT_EQ(AddNewNotice(nullptr), 0); });
    expectFailureLeavesTables({}, {"UpdateNotice update Abend"}, [&] { EXPECT_EQ(UpdateNotice(nullptr, id), 0); });
}

TEST_F(NoticeWritingTest, WithoutAnOpenDataBankEveryWriterFails) {
    stNotice n = sampleNotice(1);
    // CloseDB and OpenDB return 0 for success, the reverse of the writers, where 0 means failure.
    ASSERT_EQ(CloseDB(), 0);
    ztest::LogWatch log;
    EXPECT_EQ(AddNewNotice(&n), 0);
    EXPECT_EQ(UpdateNotice(&n, 1), 0);
    EXPECT_EQ(DeleteNotice(1), 0);
    // DeleteNotice goes through its four erases even now and logs one message for each, which
    // accounts for the four equal lines.
    EXPECT_EQ(log.messages(),
              (Messages{"AddNewNotice add  Abend", "UpdateNotice update Abend", "RealDelete erase Abend",
                        "RealDelete erase Abend", "RealDelete erase Abend", "RealDelete erase Abend"}));
    // Opens the data bank again so that the fixture's teardown meets it in the state SetUp left it
    // in.
    ASSERT_EQ(OpenDB(), 0);
}

// Inside a transaction of the caller the writers take part in it: a failing step leaves what
// was written to the caller, and nothing is committed behind its back.
TEST_F(NoticeWritingTest, InsideACallersTransactionTheWriterDoesNotCommit) {
    ASSERT_EQ(bank()->begin(), 0);
    stNotice n = sampleNotice(1);
    ASSERT_EQ(AddNewNotice(&n), 1);
    // The add succeeded but the transaction is still open, so the decision to commit stays with
    // the caller.
    EXPECT_TRUE(bank()->inTransaction());
    // Undoing the outer transaction must take the notice row and its contacts with it; a commit
    // inside the writer would have left them behind.
    ASSERT_EQ(bank()->rollback(), 0);
    EXPECT_TRUE(tableRows(0).empty());
    EXPECT_TRUE(tableRows(2).empty());
}

}  // namespace

// A composite writer that cannot begin its transaction runs none of its steps: each would
// otherwise stay written on its own.
TEST_F(NoticeWritingTest, WritersThatCannotBeginRunNoStep) {
    // Has to be stored while the data bank still works; the update, delete, minutes and task cases
    // below refer to it.
    const uint32_t id = add(sampleNotice(1));
    stNotice notice = sampleNotice(2);
    stSummary summary;
    summary.content = u"minutes";
    stTask task = sampleTask(1);
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* message;
    };
    // Every entry returns 0 to the loop. UpdateTask's own result is not looked at: the comma
    // expression supplies the 0, so that case rests on the message and the counts.
    const Case cases[] = {
        {"AddNewNotice", [&] { return AddNewNotice(&notice); }, "AddNewNotice Abend"},
        {"UpdateNotice", [&] { return UpdateNotice(&notice, id); }, "UpdateNotice update Abend"},
        {"DeleteNotice", [&] { return DeleteNotice(id); }, "RealDelete erase Abend"},
        {"AddNewSummary", [&] { return AddNewSummary(&summary, &id); }, "AddNewSummary Abend"},
        {"AddNewTask", [&] { return AddNewTask(&id, &task); }, "AddNewTask Abend"},
        {"UpdateTask", [&] { return (UpdateTask(&task, 1, id), 0); }, "UpdateTask update Abend"},
    };
    // Closed behind the library's back: the library still takes the data bank for open.
    ASSERT_EQ(bank()->close(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts and log start anew for each writer, so a step run by one is not blamed on the
        // next.
        fault::reset();
        ztest::LogWatch log;
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(log.messages(), Messages{c.message});
        // The count covers all tables at once. DeleteNotice logs one line here instead of four,
        // because without a transaction it does not reach its erases.
        for (fault::Call call : {fault::Call::get, fault::Call::add, fault::Call::update, fault::Call::erase})
            EXPECT_EQ(fault::count(call, -1), 0);
    }
    // Closed directly on the bank, so it is reopened the same way and not through OpenDB.
    ASSERT_EQ(bank()->open(), 0);
}
