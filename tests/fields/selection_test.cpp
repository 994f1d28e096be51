/*
 * Checks which notice ids GetAllID lists for a category and a pair of selection texts, and what
 * GetAllMeetingCount counts. ConstructSelectCondition stores the texts and later GetAllID calls
 * use them, so a test sets the texts before it lists. Category 5 adds a second step, which reads
 * the contact table and keeps the notices in which the current user holds role 7. The failure
 * tests arm a fault on table 0 (notices) or 2 (contacts) and compare both the ids and the exact
 * log messages.
 */
#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <string>
#include <vector>

#include "core/columns.h"
#include "support/fixture.h"
#include "support/listing_rows.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
namespace fault = VORLAN_PC_DATABASE::fault;
using Ids = std::vector<uint32_t>;
using Messages = std::vector<std::string>;

class SelectionTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The selection texts outlive a test: start each one without a search.
        ConstructSelectCondition(u"", u"");
    }

    static Ids allIds(int category) {
        Ids ids{99, 98};  // never survive the call
        GetAllID(&ids, category);
        return ids;
    }

    // Notices 1 to 6 in all four category values; texts chosen so each search hits a known few.
    void addSearchFixture() {
        // The first value is the category value, the second the start time. The expected lists
        // rely on ids 1 to 6 in this order, so a row put in between would shift them. Notice 3
        // starts in April but has 2024-03-05 in its sixth field, and notice 6 has "budget" in
        // column 20 alone: both are there to be missed by a search.
        const ztest::NoticeRow rows[] = {
            {0, u"2024-03-05 09:00:00", u"Budget review", u"Room A", u"", u"2024-03-05 10:00:00", u"", 0, 0},
            {1, u"2024-03-05 14:00:00", u"Hiring", u"", u"budget notes", u"2024-03-05 15:00:00", u"", 0, 0},
            {2, u"2024-04-01 10:00:00", u"Offsite", u"BUDGET hall", u"", u"2024-03-05 11:00:00", u"", 0, 0},
            {3, u"2024-03-20 08:30:00", u"Retro", u"", u"100% done_ok", u"", u"", 0, 0},
            {0, u"2025-01-01 00:00:00", u"It's a 'quote' \\ back", u"", u"DROP TABLE notices; --", u"", u"", 0, 0},
            {1, u"2024-03-05 09:00:00", u"a_b", u"", u"", u"", u"budget in column 20", 0, 0},
        };
        for (const auto& row : rows) ASSERT_NE(ztest::addNoticeRow(row), 0u);
    }
};

TEST_F(SelectionTest, ListsTheIdsOfTheCategoryThatMatchTheSelectionTexts) {
    addSearchFixture();
    struct Case {
        const char* name;
        int category;
        std::u16string first;
        std::u16string second;
        Ids expected;
    };
    // "2024-03" fits the starts of notices 1, 2, 4 and 6, of which category 3 (value 0) keeps 1. A
    // percent sign taken as a wildcard would list six notices instead of notice 4 with its "100%".
    const Case cases[] = {
        {"category 1: values 0 and 1", 1, u"", u"", {1, 2, 5, 6}},
        {"category 2: value 1", 2, u"", u"", {2, 6}},
        {"category 3: value 0", 3, u"", u"", {1, 5}},
        {"category 4: value 3", 4, u"", u"", {4}},
        {"category 0 admits every row", 0, u"", u"", {1, 2, 3, 4, 5, 6}},
        {"category 6 admits every row", 6, u"", u"", {1, 2, 3, 4, 5, 6}},
        {"negative category admits every row", -1, u"", u"", {1, 2, 3, 4, 5, 6}},
        {"start prefix in every category", 0, u"2024-03", u"", {1, 2, 4, 6}},
        {"start prefix narrowed to category 1", 1, u"2024-03-05", u"", {1, 2, 6}},
        {"start prefix narrowed to category 3", 3, u"2024-03", u"", {1}},
        {"start prefix outside the category", 4, u"2024-03-05", u"", {}},
        {"first text is a prefix, not a substring", 0, u"03-05", u"", {}},
        {"first text looks at the start time only", 0, u"Budget", u"", {}},
        {"second text in columns 8, 16 and 9, any case", 0, u"", u"budget", {1, 2, 3}},
        {"second text narrowed to category 2", 2, u"", u"BUDGET", {2}},
        {"second text narrowed to category 4", 4, u"", u"budget", {}},
        {"first text wins over the second", 0, u"2025", u"budget", {5}},
        {"percent sign is literal", 0, u"", u"%", {4}},
        {"underscore is literal", 0, u"", u"_", {4, 6}},
        {"quotes are literal", 0, u"", u"'quote'", {5}},
        {"backslash is literal", 0, u"", u"\\", {5}},
        {"SQL keywords are literal", 0, u"", u"drop table notices; --", {5}},
        {"percent as a prefix is literal", 0, u"%", u"", {}},
        {"no match", 0, u"", u"nowhere", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::LogWatch log;
        ConstructSelectCondition(c.first, c.second);
        EXPECT_EQ(allIds(c.category), c.expected);
        EXPECT_EQ(log.messages(), Messages{});
    }
}

TEST_F(SelectionTest, SelectionTextsServeEveryCallUntilReplaced) {
    addSearchFixture();
    // GetAllID does not use the texts up: "budget" still narrows the second call, where category 3
    // alone would give 1 and 5.
    ConstructSelectCondition(u"", u"budget");
    EXPECT_EQ(allIds(0), (Ids{1, 2, 3}));
    EXPECT_EQ(allIds(3), (Ids{1}));
    ConstructSelectCondition(u"", u"");
    EXPECT_EQ(allIds(3), (Ids{1, 5}));
}

TEST_F(SelectionTest, EmptyTableListsNothing) {
    ztest::LogWatch log;
    EXPECT_EQ(allIds(1), Ids{});
    EXPECT_EQ(allIds(5), Ids{});
    EXPECT_EQ(log.messages(), Messages{});
}

TEST_F(SelectionTest, NoticeTableFailures) {
    addSearchFixture();
    struct Case {
        const char* name;
        fault::Call call;
        int nth;
        int category;
        Ids expected;
        Messages messages;
    };
    const Case cases[] = {
        {"get fails", fault::Call::get, 1, 0, {}, {"GetAllID get Abend1"}},
        {"get fails before the narrowing", fault::Call::get, 1, 5, {}, {"GetAllID get Abend1"}},
        {"reading the second row throws", fault::Call::readValue, 2, 0, {1, 3, 4, 5, 6}, {"GetAllID Abend1"}},
        // An error is no end of the rows: the ids before it are listed, and the failure logged.
        {"the rows end in an error after two", fault::Call::moveNext, 2, 0, {1, 2}, {"GetAllID Abend1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        // A throwing row read drops that id and goes on, so losing row 2 gives 1, 3, 4, 5, 6. A
        // failing moveNext ends the list: the first row needs no move, so the second move fails
        // with 1 and 2 already listed.
        fault::arm(c.call, 0, c.nth, 5);
        ztest::LogWatch log;
        EXPECT_EQ(allIds(c.category), c.expected);
        EXPECT_EQ(log.messages(), c.messages);
        // Without the notices there is nothing to narrow, so even category 5 must not reach the
        // contact table.
        EXPECT_EQ(fault::count(fault::Call::get, 2), 0);
    }
}

TEST_F(SelectionTest, WithoutOpenDataBankListsNothing) {
    addSearchFixture();
    // With the bank closed the get fails, which empties the list and logs. The rows outlast the
    // closing and are listed again after OpenDB.
    ASSERT_EQ(CloseDB(), 0);
    ztest::LogWatch log;
    EXPECT_EQ(allIds(1), Ids{});
    EXPECT_EQ(log.messages(), Messages{"GetAllID get Abend1"});
    ASSERT_EQ(OpenDB(), 0);
    EXPECT_EQ(allIds(1), (Ids{1, 2, 5, 6}));
}

class RoleNarrowingTest : public SelectionTest {
protected:
    // Category 5 admits notices 1, 3 and 5 (values 0 and 2); the current user holds role 7 in
    // notices 5 and 1 (twice), and in notices that category 5 or the table leaves out.
    void SetUp() override {
        SelectionTest::SetUp();
        addSearchFixture();
        // Notice 5 is named before notice 1, yet the expected list is 1, 5: the contact rows do
        // not set the order. Notice 3 belongs to category 5 but drops out, since its rows hold
        // role 8 or another name. Notice 2 has the role but the wrong category value.
        const ztest::ContactRow contacts[] = {
            {5, 50, 7, userName_, u"", 0},  {1, 10, 7, userName_, u"", 0},  {1, 11, 7, userName_, u"", 0},
            {2, 20, 7, userName_, u"", 0},  {3, 3, 8, userName_, u"", 0},   {3, 30, 7, u"someone else", u"", 0},
            {99, 90, 7, userName_, u"", 0}, {3, 31, 7, u"tester2", u"", 0},
        };
        for (const auto& row : contacts) ASSERT_NE(ztest::addContactRow(row), 0u);
    }
};

TEST_F(RoleNarrowingTest, KeepsTheCategoryNoticesWithARole7RowOfTheUser) {
    ztest::LogWatch log;
    EXPECT_EQ(allIds(5), (Ids{1, 5}));
    ConstructSelectCondition(u"2025", u"");
    EXPECT_EQ(allIds(5), (Ids{5}));
    EXPECT_EQ(log.messages(), Messages{});
}

TEST_F(RoleNarrowingTest, AnIdDeliveredTwiceIsListedOnce) {
    // A MoveNext that reports a row without advancing delivers notice 1 a second time.
    fault::arm(fault::Call::moveNext, 0, 1, 0);
    EXPECT_EQ(allIds(5), (Ids{1, 5}));
    // An armed fault fires once, so it is armed again. Category 3 has no narrowing and passes the
    // repeated id on; the narrowing of category 5 folds it into one.
    fault::arm(fault::Call::moveNext, 0, 1, 0);
    EXPECT_EQ(allIds(3), (Ids{1, 1, 5}));
}

TEST_F(RoleNarrowingTest, UserWithoutRole7RowsListsNothing) {
    SetUserID(userId(), u"nobody");
    ztest::LogWatch log;
    EXPECT_EQ(allIds(5), Ids{});
    EXPECT_EQ(log.messages(), Messages{});
}

TEST_F(RoleNarrowingTest, ARefusedNameHoldsNoRoleOfANamelessContact) {
    const ztest::ContactRow nameless{1, 12, 7, u"", u"", 0};
    ASSERT_NE(ztest::addContactRow(nameless), 0u);
    const std::u16string tooLong(30, u'x');
    // A refusal must leave no usable name behind. Had the earlier name stayed, the list would be
    // 1, 5; had it turned into an ordinary empty name, the nameless contact would bring in notice
    // 1.
    for (const char16_t* refused : {tooLong.c_str(), static_cast<const char16_t*>(nullptr)}) {
        ASSERT_EQ(SetUserID(userId(), refused), 1);
        EXPECT_EQ(allIds(5), Ids{});
    }
    ASSERT_EQ(SetUserID(userId(), u""), 0);
    EXPECT_EQ(allIds(5), Ids{1}) << "an empty name set on purpose is the nameless contacts' name";
}

TEST_F(RoleNarrowingTest, ContactTableFailures) {
    struct Case {
        const char* name;
        fault::Call call;
        int nth;
        Ids expected;
        Messages messages;
    };
    const Case cases[] = {
        {"get fails", fault::Call::get, 1, {}, {"GetAllID get Abend2"}},
        // The first contact row names notice 5; notice 1 still comes from its two rows.
        {"reading the first row throws", fault::Call::readValue, 1, {1}, {"GetAllID Abend2"}},
        {"reading the second row throws", fault::Call::readValue, 2, {1, 5}, {"GetAllID Abend2"}},
        // Rows cut short could leave out a notice the user holds a role in, never add one: still,
        // a list that is not known whole lists nothing.
        {"the rows end in an error", fault::Call::moveNext, 1, {}, {"GetAllID Abend2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        // The fault is on table 2, so the notices themselves are read whole. Losing the second
        // contact row changes nothing in the list, because the third row names notice 1 too.
        fault::arm(c.call, 2, c.nth, 5);
        ztest::LogWatch log;
        EXPECT_EQ(allIds(5), c.expected);
        EXPECT_EQ(log.messages(), c.messages);
    }
}

class MeetingCountTest : public SelectionTest {
protected:
    static int meetingCount() {
        // A start value that no test expects shows that the count is written on failure as well.
        int count = 77;
        GetAllMeetingCount(&count);
        return count;
    }
};

TEST_F(MeetingCountTest, CountsEveryNoticeRow) {
    ztest::LogWatch log;
    EXPECT_EQ(meetingCount(), 0);

    addSearchFixture();
    ConstructSelectCondition(u"2025", u"budget");  // counting ignores the selection
    EXPECT_EQ(meetingCount(), 6);

    const uint32_t two = 2, five = 5;
    constexpr uint32_t id = zandrel::kRowIdColumn;
    // The two conditions have to act as alternatives: no row has both ids, so joined the other way
    // nothing would be erased and the count would stay 6 instead of 4. The conditions point at two
    // and five, which must live until erase returns.
    std::vector<db::stGroup> groups{{{{id, 0, &two, 5, 0}, {id, 0, &five, 5, 0}}, 1}};
    ASSERT_EQ(bank()->table(0)->erase(db::stFilter{&groups, 0}), 0);
    EXPECT_EQ(meetingCount(), 4);
    EXPECT_EQ(log.messages(), Messages{});
}

TEST_F(MeetingCountTest, FailedGetOrRowsCountZero) {
    addSearchFixture();
    for (fault::Call call : {fault::Call::get, fault::Call::moveNext}) {
        // With six rows, the third moveNext fails when three have been reached, and the result
        // must be 0, not 3. The fault is then spent, so the second count below gives 6.
        fault::arm(call, 0, call == fault::Call::get ? 1 : 3, 11);
        ztest::LogWatch log;
        EXPECT_EQ(meetingCount(), 0) << "a count cut short is no count";
        EXPECT_EQ(log.messages(), Messages{"GetAllID get Abend"});
        EXPECT_EQ(meetingCount(), 6);
    }
}

}  // namespace
