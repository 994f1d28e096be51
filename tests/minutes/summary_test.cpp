/*
 * Checks that a summary written by AddNewSummary comes back through GetSummary, and what both
 * leave behind when a step fails. The text, state and value11 live in the notice's own row, while
 * contacts and accessories are child rows in tables 2 and 3, told apart from the notice's own by
 * role or kind. A write changes three tables in one transaction, so most checks compare dumps of
 * these tables before and after. Results are 1 for success and 0 for failure, and GetSummary
 * appends to the vector it is given.
 */
#include "minutes/summary.h"

#include "records/contact_storage.h"
#include "support/row_tests.h"

namespace {

using namespace ztest::row_tests;

std::vector<std::string> summaryColumns() {
    return ztest::dumpTable({ztest::NoticeColumn::noticeId, ztest::NoticeColumn::summaryState,
                             ztest::NoticeColumn::summaryValue11, ztest::NoticeColumn::summaryContent});
}

// The noticeId stays unset here, because AddNewSummary takes the notice from its second argument.
stSummary minutes(const std::u16string& content) {
    stSummary s;
    s.content = content;
    s.state = 3;
    s.value11 = 41;
    s.contacts = {ztest::contact(1, u"li.na"), ztest::contact(2, u"王芳")};
    s.accessories = {ztest::accessory(u"minutes.docx", u"/files/minutes.docx", 8)};
    return s;
}

// Notice `notice` with a summary written by the reader's own writer, and beside it rows of
// the notice itself (role 0, kind 0) that no summary operation may touch.
class SummaryTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        // The notice row has to come first: AddNewSummary updates an existing row and fails when
        // there is none.
        notice = ztest::addNoticeRow(u"Weekly review");
        ztest::addContactRow(notice, notice, 0, 9, u"notice role 0");
        ztest::addAccessoryRow(notice, notice, kNoticeAccessory, u"notice file", 9);
        ASSERT_EQ(AddNewSummary(&stored, &notice), 1);
    }

    // A copy of the three tables a summary write can change. Comparing it whole also catches stray
    // rows and changes to the notice's own contacts and accessories.
    std::vector<std::vector<std::string>> database() const {
        return {summaryColumns(), ztest::contactRows(), ztest::accessoryRows()};
    }

    uint32_t notice = 0;
    const stSummary stored = minutes(u"会议纪要: budget approved");
};

TEST_F(SummaryTest, WrittenSummaryIsStoredInTheNoticeRowAndReadBack) {
    const std::string id = std::to_string(notice);
    EXPECT_THAT(summaryColumns(), ElementsAre(id + "|3|41|会议纪要: budget approved"));
    // For a summary the owner in the second column is the notice itself, so the third column alone
    // separates its rows (role 6, kind 1) from those of the notice (role 0, kind 0).
    EXPECT_THAT(ztest::contactRows(), ElementsAre(id + "|" + id + "|0|9|notice role 0|", id + "|" + id + "|6|1|li.na|",
                                                  id + "|" + id + "|6|2|王芳|"));
    EXPECT_THAT(ztest::accessoryRows(), ElementsAre(id + "|" + id + "|0|notice file|9||0",
                                                    id + "|" + id + "|1|minutes.docx|8|/files/minutes.docx|8"));

    std::vector<stSummary> out;
    ASSERT_EQ(GetSummary(&out, notice, 0), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].noticeId, notice);
    EXPECT_EQ(out[0].state, 3u);
    EXPECT_EQ(out[0].value11, 41u);
    EXPECT_EQ(out[0].content, stored.content);
    ASSERT_EQ(out[0].contacts.size(), 2u);
    EXPECT_EQ(out[0].contacts.back().userName, u"王芳");
    ASSERT_EQ(out[0].accessories.size(), 1u);
    EXPECT_EQ(out[0].accessories.front().text7, u"/files/minutes.docx");
}

TEST_F(SummaryTest, WritingAgainReplacesOnlyTheSummarysChildRows) {
    stSummary next = minutes(u"second version");
    next.contacts = {ztest::contact(5, u"zhao")};
    next.accessories.clear();
    stSummary ignoredId = next;
    ignoredId.noticeId = notice + 1;  // the argument names the notice, not the record

    ASSERT_EQ(AddNewSummary(&ignoredId, &notice), 1);

    const std::string id = std::to_string(notice);
    EXPECT_THAT(summaryColumns(), ElementsAre(id + "|3|41|second version"));
    // The contacts li.na and 王芳 of the first version are gone, and the role 0 row stays: the erase
    // goes by role as well as by owner.
    EXPECT_THAT(ztest::contactRows(), ElementsAre(id + "|" + id + "|0|9|notice role 0|", id + "|" + id + "|6|5|zhao|"));
    EXPECT_THAT(ztest::accessoryRows(), ElementsAre(id + "|" + id + "|0|notice file|9||0"));
}

TEST_F(SummaryTest, NoSummaryWithoutText) {
    stSummary empty = minutes(u"");
    ASSERT_EQ(AddNewSummary(&empty, &notice), 1);
    const uint32_t untouched = ztest::addNoticeRow(u"never summarised");
    // This contact would be found if child rows were read for a notice without summary text.
    ztest::addContactRow(untouched, untouched, kSummaryRole, 1, u"stray");
    struct Case {
        const char* name;
        uint32_t noticeId;
    } cases[] = {{"text emptied by the writer", notice}, {"never written", untouched}, {"no such notice", 999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        std::vector<stSummary> out(1);
        EXPECT_EQ(GetSummary(&out, c.noticeId, 0), 1);
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(fault::count(Call::get, 2) + fault::count(Call::get, 3), 0) << "no child rows are read";
    }
    // Four rows: the notice's role 0 contact, the two contacts written with the empty text, and
    // the stray one.
    EXPECT_EQ(ztest::contactRows().size(), 4u) << "the emptied summary's contacts were written all the same";
}

TEST_F(SummaryTest, ReadingTwiceAppendsTwoCopies) {
    std::vector<stSummary> out;
    ASSERT_EQ(GetSummary(&out, notice, 0), 1);
    ASSERT_EQ(GetSummary(&out, notice, 0), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].content, out[0].content);
    // Two and not four: the second read fills a new record and does not add to the first.
    EXPECT_EQ(out[1].contacts.size(), 2u);
}

TEST_F(SummaryTest, LongTextArrivesCut) {
    std::u16string longText(1500, u'纪');
    stSummary big = minutes(longText);
    ASSERT_EQ(AddNewSummary(&big, &notice), 1);
    std::vector<stSummary> out;
    ASSERT_EQ(GetSummary(&out, notice, 0), 1);
    ASSERT_EQ(out.size(), 1u);
    // The length is held to a range, 1000 to 1023 of the 1500 characters, and the text must be an
    // unchanged beginning of the original. The test does not tell whether the cut happens on
    // writing or on reading.
    EXPECT_LE(out[0].content.size(), 1023u);
    EXPECT_GE(out[0].content.size(), 1000u);
    EXPECT_EQ(out[0].content, longText.substr(0, out[0].content.size()));
}

TEST_F(SummaryTest, ClearvSummaryEmptiesTheNoticesSummaries) {
    stNotice record;
    EXPECT_EQ(ClearvSummary(&record), 1);
    ASSERT_EQ(GetSummary(&record.vSummary, notice, 0), 1);
    ASSERT_EQ(record.vSummary.size(), 1u);
    EXPECT_EQ(ClearvSummary(&record), 1);
    EXPECT_THAT(record.vSummary, IsEmpty());
    EXPECT_EQ(ClearvSummary(nullptr), 1);
}

TEST_F(SummaryTest, WholeSummaryIsReadInOneReadTransaction) {
    // Clears the counts left by the writes in SetUp, so that the one commit counted below belongs
    // to GetSummary. The -1 counts calls whatever their table.
    fault::reset();
    std::vector<stSummary> out;
    ASSERT_EQ(GetSummary(&out, notice, 0), 1);
    EXPECT_EQ(fault::count(Call::commit, -1), 1);
    EXPECT_FALSE(bank()->inTransaction());
}

// Each case makes one component call of the write fail: the result, the log and a database
// exactly as it was before the write.
TEST_F(SummaryTest, FailedWriteLeavesTheDatabaseAsItWas) {
    struct Case {
        const char* name;
        Call call;
        int table;
        int nth;
        std::vector<std::string> messages;
    } cases[] = {
        {"notice row update", Call::update, 0, 1, {"AddNewSummary update Abend"}},
        {"contact erase", Call::erase, 2, 1, {"AddContactEx erase Abend", "AddNewSummary Abend"}},
        {"accessory erase", Call::erase, 3, 1, {" DeleteAccessoryExerase Abend", "AddNewSummary Abend"}},
        {"second contact add", Call::add, 2, 2, {"AddContactEx add Abend", "AddNewSummary Abend"}},
        {"accessory add", Call::add, 3, 1, {"AddAccessoryEx add Abend", "AddNewSummary Abend"}},
        {"commit", Call::commit, -1, 1, {"AddNewSummary Abend"}},
    };
    // State, text and contacts all differ from the stored summary, so a step that is not rolled
    // back shows in the comparison. When the second contact add fails, for example, the row is
    // updated, the old contacts are erased and one new contact is in. A failing helper logs its
    // own message first, then AddNewSummary adds one.
    stSummary next = minutes(u"rewritten");
    next.state = 4;
    next.contacts.push_back(ztest::contact(3, u"third"));
    const auto before = database();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::failOnce(c.call, c.table, c.nth);
        ztest::LogWatch log;

        EXPECT_EQ(AddNewSummary(&next, &notice), 0);

        EXPECT_EQ(log.messages(), c.messages);
        EXPECT_FALSE(bank()->inTransaction());
        EXPECT_EQ(database(), before);
    }
    // Compares once more after reopening, so that what was stored counts and not just the state of
    // the open bank.
    reopen();
    EXPECT_EQ(database(), before);
}

TEST_F(SummaryTest, WritingToAMissingNoticeAddsNothing) {
    const auto before = database();
    const uint32_t missing = 999;
    ztest::LogWatch log;
    // An update that finds no row is a failure. Going on would leave contacts and accessories that
    // belong to no notice.
    EXPECT_EQ(AddNewSummary(&stored, &missing), 0);
    EXPECT_THAT(log.messages(), ElementsAre("AddNewSummary update Abend"));
    EXPECT_EQ(database(), before);
}

TEST_F(SummaryTest, FailingWriteInsideTheCallersTransactionIsTheCallersToUndo) {
    const auto before = database();
    stSummary next = minutes(u"rewritten");
    ASSERT_EQ(bank()->begin(), 0);
    fault::arm(Call::add, 2, 1);
    EXPECT_EQ(AddNewSummary(&next, &notice), 0);
    EXPECT_TRUE(bank()->inTransaction());
    // One row is left of three: the summary's two contacts were erased before the add failed, and
    // the role 0 row stays. AddNewSummary neither commits nor rolls back a transaction it did not
    // begin.
    EXPECT_EQ(ztest::contactRows().size(), 1u) << "the steps before the failing one are done";
    ASSERT_EQ(bank()->rollback(), 0);
    EXPECT_EQ(database(), before);
}

struct ReadFailureCase {
    const char* name;
    Call call;
    int table;
    int nth;
    const char* message;
    size_t appended;  // summaries after the one already in the vector
    size_t contacts, accessories;
};

TEST_F(SummaryTest, FailedReadIsLoggedAndKeepsWhatWasRead) {
    // The summary is appended once its notice row is read whole, then come contacts, then
    // accessories, and the first failure stops the read. So a failed contact read leaves a summary
    // with 0 contacts and 0 accessories, and a failed accessory read one with 2 contacts. A caller
    // cannot take result 0 to mean that the vector is unchanged.
    const ReadFailureCase cases[] = {
        {"notice row get", Call::get, 0, 1, "GetSummary get Abend", 0, 0, 0},
        {"notice row value", Call::readValue, 0, 4, "GetSummary Abend", 0, 0, 0},
        {"contacts", Call::get, 2, 1, "GetContact get Abend", 1, 0, 0},
        {"accessories", Call::get, 3, 1, "GetAccessory get Abend", 1, 2, 0},
    };
    const auto before = database();
    for (const ReadFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::failOnce(c.call, c.table, c.nth);
        ztest::LogWatch log;
        std::vector<stSummary> out(1);
        out[0].content = u"earlier";

        EXPECT_EQ(GetSummary(&out, notice, 0), 0);

        EXPECT_THAT(log.messages(), ElementsAre(c.message));
        ASSERT_EQ(out.size(), 1 + c.appended);
        EXPECT_EQ(out[0].content, u"earlier");
        if (c.appended) {
            EXPECT_EQ(out[1].content, stored.content);
            EXPECT_EQ(out[1].contacts.size(), c.contacts);
            EXPECT_EQ(out[1].accessories.size(), c.accessories);
        }
        EXPECT_EQ(database(), before);
    }
}

TEST_F(SummaryTest, MissingArgumentsFailWithoutTouchingTheDatabase) {
    const auto before = database();
    fault::reset();
    ztest::LogWatch log;
    EXPECT_EQ(GetSummary(nullptr, notice, 0), 0);
    EXPECT_EQ(AddNewSummary(nullptr, &notice), 0);
    EXPECT_EQ(AddNewSummary(&stored, nullptr), 0);
    // The messages lack the words "get" and "update": the arguments are refused before a component
    // call is made, as the zero counts confirm.
    EXPECT_THAT(log.messages(), ElementsAre("GetSummary Abend", "AddNewSummary Abend", "AddNewSummary Abend"));
    EXPECT_EQ(fault::count(Call::get, -1) + fault::count(Call::update, -1), 0);
    EXPECT_EQ(database(), before);
}

}  // namespace
