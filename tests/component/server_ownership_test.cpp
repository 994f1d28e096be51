// One user's data bank on a server is the connecting role's alone. Three login roles on the test
// run's server: a and b may create schemas in the database, c may not, and gets its schema from
// the administrator. A schema that another role made, owns a part of, can reach through a grant,
// or has hooked a trigger, rule or row policy into, is refused with nothing read or written.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <tessik/maintenance.h>

#include "support/component_bank.h"
#include "support/psql.h"

namespace {

using namespace ctest;
using ztest::psql;
using ztest::psqlOn;

class ServerOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ztest::onServer()) GTEST_SKIP() << "roles and schemas: the PostgreSQL engine only";
        dir_ = std::make_unique<ztest::TempDir>();
        url_ = std::getenv("TESSIK_DATABASE_URL");
        const std::string stem = "tessik_own_" + std::to_string(::getpid()) + "_";
        a_ = stem + "a";
        b_ = stem + "b";
        c_ = stem + "c";
        ASSERT_TRUE(psql("CREATE ROLE " + a_ + " LOGIN;CREATE ROLE " + b_ + " LOGIN;CREATE ROLE " + c_ +
                         " LOGIN;DO $$BEGIN EXECUTE format('GRANT CREATE ON DATABASE %I TO " + a_ + "," + b_ +
                         "', current_database());END$$")
                        .ok);
        rolesMade_ = true;
    }
    void TearDown() override {
        for (db::CDatabank* bank : opened_) bank->close();
        if (!dir_) return;
        dir_.reset();  // the database, and with it everything the roles own
        if (rolesMade_) psql("DROP ROLE " + a_ + "," + b_ + "," + c_);
    }

    // User `user`'s data bank as `role` connects to it, with these server settings.
    db::CDatabank* bankOf(const std::string& role, uint32_t user, const std::string& settings = "") {
        std::string url = url_ + " user=" + role;
        if (!settings.empty()) url += " options='" + settings + "'";
        setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
        db::CDatabank* bank = CMeetingDatabase::getObject(user);
        setenv("TESSIK_DATABASE_URL", url_.c_str(), 1);
        opened_.push_back(bank);
        return bank;
    }
    // User `user`'s bank laid out by `role`, with one contact in it.
    void layOut(const std::string& role, uint32_t user) {
        db::CDatabank* bank = bankOf(role, user);
        bank->close();
        ASSERT_EQ(bank->open(), 0) << role << " lays out user " << user << "'s bank";
        ASSERT_NE(addContact(bank, {1, 1, 1, 0, u"kept", u""}), 0u);
        bank->close();
    }
    // Everything the schema holds, as the administrator sees it: each table's rows.
    std::string contents(uint32_t user) {
        const std::string s = "tessik_user_" + std::to_string(user);
        return psql("SELECT (SELECT count(*) FROM " + s + ".notices),(SELECT count(*) FROM " + s +
                    ".contacts),(SELECT string_agg(person_number::text, ',') FROM " + s + ".contacts)")
            .out;
    }
    // The open is refused: nothing can be read or written through the bank.
    void expectRefused(db::CDatabank* bank, const std::string& owner) {
        EXPECT_EQ(bank->open(), code(db::Result::refused));
        EXPECT_NE(bank->refusal().find(owner), std::string::npos) << bank->refusal();
        EXPECT_EQ(addContact(bank, {99, 1, 1, 0, u"intruder", u""}), 0u);
        int rc = 0;
        EXPECT_TRUE(idsWhere(*bank->table(kContacts), nullptr, &rc).empty());
        EXPECT_NE(rc, 0);
        bank->close();
    }

    std::unique_ptr<ztest::TempDir> dir_;
    std::string url_, a_, b_, c_;
    bool rolesMade_ = false;
    std::vector<db::CDatabank*> opened_;
};

TEST_F(ServerOwnershipTest, ASchemaOfAnotherRoleIsRefusedBothWaysAndNothingIsReadOrWritten) {
    // Each role's own bank, laid out by its owner.
    layOut(a_, 3011);
    layOut(b_, 3012);
    // Squatting: each role lays out the other's next id before its owner opens it, and a even
    // grants b everything in it, so that b would write into tables a reads.
    layOut(a_, 3002);
    ASSERT_TRUE(psqlOn(url_ + " user=" + a_, "GRANT USAGE ON SCHEMA tessik_user_3002 TO " + b_ +
                                                 ";GRANT ALL ON ALL TABLES IN SCHEMA " + "tessik_user_3002 TO " + b_)
                    .ok);
    layOut(b_, 3001);
    struct Case {
        const char* name;
        std::string role;
        uint32_t user;
        std::string owner;
    };
    const Case cases[] = {
        {"b opens its id that a laid out and shared", b_, 3002, a_},
        {"a opens its id that b laid out", a_, 3001, b_},
        {"a opens b's own bank", a_, 3012, b_},
        {"b opens a's own bank", b_, 3011, a_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = contents(c.user);
        expectRefused(bankOf(c.role, c.user), c.owner);
        EXPECT_EQ(contents(c.user), before) << "nothing written";
    }
    // Without the component, too, neither role reaches into the other's own bank.
    EXPECT_FALSE(psqlOn(url_ + " user=" + a_, "SELECT count(*) FROM tessik_user_3012.contacts").ok);
    EXPECT_FALSE(psqlOn(url_ + " user=" + b_, "SELECT count(*) FROM tessik_user_3011.contacts").ok);
    // The owners open theirs as before.
    EXPECT_EQ(bankOf(a_, 3011)->open(), 0);
    EXPECT_EQ(bankOf(b_, 3012)->open(), 0);
}

TEST_F(ServerOwnershipTest, AnOwnSchemaWithAHookOrAGrantForAnotherRoleIsRefusedAndLeftAsItWas) {
    const std::string s = "tessik_user_3012.";
    struct Case {
        const char* name;
        std::string sql;  // as the administrator, on b's laid-out bank
        std::string named;
    };
    const Case cases[] = {
        {"a trigger",
         "CREATE FUNCTION " + s + "hook() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END';" +
             "CREATE TRIGGER hook BEFORE INSERT ON " + s + "contacts FOR EACH ROW EXECUTE FUNCTION " + s + "hook()",
         "trigger"},
        {"a rule", "CREATE RULE hook AS ON INSERT TO " + s + "tasks DO ALSO NOTIFY hook", "rule"},
        {"a row policy",
         "ALTER TABLE " + s + "notices ENABLE ROW LEVEL SECURITY;CREATE POLICY hook ON " + s + "notices USING (true)",
         "row"},
        {"a table grant", "GRANT SELECT ON " + s + "notices TO " + a_, a_},
        {"a column grant", "GRANT SELECT (title) ON " + s + "notices TO " + a_, a_},
        {"a schema grant", "GRANT USAGE ON SCHEMA tessik_user_3012 TO " + a_, a_},
        {"a grant to PUBLIC", "GRANT SELECT ON " + s + "contacts TO PUBLIC", "PUBLIC"},
        {"a table of another role", "ALTER TABLE " + s + "tasks OWNER TO " + a_, a_},
        {"the schema given to another role", "ALTER SCHEMA tessik_user_3012 OWNER TO " + a_, a_},
        // Found through what depends on the schema, whatever the kind of relation.
        {"a view of another role",
         "CREATE VIEW " + s + "peek AS SELECT 1 AS one;ALTER VIEW " + s + "peek OWNER TO " + a_, a_},
        {"a sequence of another role",
         "CREATE SEQUENCE " + s + "counter;ALTER SEQUENCE " + s + "counter OWNER TO " + a_, a_},
        {"a composite type of another role",
         "CREATE TYPE " + s + "pair AS (x int);ALTER TYPE " + s + "pair OWNER TO " + a_, a_},
        {"another role's table moved in",
         "CREATE TABLE public.tessik_moved(x int);ALTER TABLE public.tessik_moved OWNER TO " + a_ +
             ";ALTER TABLE public.tessik_moved SET SCHEMA tessik_user_3012",
         a_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(psql("DROP SCHEMA IF EXISTS tessik_user_3012 CASCADE").ok);
        layOut(b_, 3012);
        ASSERT_TRUE(psql(c.sql).ok);
        const std::string before = contents(3012);
        expectRefused(bankOf(b_, 3012), c.named);
        EXPECT_EQ(contents(3012), before) << "nothing written";
    }
}

TEST_F(ServerOwnershipTest, AnOwnSchemaHoldingAnythingButABankIsNotLaidOutInto) {
    const std::string s = "tessik_user_3013.";
    struct Case {
        const char* name;
        std::string sql;  // as b, in its own schema that holds nothing else
    };
    const Case cases[] = {
        {"a function", "CREATE FUNCTION " + s + "f() RETURNS int LANGUAGE sql AS 'SELECT 1'"},
        {"a type", "CREATE TYPE " + s + "mood AS ENUM ('calm')"},
        {"a sequence", "CREATE SEQUENCE " + s + "counter"},
        {"a table", "CREATE TABLE " + s + "notes(x int)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(psql("DROP SCHEMA IF EXISTS tessik_user_3013 CASCADE").ok);
        ASSERT_TRUE(psqlOn(url_ + " user=" + b_, "CREATE SCHEMA tessik_user_3013;" + c.sql).ok);
        db::CDatabank* bank = bankOf(b_, 3013);
        EXPECT_EQ(bank->open(), code(db::Result::foreignSchema));
        bank->close();
        EXPECT_EQ(psql("SELECT to_regclass('tessik_user_3013.tessik_state') IS NULL").out.substr(0, 1), "t")
            << "nothing laid out";
    }
}

TEST_F(ServerOwnershipTest, AnAdministratorsSchemaIsLaidOutByItsRoleWhichCannotCreateOthers) {
    ASSERT_TRUE(psql("CREATE SCHEMA tessik_user_3003 AUTHORIZATION " + c_).ok);
    db::CDatabank* bank = bankOf(c_, 3003);
    ASSERT_EQ(bank->open(), 0) << bank->refusal();
    EXPECT_NE(addContact(bank, {5, 1, 1, 0, u"c's", u""}), 0u);
    bank->close();
    EXPECT_EQ(psql("SELECT string_agg(DISTINCT pg_get_userbyid(relowner), ',') FROM pg_class WHERE "
                   "relnamespace='tessik_user_3003'::regnamespace")
                  .out,
              c_ + "\n")
        << "every table is c's";
    ASSERT_EQ(bank->open(), 0) << "and opens again";
    EXPECT_EQ(dump(bank, kContacts).size(), 1u);

    // Without CREATE on the database, c cannot make a schema for another id.
    EXPECT_EQ(bankOf(c_, 3004)->open(), code(db::Result::denied));
    EXPECT_EQ(psql("SELECT count(*) FROM pg_namespace WHERE nspname='tessik_user_3004'").out, "0\n");
}

// Role a holds the advisory lock named after a user's schema, which any role may take, for longer
// than an open waits: neither the open of a laid-out bank nor a first layout waits for it, and two
// first opens still lay out one schema between them.
TEST_F(ServerOwnershipTest, AnAdvisoryLockOfAnotherRoleHoldsUpNoOpen) {
    layOut(b_, 3012);
    ASSERT_TRUE(psql("CREATE SCHEMA tessik_user_3003 AUTHORIZATION " + c_).ok);
    struct Case {
        const char* name;
        std::string role;
        uint32_t user;
        size_t contacts;
    };
    const Case cases[] = {
        {"a laid-out bank", b_, 3012, 1},
        {"a first open that makes the schema", b_, 3013, 0},
        {"a first open of the administrator's empty schema", c_, 3003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string schema = "tessik_user_" + std::to_string(c.user);
        pid_t holder = ztest::holdInTransaction(url_ + " user=" + a_,
                                                "SELECT pg_advisory_xact_lock(hashtext('" + schema + "'))", 1);
        db::CDatabank* bank = bankOf(c.role, c.user, "-c lock_timeout=300");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(bank->open(), 0) << bank->refusal();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "did not wait for a";
        EXPECT_EQ(dump(bank, kContacts).size(), c.contacts);
        EXPECT_TRUE(ztest::finished(holder));
    }

    // Two processes at the first open of one user: one lays out, the other finds it done.
    for (int round = 0; round < 3; ++round) {
        const uint32_t user = 3020 + static_cast<uint32_t>(round);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            if (child == 0) {
                db::CDatabank* bank = bankOf(b_, user);
                _exit(bank->open() == 0 && addContact(bank, {1, 1, 1, 0, u"mine", u""}) != 0 ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_EQ(contents(user), "0|2|1,1\n");
    }
}

// pg_trgm in a schema of role a, who may create in the database: b's data bank must not hang an
// index on a's objects, which a could drop with it. b's bank is laid out without the text search
// index, says so, and keeps every index when a drops the extension.
TEST_F(ServerOwnershipTest, AnExtensionOfAnotherRoleCarriesNoIndexOfTheBank) {
    struct Case {
        const char* name;
        std::string grant;  // as a, on its schema
    };
    const Case cases[] = {
        {"a schema readable by all", "GRANT USAGE ON SCHEMA tessik_ext TO PUBLIC"},
        {"a schema b cannot use", ""},
    };
    const std::string indexes =
        "SELECT string_agg(indexrelid::regclass::text, ',' ORDER BY 1) FROM pg_index WHERE "
        "indrelid IN (SELECT oid FROM pg_class WHERE relnamespace='tessik_user_3012'::regnamespace)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(psql("DROP SCHEMA IF EXISTS tessik_user_3012 CASCADE;DROP EXTENSION IF EXISTS pg_trgm CASCADE").ok);
        ASSERT_TRUE(psqlOn(url_ + " user=" + a_, "DROP SCHEMA IF EXISTS tessik_ext CASCADE;CREATE SCHEMA tessik_ext;" +
                                                     (c.grant.empty() ? "" : c.grant + ";") +
                                                     "CREATE EXTENSION pg_trgm SCHEMA tessik_ext")
                        .ok);
        db::CDatabank* bank = bankOf(b_, 3012);
        bank->close();
        ASSERT_EQ(bank->open(), 0) << bank->refusal();
        ASSERT_NE(addContact(bank, {1, 1, 1, 0, u"kept", u""}), 0u);
        const std::string before = psql(indexes).out;
        EXPECT_EQ(before.find("notices_text"), std::string::npos) << before;
        std::vector<std::string> warnings;
        ASSERT_EQ(db::maintenance::isolationWarnings(bank, warnings), 0);
        bool said = false;
        for (const std::string& w : warnings) said |= w.find("no text search index") != std::string::npos;
        EXPECT_TRUE(said) << "doctor says why searches read every notice";
        bank->close();

        ASSERT_TRUE(psqlOn(url_ + " user=" + a_, "DROP EXTENSION pg_trgm CASCADE").ok);
        EXPECT_EQ(psql(indexes).out, before) << "every index of the bank is still there";
        ASSERT_EQ(bank->open(), 0);
        EXPECT_EQ(dump(bank, kContacts).size(), 1u);
    }
}

TEST_F(ServerOwnershipTest, AnOpenForReadingLaysOutNothingNotEvenOnANewConnection) {
    db::CDatabank* reader = bankOf(b_, 3012);
    EXPECT_EQ(reader->openExisting(), code(db::Result::noRow)) << "no schema yet";
    ASSERT_TRUE(psql("CREATE SCHEMA tessik_user_3012 AUTHORIZATION " + b_).ok);
    EXPECT_EQ(reader->openExisting(), code(db::Result::noRow)) << "an empty schema";
    EXPECT_EQ(psql("SELECT count(*) FROM pg_class WHERE relnamespace='tessik_user_3012'::regnamespace").out, "0\n");

    layOut(b_, 3012);
    ASSERT_EQ(reader->openExisting(), 0);
    ASSERT_EQ(reader->open(), 0) << "open() on an open bank changes nothing";
    // The schema goes, and with it the reader's connection: the connection made anew for the
    // next call must not lay the schema out again.
    ASSERT_TRUE(psql("DROP SCHEMA tessik_user_3012 CASCADE;SELECT count(pg_terminate_backend(pid, 5000)) FROM "
                     "pg_stat_activity WHERE usename='" +
                     b_ + "'")
                    .ok);
    int rc = 0;
    EXPECT_TRUE(idsWhere(*reader->table(kContacts), nullptr, &rc).empty());
    EXPECT_EQ(rc, code(db::Result::noRow));
    EXPECT_EQ(psql("SELECT count(*) FROM pg_namespace WHERE nspname='tessik_user_3012'").out, "0\n");
}

}  // namespace
