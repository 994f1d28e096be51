/*
 * Pins down GetDisplayNotice, which loads one notice into a cached object and hands out a pointer
 * to it. A repeated id is answered from the cache, and flag 1 makes the cache forget which id it
 * holds. SetUp clears that memory, stores two notices with different contents and adds rows the
 * load must ignore. Tests compare the cached notice with a Shown value and use the fault counters
 * on tables 0 and 2 to tell a database read from a cache hit.
 */
#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <list>
#include <string>
#include <vector>

#include "core/table_access.h"
#include "support/fixture.h"
#include "support/listing_rows.h"
#include "support/rows.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
namespace fault = VORLAN_PC_DATABASE::fault;
using Names = std::vector<std::u16string>;
using Messages = std::vector<std::string>;

Names namesOf(const std::list<stContact>& contacts) {
    Names names;
    for (const stContact& c : contacts) names.push_back(c.userName);
    return names;
}

struct Shown {
    std::u16string text8, text9, text16, startTime, endTime;
    uint32_t value5;
    std::vector<Names> roles;  // roleContacts 0 to 4
};

Shown shown(const stNotice& n) {
    Shown s{n.text8, n.text9, n.text16, n.startTime, n.endTime, n.value5, {}};
    for (const auto& list : n.roleContacts) s.roles.push_back(namesOf(list));
    return s;
}

void expectShown(const stNotice& n, const Shown& want) {
    const Shown got = shown(n);
    EXPECT_EQ(got.text8, want.text8);
    EXPECT_EQ(got.text9, want.text9);
    EXPECT_EQ(got.text16, want.text16);
    EXPECT_EQ(got.startTime, want.startTime);
    EXPECT_EQ(got.endTime, want.endTime);
    EXPECT_EQ(got.value5, want.value5);
    EXPECT_EQ(got.roles, want.roles);
}

// A full load costs one get on table 0 for the notice and five on table 2, one per role.
int noticeGets() { return fault::count(fault::Call::get, 0); }
int contactGets() { return fault::count(fault::Call::get, 2); }

const Shown kFirst{u"Plan",
                   u"Notes",
                   u"Room 4",
                   u"2024-05-02 09:00:00",
                   u"2024-05-02 10:00:00",
                   7,
                   {{u"ann", u"bob"}, {}, {u"cid"}, {u"dan"}, {u"eve"}}};
// Where this notice is empty, in text9 and roles 3 and 4, kFirst is not, so anything left over
// from an earlier load of kFirst would show.
const Shown kSecond{
    u"Review", u"", u"Hall", u"2024-06-01 14:00:00", u"2024-06-01 15:30:00", 9, {{u"fay"}, {u"gus"}, {u"hal"}, {}, {}}};

class DisplayNoticeTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The display cache and its remembered id outlive a test; ids restart in a new database.
        stNotice* ignored = nullptr;
        ASSERT_EQ(GetDisplayNotice(0, &ignored, 1), 1);
        // Category and value4 are non-zero here, so the later checks that both stay 0 in the
        // loaded notice prove they were not read.
        first_ = addNotice(kFirst, 2, 3);
        second_ = addNotice(kSecond, 1, 4);
        // Rows the display read must leave alone: role 5 and summary contacts, a task's contact
        // of role 0, an accessory, a task and the minutes of the first notice.
        const ztest::ContactRow others[] = {{first_, first_, 5, u"role5", u"", 0},
                                            {first_, first_, 6, u"minutes", u"", 0},
                                            {first_, 77, 0, u"task owner", u"", 0}};
        // The task's contact shares role 0 with ann and bob; only its owner id 77 sets it apart,
        // so a load that went by notice id and role alone would list it.
        for (const auto& row : others) ASSERT_NE(ztest::addContactRow(row), 0u);
        const uint32_t kind = 0, task = 77;
        const std::u16string content = u"minutes text";
        ASSERT_NE(ztest::addRow<ztest::AccessoryColumn>({{ztest::AccessoryColumn::noticeId, first_},
                                                         {ztest::AccessoryColumn::ownerId, first_},
                                                         {ztest::AccessoryColumn::kind, kind}}),
                  0u);
        ASSERT_NE(
            ztest::addRow<ztest::TaskColumn>({{ztest::TaskColumn::noticeId, first_}, {ztest::TaskColumn::state, task}}),
            0u);
        std::vector<db::stGroup> row{{{{zandrel::kRowIdColumn, 0, &first_, 5, 0}}, 0}};
        uint32_t summaryState = 1;
        using N = zandrel::NoticeColumn;
        ASSERT_EQ(
            bank()->table(0)->update(db::stFilter{&row, 0}, {zandrel::field(N::summaryContent, 8, content.c_str()),
                                                             zandrel::field(N::summaryState, 5, &summaryState)}),
            0);
        fault::reset();
    }

    // Owner and notice of these contacts are both the notice itself, unlike a task's contact.
    // Names are added in list order, the order in which the tests expect them back.
    uint32_t addNotice(const Shown& s, uint32_t category, uint32_t value4) {
        ztest::NoticeRow row{category, s.startTime, s.text8, s.text16, s.text9, s.endTime, u"", s.value5, value4};
        uint32_t id = ztest::addNoticeRow(row);
        for (uint32_t role = 0; role < s.roles.size(); ++role)
            for (const auto& name : s.roles[role]) ztest::addContactRow({id, id, role, name, u"", 0});
        return id;
    }

    // Writes to the table directly, so the display cache does not learn of the change. A failing
    // ASSERT ends only this helper, not the calling test.
    void setText8(uint32_t id, const std::u16string& text) {
        std::vector<db::stGroup> row{{{{zandrel::kRowIdColumn, 0, &id, 5, 0}}, 0}};
        ASSERT_EQ(bank()->table(0)->update(db::stFilter{&row, 0},
                                           {zandrel::field(zandrel::NoticeColumn::text8, 8, text.c_str())}),
                  0);
    }

    uint32_t first_ = 0;
    uint32_t second_ = 0;
};

TEST_F(DisplayNoticeTest, LoadsTheDisplayColumnsAndTheContactsOfRoles0To4) {
    stNotice* notice = nullptr;
    ztest::LogWatch log;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    ASSERT_NE(notice, nullptr);
    expectShown(*notice, kFirst);
    EXPECT_TRUE(notice->role5Contacts.empty());
    EXPECT_TRUE(notice->accessories.empty());
    EXPECT_TRUE(notice->vSummary.empty());
    EXPECT_TRUE(notice->vTask.empty());
    EXPECT_TRUE(notice->vNotice.empty());
    // The cached notice does not carry its own id, so a caller cannot tell from it which notice is
    // loaded.
    EXPECT_EQ(notice->noticeId, 0u);
    EXPECT_EQ(notice->category, 0u);
    EXPECT_EQ(notice->value4, 0u);
    EXPECT_EQ(log.messages(), Messages{});
    EXPECT_EQ(fault::count(fault::Call::get, 1), 0);
    EXPECT_EQ(fault::count(fault::Call::get, 3), 0);

    stNotice* again = nullptr;
    ASSERT_EQ(GetDisplayNotice(second_, &again, 0), 1);
    EXPECT_EQ(again, notice);
    expectShown(*notice, kSecond);
}

TEST_F(DisplayNoticeTest, RepeatedIdIsReadOnceUntilTheFlagForgetsIt) {
    stNotice* notice = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    EXPECT_EQ(noticeGets(), 1);
    EXPECT_EQ(contactGets(), 5);

    setText8(first_, u"Changed");
    stNotice* again = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &again, 0), 1);
    EXPECT_EQ(again, notice);
    EXPECT_EQ(noticeGets(), 1);
    EXPECT_EQ(contactGets(), 5);
    EXPECT_EQ(notice->text8, u"Plan");

    stNotice* flagged = nullptr;
    // The flag call still returns the old content and reads nothing; it only makes the next
    // request for the same id a real load.
    ASSERT_EQ(GetDisplayNotice(first_, &flagged, 1), 1);
    EXPECT_EQ(flagged, notice);
    EXPECT_EQ(noticeGets(), 1);
    EXPECT_EQ(notice->text8, u"Plan");

    ASSERT_EQ(GetDisplayNotice(first_, &again, 0), 1);
    EXPECT_EQ(noticeGets(), 2);
    EXPECT_EQ(contactGets(), 10);
    EXPECT_EQ(notice->text8, u"Changed");
    EXPECT_EQ(shown(*notice).roles, kFirst.roles);  // emptied before the reload, not doubled
}

// After the flag the cache acts as if it held id 0, so asking for 0 counts as a repeat: success,
// no read, old content.
TEST_F(DisplayNoticeTest, IdZeroAfterTheFlagReadsNothing) {
    stNotice* notice = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 1), 1);
    fault::reset();
    stNotice* again = nullptr;
    EXPECT_EQ(GetDisplayNotice(0, &again, 0), 1);
    EXPECT_EQ(again, notice);
    EXPECT_EQ(noticeGets(), 0);
    EXPECT_EQ(contactGets(), 0);
    expectShown(*notice, kFirst);
}

// A missing row is a success to the caller. The id is remembered all the same: the first request
// for 999 brings the notice gets from 1 to 2, the second leaves them at 2. Contacts are not read
// without a row, so their count stays at 5.
TEST_F(DisplayNoticeTest, MissingRowKeepsTheCacheAndIsNotRetried) {
    stNotice* notice = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    ztest::LogWatch log;
    EXPECT_EQ(GetDisplayNotice(999, &notice, 0), 1);
    expectShown(*notice, kFirst);
    EXPECT_EQ(noticeGets(), 2);
    EXPECT_EQ(contactGets(), 5);
    EXPECT_EQ(GetDisplayNotice(999, &notice, 0), 1);
    EXPECT_EQ(noticeGets(), 2);
    EXPECT_EQ(log.messages(), Messages{});
}

TEST_F(DisplayNoticeTest, LongTextArrivesCutToTheSizeArgument) {
    const std::u16string longText(600, u'x');
    setText8(first_, longText);
    stNotice* notice = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    // 1023 bytes hold 510 characters and the terminator.
    EXPECT_EQ(notice->text8, longText.substr(0, 510));
    EXPECT_EQ(notice->text9, kFirst.text9);
}

TEST_F(DisplayNoticeTest, Failures) {
    // The second notice is on display when the read of the first fails.
    Shown partlyRead = kSecond;
    // The columns are read in the order text8, text9, text16, so when the third read throws, the
    // first two are already replaced and the rest still belongs to kSecond.
    partlyRead.text8 = kFirst.text8;
    partlyRead.text9 = kFirst.text9;
    // Role 2 is empty here and does not keep kSecond's hal: its list is emptied before the get
    // that fails, while roles 0 and 1 are already loaded.
    Shown twoRolesRead{kFirst.text8,
                       kFirst.text9,
                       kFirst.text16,
                       kFirst.startTime,
                       kFirst.endTime,
                       kFirst.value5,
                       {kFirst.roles[0], kFirst.roles[1], {}, {}, {}}};
    // An error at the end of the notice rows comes after the columns are copied but before the
    // contact lists are touched.
    Shown columnsRead = kFirst;
    columnsRead.roles = kSecond.roles;
    // Moves are counted across roles: ann and bob take moves 1 and 2, role 1 has no rows and takes
    // none, so move 3 follows cid, who is already in the list when it fails.
    Shown threeRolesRead = twoRolesRead;
    threeRolesRead.roles[2] = kFirst.roles[2];
    struct Case {
        const char* name;
        fault::Call call;
        int table;
        int nth;
        Messages messages;
        Shown after;
        int contactGets;
    };
    const Case cases[] = {
        {"notice get fails", fault::Call::get, 0, 1, {"GetDisplayNotice get Abend"}, kSecond, 0},
        {"reading text16 throws", fault::Call::readValue, 0, 3, {"GetDisplayNotice Abend"}, partlyRead, 0},
        {"contact get of role 2 fails", fault::Call::get, 2, 3, {"GetContact get Abend"}, twoRolesRead, 3},
        {"the notice rows end in an error", fault::Call::moveNext, 0, 1, {"GetDisplayNotice Abend"}, columnsRead, 0},
        {"role 2 contacts end in an error", fault::Call::moveNext, 2, 3, {"GetContact Abend"}, threeRolesRead, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stNotice* notice = nullptr;
        ASSERT_EQ(GetDisplayNotice(second_, &notice, 0), 1);
        fault::reset();
        fault::arm(c.call, c.table, c.nth, 5);
        ztest::LogWatch log;
        EXPECT_EQ(GetDisplayNotice(first_, &notice, 0), 0);
        EXPECT_EQ(log.messages(), c.messages);
        expectShown(*notice, c.after);
        EXPECT_EQ(contactGets(), c.contactGets);

        // A failed read is not remembered: the same id is read again, and so is the notice shown
        // before, whose content the failed read overwrote in part.
        for (uint32_t id : {first_, second_}) {
            fault::reset();
            ASSERT_EQ(GetDisplayNotice(id, &notice, 0), 1);
            EXPECT_EQ(noticeGets(), 1);
            expectShown(*notice, id == first_ ? kFirst : kSecond);
            // For first_ this is a repeat and reads nothing. For second_ it puts the first notice
            // back, so the next case's load of second_ is a real read.
            ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
        }
    }
}

// A closed bank ends like a failed get: the cached content stays, and the pointer handed out
// earlier still shows it.
TEST_F(DisplayNoticeTest, WithoutOpenDataBankFailsAndKeepsTheCache) {
    stNotice* notice = nullptr;
    ASSERT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    ASSERT_EQ(CloseDB(), 0);
    ztest::LogWatch log;
    EXPECT_EQ(GetDisplayNotice(second_, &notice, 0), 0);
    EXPECT_EQ(log.messages(), Messages{"GetDisplayNotice get Abend"});
    expectShown(*notice, kFirst);
}

// A call with a null out pointer must not leave the id remembered; otherwise the second call would
// count as a repeat and read nothing.
TEST_F(DisplayNoticeTest, NullOutReadsNothing) {
    EXPECT_EQ(GetDisplayNotice(first_, nullptr, 0), 0);
    EXPECT_EQ(noticeGets(), 0);
    stNotice* notice = nullptr;
    EXPECT_EQ(GetDisplayNotice(first_, &notice, 0), 1);
    EXPECT_EQ(noticeGets(), 1);
}

}  // namespace
