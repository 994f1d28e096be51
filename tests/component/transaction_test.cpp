// Transactions on a data bank, the statement cache and the fault hooks.
#include <tessik/testing/test_support.h>

#include <new>

#include "support/component_bank.h"

namespace {

using namespace ctest;
using db::stGroup;
using db::stSequenceData;
using db::fault::Call;

// Adds shortcuts for the contacts table to the bank fixture; the tests begin with bank_ already
// open.
class TransactionTest : public BankTest {
protected:
    // Returns the id of the new contact, or 0 when the add fails. The person is what value1 reads
    // back later; the other columns are the same for each contact.
    uint32_t add(uint32_t person) { return addContact(bank_, {person, 1, 1, 0, u"n", u""}); }
    // The null filter selects all contacts, so this is the full list of ids as the bank sees it
    // now, including uncommitted writes of its own transaction.
    std::vector<uint32_t> ids() { return idsWhere(table(kContacts), nullptr); }
    // Shows that rows outlast the connection. A failing ASSERT here leaves only this helper, and
    // the calling test goes on.
    void reopen() {
        ASSERT_EQ(bank_->close(), 0);
        ASSERT_EQ(bank_->open(), 0);
    }
};

// A transaction that began as a reader and writes after another writer committed since its first
// read would write on what it no longer sees: a contact of a notice the other deleted. Refused as
// busy, and nothing of it stored; a commit before the first read is part of what it sees.
TEST_F(TransactionTest, AReaderIsRefusedAsBusyAtAWriteOnAViewAnotherWriterChanged) {
#ifndef ZANDREL_TOOL_PATH
    // The second writer has to be a process of its own with its own connection, so without the
    // tool there is nothing to test.
    GTEST_SKIP() << "another writer: the command-line host";
#else
    struct Case {
        const char* name;
        bool deleteBeforeRead;
        int expected;
    };
    const Case cases[] = {
        {"deleted after the reader's first read", false, code(db::Result::busy)},
        {"deleted before it", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<stSequenceData> seq;
        // A row with no columns given; the sequence data hands back the id that both the delete
        // command and the contact need.
        ASSERT_EQ(table(kNotices).add({}, seq), 0);
        const uint32_t notice = seq.at(0).value;
        // On a server the tool finds the bank through the environment; a --data would choose files.
        const std::string where = ztest::onServer() ? std::string() : " --data '" + dir_.path() + "'";
        const std::string remove =
            std::string(ZANDREL_TOOL_PATH) + " -q" + where + " --user 7 delete " + std::to_string(notice);
        // Begins as a reader, not with beginWrite. Begin alone does not fix what the transaction
        // sees, which is why a delete between it and the first read does no harm.
        ASSERT_EQ(bank_->begin(), 0);
        if (c.deleteBeforeRead) {
            // std::system waits for the tool to end, so the delete is done before the read that
            // follows.
            ASSERT_EQ(std::system(remove.c_str()), 0);
        }
        std::vector<db::stGroup> byId{{{when(N::noticeId, 0, &notice, 5)}, 0}};
        // This read fixes the view: the notice is still there in the first case and already gone
        // in the second.
        EXPECT_EQ(idsWhere(table(kNotices), &byId).size(), c.deleteBeforeRead ? 0u : 1u) << "the first read";
        if (!c.deleteBeforeRead) {
            ASSERT_EQ(std::system(remove.c_str()), 0) << "another connection deletes it";
        }
        uint32_t person = 9;
        std::vector<stSequenceData> ids;
        // In the second case the notice is missing too, yet the add is expected to succeed. What
        // gets a write refused is a view that has gone out of date, not the absent notice.
        const int added = table(kContacts).add({{col(C::value1), 5, &person}, {col(C::noticeId), 5, &notice}}, ids);
        EXPECT_EQ(added, c.expected);
        if (added == 0) {
            EXPECT_EQ(bank_->commit(), 0);
        }
        // Ends what a refused add or a failed commit may have left open, so that the next case can
        // begin its own transaction.
        if (bank_->inTransaction()) bank_->rollback();
        std::vector<db::stGroup> ofNotice{{{when(C::noticeId, 0, &notice, 5)}, 0}};
        // Read outside the transaction: one contact if the add reported success, none if it was
        // refused.
        EXPECT_EQ(idsWhere(table(kContacts), &ofNotice).size(), added == 0 ? 1u : 0u) << "stored as reported";
    }
#endif
}

TEST_F(TransactionTest, OneAtATime) {
    EXPECT_FALSE(bank_->inTransaction());
    // With no transaction open, commit and rollback report an error rather than pass as empty
    // work.
    EXPECT_NE(bank_->commit(), 0);
    EXPECT_NE(bank_->rollback(), 0);
    ASSERT_EQ(bank_->begin(), 0);
    EXPECT_TRUE(bank_->inTransaction());
    EXPECT_NE(bank_->begin(), 0);
    EXPECT_TRUE(bank_->inTransaction()) << "a refused begin leaves the open one alone";
    EXPECT_EQ(bank_->commit(), 0);
    EXPECT_FALSE(bank_->inTransaction());
    EXPECT_NE(bank_->commit(), 0);
    ASSERT_EQ(bank_->begin(), 0);
    EXPECT_EQ(bank_->rollback(), 0);
    EXPECT_FALSE(bank_->inTransaction());
    EXPECT_NE(bank_->rollback(), 0);
    // Both kinds of begin share the one transaction: while this one is open, begin and beginWrite
    // are each refused.
    ASSERT_EQ(bank_->beginWrite(), 0);
    EXPECT_TRUE(bank_->inTransaction());
    EXPECT_NE(bank_->begin(), 0);
    EXPECT_NE(bank_->beginWrite(), 0);
    EXPECT_EQ(bank_->commit(), 0);
    EXPECT_FALSE(bank_->inTransaction());

    ASSERT_EQ(bank_->close(), 0);
    EXPECT_NE(bank_->begin(), 0) << "no transaction on a closed bank";
    EXPECT_NE(bank_->beginWrite(), 0);
    EXPECT_FALSE(bank_->inTransaction());
    // The refused begins must not keep the bank from opening again.
    ASSERT_EQ(bank_->open(), 0);
}

TEST_F(TransactionTest, CommitKeepsAndRollbackRestores) {
    ASSERT_EQ(add(1), 1u);
    ASSERT_EQ(add(2), 2u);
    // Taken before the transaction, as the full content that the rollback has to bring back.
    const auto before = dump(bank_, kContacts);

    ASSERT_EQ(bank_->begin(), 0);
    const uint32_t first = 1, second = 2, person = 50;
    std::vector<stGroup> row1{{{when(C::contactId, 0, &first, 5)}, 0}};
    std::vector<stGroup> row2{{{when(C::contactId, 0, &second, 5)}, 0}};
    // One update, one delete and one add, so the rollback has to undo each kind of write.
    ASSERT_EQ(table(kContacts).update({&row1, 0}, {{col(C::value1), 5, &person}}), 0);
    ASSERT_EQ(table(kContacts).erase({&row2, 0}), 0);
    ASSERT_EQ(add(3), 3u);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3})) << "the transaction sees its own writes";
    ASSERT_EQ(bank_->rollback(), 0);
    EXPECT_EQ(dump(bank_, kContacts), before);

    ASSERT_EQ(bank_->begin(), 0);
    // Only checked for not being 0: the test does not settle whether the id 3 that was rolled back
    // is given out again.
    ASSERT_NE(add(4), 0u);
    ASSERT_NE(add(5), 0u);
    ASSERT_EQ(bank_->commit(), 0);
    reopen();
    // Two contacts from before the rollback and two committed after it.
    EXPECT_EQ(ids().size(), 4u);
}

TEST_F(TransactionTest, CloseRollsBackAnOpenTransaction) {
    ASSERT_EQ(bank_->begin(), 0);
    ASSERT_NE(add(1), 0u);
    // Closing with a transaction open succeeds; the uncommitted contact is dropped instead of
    // blocking the close.
    ASSERT_EQ(bank_->close(), 0);
    EXPECT_FALSE(bank_->inTransaction());
    ASSERT_EQ(bank_->open(), 0);
    EXPECT_TRUE(ids().empty());
}

TEST_F(TransactionTest, AFailedStatementLeavesTheTransactionUsable) {
    ASSERT_EQ(bank_->begin(), 0);
    ASSERT_NE(add(1), 0u);
    std::vector<stSequenceData> seq;
    // Does not fit in 16 bits, whose highest value is 65535, and the column refuses it.
    const uint32_t wide = 70000;
    EXPECT_EQ(table(kNotices).add({{col(N::pairedWord), 5, &wide}}, seq), code(db::Result::refused));
    // The second failure is an injected one: the next add to contacts returns 9. It fires once, so
    // add(3) goes through.
    db::fault::arm(Call::add, kContacts, 1, 9);
    EXPECT_EQ(add(2), 0u) << "failed";
    EXPECT_TRUE(bank_->inTransaction());
    ASSERT_NE(add(3), 0u);
    ASSERT_EQ(bank_->commit(), 0);
    reopen();
    // The contacts added before and after the failures are committed; neither failed add left a
    // row.
    EXPECT_EQ(dump(bank_, kContacts).size(), 2u);
    EXPECT_TRUE(dump(bank_, kNotices).empty());
}

TEST_F(TransactionTest, AFailedCommitRollsBack) {
    ASSERT_NE(add(1), 0u);
    ASSERT_EQ(bank_->begin(), 0);
    ASSERT_NE(add(2), 0u);
    // A commit belongs to no table, hence -1. The armed code 13 comes back from commit unchanged.
    db::fault::arm(Call::commit, -1, 1, 13);
    EXPECT_EQ(bank_->commit(), 13);
    // A failed commit also ends the transaction. The caller has no rollback left to do and must
    // repeat the work in a new one.
    EXPECT_FALSE(bank_->inTransaction());
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1}));
    ASSERT_EQ(bank_->begin(), 0) << "a new transaction may begin";
    ASSERT_NE(add(3), 0u);
    EXPECT_EQ(bank_->commit(), 0);
    EXPECT_EQ(ids().size(), 2u);
}

TEST_F(TransactionTest, ARepeatedShapeCompilesNothingNew) {
    const uint32_t notice = 1, role = 0;
    // The shape is the columns asked for plus the conditions; the owner is only a bound value, so
    // changing it must not need a new statement.
    auto getByOwner = [&](uint32_t owner) {
        std::vector<stGroup> g{
            {{when(C::noticeId, 0, &notice, 5), when(C::ownerId, 0, &owner, 5), when(C::role, 0, &role, 4)}, 0}};
        CTessikRecordSet rows;
        return table(kContacts).get({col(C::contactId), col(C::userName), col(C::text7)}, {&g, 0}, rows);
    };
    ASSERT_NE(add(1), 0u);
    ASSERT_EQ(getByOwner(1), 0);
    // Taken after one add and one get, when the statements both need have been compiled.
    const long long afterFirst = tessik_detail::test::statementsCompiled(bank_);
    // The results are not checked, since only the number of compiled statements matters here.
    for (uint32_t owner : {1u, 2u, 3u, 1u}) getByOwner(owner);
    ASSERT_NE(add(2), 0u);
    EXPECT_EQ(tessik_detail::test::statementsCompiled(bank_), afterFirst)
        << "the same get with other values, and the same add, reuse their statements";

    CTessikRecordSet rows;
    ASSERT_EQ(table(kContacts).get({col(C::contactId)}, {nullptr, 0}, rows), 0);
    EXPECT_EQ(tessik_detail::test::statementsCompiled(bank_), afterFirst + 1) << "a new shape compiles once";
}

// Gets of ever new shapes (two columns of eight, an ever longer list of owners) hold no more
// statements in the engine while the second half of them runs than while the first did, and
// fewer than one half's shapes; a shape used between every two of them is never compiled again.
TEST_F(TransactionTest, ManyShapesKeepTheStatementsHeldFlatAndTheUsedOnesCompiled) {
    ASSERT_NE(add(1), 0u);
    // Gives condition lists of 1 to 12 owners; each length is a different statement text.
    const uint32_t owners[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto get = [&](uint32_t first, uint32_t second, size_t conditions) {
        std::vector<stGroup> g{{{}, 1}};
        for (size_t i = 0; i < conditions; ++i) g[0].conditions.push_back(when(C::ownerId, 0, &owners[i], 5));
        CTessikRecordSet rows;
        return table(kContacts).get({first, second}, {&g, 0}, rows);
    };
    // The shape in constant use. It runs once before the count is taken, so its own compile is not
    // part of the difference checked below.
    auto hot = [&] { return get(col(C::userName), col(C::contactId), 1); };
    ASSERT_EQ(hot(), 0);
    constexpr size_t kHalf = std::size(owners) / 2;
    // The highest number of statements held, kept apart for lists of 1 to 6 owners and of 7 to 12.
    long long most[2] = {0, 0}, shapes = 0;
    const long long compiledBefore = tessik_detail::test::statementsCompiled(bank_);
    for (size_t conditions = 1; conditions <= std::size(owners); ++conditions)
        for (uint32_t first = 0; first < 8; ++first)
            for (uint32_t second = 0; second < 8; ++second) {
                // Leaves out a column paired with itself and the hot shape, which is compiled
                // already and would make the count of new shapes one too high. The order of two
                // columns matters, so there are 56 pairs for a list length.
                if (first == second || (conditions == 1 && first == col(C::userName) && second == col(C::contactId)))
                    continue;
                ASSERT_EQ(get(first, second, conditions), 0);
                ++shapes;
                // Used again after each new shape, so it is never the one left unused the longest
                // when statements are dropped.
                ASSERT_EQ(hot(), 0);
                // The comparison serves as the index: false is 0 for the first half, true is 1 for
                // the second.
                long long& peak = most[conditions > kHalf];
                peak = std::max(peak, tessik_detail::test::statementsHeld(bank_));
            }
    EXPECT_EQ(tessik_detail::test::statementsCompiled(bank_) - compiledBefore, shapes)
        << "each new shape compiles once, and the one used throughout never again";
    // Guards the next check, which two zeros from a counter that does not count would also pass.
    EXPECT_GT(most[0], 0);
    EXPECT_LE(most[1], most[0]) << "more statements held for the second half of the shapes";
    EXPECT_LT(most[1], shapes / 2) << "statements held for most of the shapes";
}

TEST_F(TransactionTest, TwoLiveRecordSetsOfOneShapeReadIndependently) {
    for (uint32_t p = 1; p <= 3; ++p) ASSERT_NE(add(p), 0u);
    CTessikRecordSet a, b;
    ASSERT_EQ(table(kContacts).get({col(C::value1)}, {nullptr, 0}, a), 0);
    // A get leaves the set on its first row, so one step brings a to person 2 before b is opened
    // with the same statement text.
    ASSERT_EQ(a.MoveNext(), 0);
    ASSERT_EQ(table(kContacts).get({col(C::value1)}, {nullptr, 0}, b), 0);
    const std::u16string name = field(C::value1).name;
    uint32_t va = 0, vb = 0;
    a.GetValue(name, &va, 4);
    b.GetValue(name, &vb, 4);
    EXPECT_EQ(va, 2u);
    // The second get starts at its own first row and has not moved a, although both have the same
    // shape.
    EXPECT_EQ(vb, 1u);
    ASSERT_EQ(a.MoveNext(), 0);
    a.GetValue(name, &va, 4);
    EXPECT_EQ(va, 3u);
    // 100 is the end of the rows. That a has reached it must not end b, which still goes on to its
    // second row.
    EXPECT_EQ(a.MoveNext(), 100);
    ASSERT_EQ(b.MoveNext(), 0);
    b.GetValue(name, &vb, 4);
    EXPECT_EQ(vb, 2u);
}

// A suite name of its own for the tests of the hooks, with the same helpers.
class FaultTest : public TransactionTest {};

TEST_F(FaultTest, EachCallKindMisbehavesOnceAsArmed) {
    ASSERT_NE(add(1), 0u);
    const auto before = dump(bank_, kContacts);
    const uint32_t one = 1, person = 9;
    std::vector<stGroup> row1{{{when(C::contactId, 0, &one, 5)}, 0}};

    // Arms the first matching call from here on: the kind of call, its table, which call it is,
    // and the code to return. Once fired it is spent, so the same get succeeds two calls later.
    db::fault::arm(Call::get, kContacts, 1, 7);
    CTessikRecordSet rows;
    EXPECT_EQ(table(kContacts).get({col(C::contactId)}, {&row1, 0}, rows), 7);
    EXPECT_EQ(rows.MoveNext(), 100) << "a failed get leaves no rows to read";
    EXPECT_EQ(table(kContacts).get({col(C::contactId)}, {&row1, 0}, rows), 0);

    db::fault::arm(Call::add, kContacts, 1, 8);
    std::vector<stSequenceData> seq{{0, 77}};
    EXPECT_EQ(table(kContacts).add({{col(C::value1), 5, &person}}, seq), 8);
    db::fault::arm(Call::update, kContacts, 1, 9);
    EXPECT_EQ(table(kContacts).update({&row1, 0}, {{col(C::value1), 5, &person}}), 9);
    db::fault::arm(Call::erase, kContacts, 1, 10);
    EXPECT_EQ(table(kContacts).erase({&row1, 0}), 10);
    EXPECT_EQ(dump(bank_, kContacts), before) << "failed writes leave the data as it was";

    // Armed before the get, which does not use it up because the kinds are told apart. With a
    // single row the step would otherwise return 100, so the 5 can only come from the hook.
    db::fault::arm(Call::moveNext, kContacts, 1, 5);
    ASSERT_EQ(table(kContacts).get({col(C::contactId)}, {nullptr, 0}, rows), 0);
    EXPECT_EQ(rows.MoveNext(), 5);

    db::fault::arm(Call::readValue, kContacts, 1);
    ASSERT_EQ(table(kContacts).get({col(C::contactId)}, {nullptr, 0}, rows), 0);
    uint32_t id = 0;
    // This kind throws instead of returning a code. The record set stays on its row, and the same
    // read then gives the id.
    EXPECT_THROW(rows.GetValue(field(C::contactId).name, &id, 4), std::bad_alloc);
    EXPECT_EQ(rows.GetValue(field(C::contactId).name, &id, 4), 0);
    EXPECT_EQ(id, 1u);

    db::fault::arm(Call::sequence, kContacts, 1);
    // Starts with a stale entry, so an empty vector afterwards shows that the add cleared it.
    seq = {{0, 77}};
    EXPECT_EQ(table(kContacts).add({{col(C::value1), 5, &person}}, seq), 0);
    EXPECT_TRUE(seq.empty()) << "the add succeeded without handing back its id";
    // The row is stored even though its id was not handed back. It has id 2, so the add that
    // failed earlier used up no id.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(add(3), 3u) << "idle again";
}

TEST_F(FaultTest, NthCallAndTableChooseTheVictim) {
    // A table of -1 matches any table. The third add from now fails, and the ones before and after
    // it are left alone.
    db::fault::arm(Call::add, -1, 3, 4);
    EXPECT_NE(add(1), 0u);
    EXPECT_NE(add(2), 0u);
    EXPECT_EQ(add(3), 0u);
    EXPECT_NE(add(4), 0u);

    db::fault::arm(Call::add, kAccessories, 1, 6);
    EXPECT_NE(add(5), 0u) << "another table's add is not the victim";
    std::vector<stSequenceData> seq;
    // The add to contacts just before did not count towards this fault, so it is still waiting for
    // the first add to this table.
    EXPECT_EQ(table(kAccessories).add({}, seq), 6);
    EXPECT_EQ(table(kAccessories).add({}, seq), 0);
    // Of the five adds to contacts so far only the third failed, and of the two to accessories
    // only the first.
    EXPECT_EQ(dump(bank_, kContacts).size(), 4u);
    EXPECT_EQ(dump(bank_, kAccessories).size(), 1u);

    db::fault::arm(Call::add, kContacts, 0);  // not a valid nth: never fires
    EXPECT_NE(add(6), 0u);
}

TEST_F(FaultTest, CountsEveryCallByKindAndTableUntilReset) {
    // Clears what earlier calls have counted, so the numbers below come from this test alone.
    db::fault::reset();
    ASSERT_NE(add(1), 0u);
    ASSERT_NE(add(2), 0u);
    std::vector<stSequenceData> seq;
    ASSERT_EQ(table(kAccessories).add({}, seq), 0);
    CTessikRecordSet rows;
    ASSERT_EQ(table(kContacts).get({col(C::contactId)}, {nullptr, 0}, rows), 0);
    rows.MoveNext();
    ASSERT_EQ(bank_->begin(), 0);
    ASSERT_EQ(bank_->commit(), 0);

    EXPECT_EQ(db::fault::count(Call::add, kContacts), 2);
    EXPECT_EQ(db::fault::count(Call::add, kAccessories), 1);
    // With -1 the count is the sum over the tables, here 2 contacts and 1 accessory.
    EXPECT_EQ(db::fault::count(Call::add, -1), 3);
    // Handing back the id is a kind of its own, counted once for each successful add.
    EXPECT_EQ(db::fault::count(Call::sequence, -1), 3);
    EXPECT_EQ(db::fault::count(Call::get, kContacts), 1);
    EXPECT_EQ(db::fault::count(Call::get, kNotices), 0);
    EXPECT_EQ(db::fault::count(Call::moveNext, -1), 1);
    EXPECT_EQ(db::fault::count(Call::commit, -1), 1);
    EXPECT_EQ(db::fault::count(Call::update, -1), 0);

    // Armed but not fired, so that the reset has a waiting fault to remove as well as the counts.
    db::fault::arm(Call::erase, -1, 1);
    db::fault::reset();
    EXPECT_EQ(db::fault::count(Call::add, -1), 0);
    std::vector<stGroup> all;
    EXPECT_EQ(table(kContacts).erase({&all, 0}), 0) << "reset disarms";
}

}  // namespace
