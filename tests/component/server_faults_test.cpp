// Faults of a data bank on a PostgreSQL server: a schema that is not ours, a lost connection,
// locks and statements that time out, a server that takes no writes. Each is a failure, named by
// the result that says what happened, that leaves the data as it was, and the next call after it
// works.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/component_bank.h"
#include "support/psql.h"

namespace {

using namespace ctest;
using ztest::psql;
using ztest::Psql;

// Every table and column of a schema with its type, and every row of its state table.
std::string schemaShape(const std::string& schema) {
    return psql(
               "SELECT string_agg(table_name||'.'||column_name||':'||data_type, ' ' ORDER BY table_name, "
               "ordinal_position) FROM information_schema.columns WHERE table_schema='" +
               schema + "'")
        .out;
}

class ServerFaultTest : public BankTest {
protected:
    void SetUp() override {
        if (!ztest::onServer()) GTEST_SKIP() << "faults of a server: the PostgreSQL engine only";
        BankTest::SetUp();
    }
    void TearDown() override {
        if (ztest::onServer()) BankTest::TearDown();
    }
    uint32_t add(db::CDatabank* bank, uint32_t person) { return addContact(bank, {person, 1, 1, 0, u"n", u""}); }

    // A bank on the same database through a connection string with these server settings.
    db::CDatabank* bankWith(const std::string& settings) {
        const std::string url = std::getenv("TESSIK_DATABASE_URL");
        setenv("TESSIK_DATABASE_URL", (url + " options='" + settings + "'").c_str(), 1);
        db::CDatabank* other = CMeetingDatabase::getObject(7);
        setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
        return other;
    }
};

TEST_F(ServerFaultTest, ASchemaThatIsNotOursOrNewerIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        const char* sql;  // on the schema tessik_user_8
        bool laidOutFirst;
    };
    const Case cases[] = {
        {"another program's schema", "CREATE SCHEMA tessik_user_8;CREATE TABLE tessik_user_8.notices(x int)", false},
        {"a newer layout",
         "CREATE SCHEMA tessik_user_8;CREATE TABLE tessik_user_8.tessik_state(name text PRIMARY KEY,value bigint);"
         "INSERT INTO tessik_user_8.tessik_state VALUES('version',3)",
         false},
        {"ours with a column gone", "ALTER TABLE tessik_user_8.contacts DROP COLUMN text7", true},
        {"ours with a table gone", "DROP TABLE tessik_user_8.tasks", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(psql("DROP SCHEMA IF EXISTS tessik_user_8 CASCADE").ok);
        db::CDatabank* eight = CMeetingDatabase::getObject(8);
        if (c.laidOutFirst) {
            ASSERT_EQ(eight->open(), 0);
            ASSERT_NE(addContact(eight, {1, 1, 1, 0, u"kept", u""}), 0u);
            ASSERT_EQ(eight->close(), 0);
        }
        ASSERT_TRUE(psql(c.sql).ok);
        const std::string before = schemaShape("tessik_user_8");
        const std::string rows = psql("SELECT count(*) FROM tessik_user_8.contacts").out;
        EXPECT_NE(eight->open(), 0);
        EXPECT_EQ(schemaShape("tessik_user_8"), before) << "nothing laid over it";
        EXPECT_EQ(psql("SELECT count(*) FROM tessik_user_8.contacts").out, rows);
        eight->close();
    }
    EXPECT_EQ(bank_->open(), 0) << "user 7's own schema is still taken";
}

TEST_F(ServerFaultTest, ALostConnectionFailsTheOpenTransactionOnlyAndTheNextCallConnectsAgain) {
    // Ends every other connection to the database, and waits until each is gone.
    const char* kill =
        "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity WHERE "
        "datname=current_database() AND pid<>pg_backend_pid()";
    ASSERT_NE(add(bank_, 1), 0u);
    ASSERT_TRUE(psql(kill).ok);
    EXPECT_EQ(idsWhere(table(kContacts), nullptr).size(), 1u) << "a read outside a transaction connects again";

    ASSERT_EQ(bank_->begin(), 0);
    ASSERT_NE(add(bank_, 2), 0u);
    ASSERT_TRUE(psql(kill).ok);
    EXPECT_EQ(add(bank_, 3), 0u) << "the transaction's connection is gone";
    EXPECT_NE(bank_->commit(), 0);
    EXPECT_FALSE(bank_->inTransaction());
    EXPECT_EQ(dump(bank_, kContacts).size(), 1u) << "nothing of the lost transaction";

    ASSERT_TRUE(psql(kill).ok);
    EXPECT_NE(add(bank_, 4), 0u) << "a write after the loss, outside a transaction, on a new connection";
    EXPECT_EQ(dump(bank_, kContacts).size(), 2u);
}

TEST_F(ServerFaultTest, ALockOrStatementTimeoutFailsTheWriteAndChangesNothing) {
    ASSERT_NE(add(bank_, 1), 0u);
    const std::string before = dump(bank_, kContacts).front();
    struct Case {
        const char* name;
        const char* settings;
        const char* lock;
        bool inTransaction;
        const char* said;  // what the server said of it
    };
    const Case cases[] = {
        {"the write lock of another transaction", "-c lock_timeout=200",
         "LOCK TABLE tessik_user_7.tessik_state IN EXCLUSIVE MODE", true,
         "canceling statement due to lock timeout (SQLSTATE 55P03)"},
        {"a row another transaction changes", "-c statement_timeout=300 -c lock_timeout=10000",
         "UPDATE tessik_user_7.contacts SET role=role", false,
         "canceling statement due to statement timeout (SQLSTATE 57014)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::CDatabank* other = bankWith(c.settings);
        ASSERT_EQ(other->open(), 0);
        pid_t holder = ztest::holdInTransaction(std::getenv("TESSIK_DATABASE_URL"), c.lock, 3);
        auto start = std::chrono::steady_clock::now();
        uint32_t person = 9;
        db::stGroup all{{}, 0};
        std::vector<db::stGroup> every{all};
        int rc = 0;
        if (c.inTransaction) {
            ASSERT_EQ(other->begin(), 0);
            rc = add(other, 2) != 0 ? 0 : 1;
            if (rc == 0) rc = other->commit();
            if (other->inTransaction()) other->rollback();
        } else {
            rc = other->table(kContacts)->update({&every, 0}, {{col(C::value1), 5, &person}});
        }
        EXPECT_NE(rc, 0);
        EXPECT_EQ(other->lastFailureSaid(), c.said);
        EXPECT_NE(other->takeLastFailure(), 0);
        EXPECT_EQ(other->lastFailureSaid(), "") << "forgotten with the failure";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
            << "failed at its timeout, before the holder let go";
        EXPECT_TRUE(ztest::finished(holder));
        EXPECT_EQ(dump(bank_, kContacts), std::vector<std::string>{before}) << "nothing changed";
        EXPECT_NE(add(other, 3), 0u) << "the next write works";
        ASSERT_TRUE(psql("DELETE FROM tessik_user_7.contacts WHERE person_number=3").ok);
        other->close();
    }
}

TEST_F(ServerFaultTest, ALockTimeoutWhileOpeningIsBusyAndTheNextOpenWorks) {
    ASSERT_NE(addContact(bank_, {1, 1, 1, 0, u"kept", u""}), 0u);
    const std::string url = std::getenv("TESSIK_DATABASE_URL");
    db::CDatabank* other = bankWith("-c lock_timeout=300");
    // What a VACUUM FULL or an ALTER TABLE of the state table holds while it works.
    pid_t holder = ztest::holdInTransaction(url, "LOCK TABLE tessik_user_7.tessik_state IN ACCESS EXCLUSIVE MODE", 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(other->open(), code(db::Result::busy));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(ztest::finished(holder));
    EXPECT_EQ(other->open(), 0) << "once the lock is gone";
    EXPECT_EQ(dump(other, kContacts).size(), 1u);
    other->close();
}

TEST_F(ServerFaultTest, AWriteToAServerThatTakesNoWritesIsReadOnlyAndReadsGoOn) {
    ASSERT_NE(addContact(bank_, {1, 1, 1, 0, u"kept", u""}), 0u);
    // As a standby answers, or a database set read-only by its administrator.
    db::CDatabank* other = bankWith("-c default_transaction_read_only=on");
    ASSERT_EQ(other->open(), 0);
    std::vector<db::stSequenceData> ids;
    uint32_t person = 2;
    EXPECT_EQ(other->table(kContacts)->add({{col(C::value1), 5, &person}}, ids), code(db::Result::readOnly));
    ASSERT_EQ(other->begin(), 0);
    EXPECT_EQ(other->table(kContacts)->add({{col(C::value1), 5, &person}}, ids), code(db::Result::readOnly));
    other->rollback();
    EXPECT_EQ(dump(other, kContacts).size(), 1u);
    other->close();
}

// Each writing transaction leaves a mark by which a commit whose answer was lost is found: the
// state table keeps those of the latest transactions, not one of every transaction ever run.
TEST_F(ServerFaultTest, TheMarksOfCommittedTransactionsStayFewAndTheLatestAreKept) {
    const std::string marks =
        "SELECT count(*),min(value),max(value) FROM tessik_user_7.tessik_state WHERE name LIKE "
        "'commit:%'";
    for (uint32_t person = 1; person <= 1300; ++person) {
        ASSERT_EQ(bank_->begin(), 0);
        ASSERT_NE(add(bank_, person), 0u);
        ASSERT_EQ(bank_->commit(), 0);
    }
    const std::string out = psql(marks).out;
    long long count = 0, oldest = 0, newest = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lld|%lld|%lld", &count, &oldest, &newest), 3) << out;
    EXPECT_LE(count, 1000 + 64) << "older marks are cleared";
    EXPECT_GE(count, 1000) << "the latest 1,000 are kept";
    EXPECT_EQ(newest - oldest + 1, count) << "one mark for each of the latest transactions";
}

}  // namespace
