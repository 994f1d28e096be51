// Several gets sent at once: each answered as its own get would be (rows, texts, refusal, fault,
// no row), inside the open transaction where there is one.
#include <functional>

#include "support/component_bank.h"

namespace {

using namespace ctest;
using db::stGroup;
using db::stRead;

constexpr uint32_t kEqual = 0, kU32 = 5, kText = 8;
constexpr uint32_t kNotice = col(C::noticeId), kName = col(C::userName), kRowId = col(C::contactId);

// Each row's id and name, as a get hands them; the record set's end as well.
std::vector<std::u16string> readOut(CTessikRecordSet& rows) {
    std::vector<std::u16string> out;
    int moved = 0;
    do {
        uint32_t id = 0;
        char16_t name[64] = {};
        EXPECT_EQ(rows.GetValue(u"contact_id", &id, 4), 0);
        EXPECT_EQ(rows.GetValue(u"user_name", name, sizeof name), 0);
        out.push_back(std::u16string(1, static_cast<char16_t>(u'0' + id % 64)) + u":" + name);
        moved = rows.MoveNext();
    } while (moved == 0 || moved == 1);
    EXPECT_EQ(moved, 100);
    return out;
}

class ManyReadsTest : public BankTest {
protected:
    void SetUp() override {
        BankTest::SetUp();
        const Contact rows[] = {{10, 1, 1, 0, u"Alice", u""},
                                {11, 1, 1, 1, u"bob", u""},
                                {12, 2, 2, 0, u"Carol \u00e4 \U0001F600", u""},
                                {13, 3, 3, 1, u"dan", u""}};
        for (const Contact& c : rows) ASSERT_NE(addContact(bank_, c), 0u);
    }
    // The same reads made one get at a time: each one's result and rows.
    std::vector<std::pair<int, std::vector<std::u16string>>> oneByOne(std::vector<stRead>& reads) {
        std::vector<std::pair<int, std::vector<std::u16string>>> seen;
        for (stRead& read : reads) {
            CTessikRecordSet rows;
            int got = bank_->table(static_cast<int>(read.table))->get(read.columns, read.filter, rows);
            seen.push_back({got, got == 0 ? readOut(rows) : std::vector<std::u16string>()});
        }
        return seen;
    }
    std::vector<std::pair<int, std::vector<std::u16string>>> together(std::vector<stRead>& reads) {
        EXPECT_EQ(bank_->getMany(reads), 0);
        std::vector<std::pair<int, std::vector<std::u16string>>> seen;
        for (stRead& read : reads)
            seen.push_back({read.result, read.result == 0 ? readOut(*read.rows) : std::vector<std::u16string>()});
        return seen;
    }
};

const uint32_t one = 1, two = 2, three = 3, nine = 9;

// Rows of several filters, a read that finds none, one the schema refuses (a column the table
// lacks, a table the bank lacks) amid them: each as its get answers, the others unharmed.
TEST_F(ManyReadsTest, EachReadIsAnsweredAsItsOwnGet) {
    std::vector<stGroup> first{{{when(kContacts, kNotice, kEqual, &one, kU32)}, 0}};
    std::vector<stGroup> twoOrThree{
        {{when(kContacts, kNotice, kEqual, &two, kU32), when(kContacts, kNotice, kEqual, &three, kU32)}, 1}};
    std::vector<stGroup> none{{{when(kContacts, kNotice, kEqual, &nine, kU32)}, 0}};
    std::vector<stGroup> badValue{{{when(kContacts, kNotice, kEqual, u"x", kText)}, 0}};
    std::vector<stGroup> all;
    CTessikRecordSet sets[6];
    std::vector<stRead> reads{
        {kContacts, {kRowId, kName}, {&first, 0}, &sets[0], -1},
        {kContacts, {kRowId, kName, 99}, {&first, 0}, &sets[1], -1},  // no column 99
        {kContacts, {kRowId, kName}, {&twoOrThree, 0}, &sets[2], -1},
        {kContacts, {kRowId, kName}, {&none, 0}, &sets[3], -1},
        {kContacts, {kRowId, kName}, {&badValue, 0}, &sets[4], -1},
        {kContacts, {kRowId, kName}, {&all, 0}, &sets[5], -1},
    };
    const auto expected = oneByOne(reads);
    EXPECT_EQ(expected[0].second.size(), 2u);
    EXPECT_EQ(expected[1].first, db::code(db::Result::refused));
    EXPECT_EQ(expected[2].second.size(), 2u);
    EXPECT_EQ(expected[3].first, 100);
    EXPECT_EQ(expected[4].first, db::code(db::Result::refused));
    EXPECT_EQ(expected[5].second.size(), 4u);
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "outside one");
        if (inTransaction) {
            ASSERT_EQ(bank_->begin(), 0);
        }
        EXPECT_EQ(together(reads), expected);
        if (inTransaction) {
            ASSERT_EQ(bank_->rollback(), 0);
        }
    }
    std::vector<stRead> noTable{{6, {0}, {&all, 0}, &sets[0], -1}};
    EXPECT_EQ(bank_->getMany(noTable), 0);
    EXPECT_EQ(noTable[0].result, db::code(db::Result::refused));
}

// A get's fault hook fires for the read it is armed for alone; a read without a record set
// refuses the whole call before any get is counted.
TEST_F(ManyReadsTest, FaultsAndRefusalsStayWithTheirRead) {
    namespace fault = db::fault;
    std::vector<stGroup> all;
    CTessikRecordSet sets[3];
    std::vector<stRead> reads{{kContacts, {kRowId, kName}, {&all, 0}, &sets[0], -1},
                              {kContacts, {kRowId, kName}, {&all, 0}, &sets[1], -1},
                              {kContacts, {kRowId, kName}, {&all, 0}, &sets[2], -1}};
    fault::reset();
    fault::arm(fault::Call::get, kContacts, 2, 7);
    ASSERT_EQ(bank_->getMany(reads), 0);
    EXPECT_EQ(reads[0].result, 0);
    EXPECT_EQ(reads[1].result, 7);
    EXPECT_EQ(reads[2].result, 0);
    EXPECT_EQ(readOut(sets[2]).size(), 4u);
    fault::reset();
    reads[1].rows = nullptr;
    EXPECT_NE(bank_->getMany(reads), 0);
    EXPECT_EQ(fault::count(fault::Call::get, -1), 0);
}

// Inside a transaction that wrote, the reads see its writes, and nothing of another's.
TEST_F(ManyReadsTest, ReadsSeeTheOpenTransactionsWrites) {
    ASSERT_EQ(bank_->beginWrite(), 0);
    ASSERT_NE(addContact(bank_, {14, 1, 1, 2, u"eve", u""}), 0u);
    std::vector<stGroup> first{{{when(kContacts, kNotice, kEqual, &one, kU32)}, 0}};
    CTessikRecordSet rows;
    std::vector<stRead> reads{{kContacts, {kRowId, kName}, {&first, 0}, &rows, -1}};
    ASSERT_EQ(bank_->getMany(reads), 0);
    ASSERT_EQ(reads[0].result, 0);
    EXPECT_EQ(readOut(rows).size(), 3u);
    ASSERT_EQ(bank_->rollback(), 0);
    ASSERT_EQ(bank_->getMany(reads), 0);
    EXPECT_EQ(readOut(rows).size(), 2u);
}

}  // namespace
