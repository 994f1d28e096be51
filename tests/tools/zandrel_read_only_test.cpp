// The zandrel program's reading commands create nothing, on either engine: no schema on a
// server, no table in an empty one, no data bank in an empty or foreign file; each is reported
// as what it is, exit 1. And a data bank that is not the connecting role's, or a server that
// takes no writes, is said in those words.
#include <unistd.h>

#include <filesystem>

#include "support/psql.h"
#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

// The first two tests run every entry of reads_ against banks that must stay untouched, so a
// reading command added to that list is covered on both engines at once.
class ZandrelReadOnly : public ToolTest {
protected:
    std::string database(uint32_t user) const { return dataDir() + "/user-" + std::to_string(user) + ".db"; }
    // Each command that only reads, as a person would type it.
    const std::vector<std::vector<std::string>> reads_ = {{"show", "1"},
                                                          {"task", "show", "1", "1"},
                                                          {"list"},
                                                          {"check", "1"},
                                                          {"field", "get", "notices", "8", "--where", "0=1"},
                                                          {"export"},
                                                          {"export", "--format", "ics"},
                                                          {"doctor"}};
    // The relations of the user's schema, or "none" when there is no schema.
    static std::string schemaOf(uint32_t user) {
        // A missing schema yields no row, which coalesce turns into "none", while an empty one
        // yields "0"; the cast to text gives both branches one type. pg_class holds indexes and
        // sequences as well as tables, so a partial layout shows up too. The output keeps psql's
        // line end, hence the "\n" in the comparisons.
        const std::string name = "tessik_user_" + std::to_string(user);
        return ztest::psql(
                   "SELECT coalesce((SELECT (SELECT count(*) FROM pg_class c WHERE c.relnamespace=n.oid)::text "
                   "FROM pg_namespace n WHERE nspname='" +
                   name + "'),'none')")
            .out;
    }
};

TEST_F(ZandrelReadOnly, ReadingCommandsLayOutNoSchemaOnAServer) {
    if (!ztest::onServer()) GTEST_SKIP() << "schemas: the PostgreSQL engine only";
    // User 9's schema, made by the administrator and empty, as it is before its first use.
    ASSERT_TRUE(ztest::psql("CREATE SCHEMA tessik_user_9").ok);
    for (const auto& read : reads_) {
        SCOPED_TRACE(read.front() + (read.size() > 1 ? " " + read[1] : ""));
        // User 8 has no schema at all and user 9 an empty one; both must get the same refusal.
        for (uint32_t user : {8u, 9u}) {
            // Counting again before each command pins a change on the command that made it, which
            // the trace names.
            const std::string before = schemaOf(user);
            Outcome outcome = runAs(user, userName, read);
            EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
            EXPECT_NE(outcome.err.find("no such user database: user " + std::to_string(user)), std::string::npos)
                << outcome.err;
            EXPECT_EQ(schemaOf(user), before) << "user " << user;
        }
    }
    // The loop compares only before with after; these two fix the absolute states, no schema for 8
    // and an empty one for 9.
    EXPECT_EQ(schemaOf(8), "none\n");
    EXPECT_EQ(schemaOf(9), "0\n");
    // A writing command lays the administrator's schema out.
    Outcome added = runAs(9, userName, {"add", "-"}, R"({"text8": "first"})");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(schemaOf(9), "0\n");
    EXPECT_EQ(everything(9).size(), 1u);
}

TEST_F(ZandrelReadOnly, AnEmptyOrForeignFileIsReportedAndLeftAsItWas) {
    if (ztest::onServer()) GTEST_SKIP() << "files: the file engine only";
    fs::create_directories(dataDir());
    struct Case {
        const char* name;
        uint32_t user;
        std::string content;
        std::string said;
    };
    const Case cases[] = {
        {"a file of no bytes", 8, "", "is empty: it holds no data bank"},
        {"a file of another kind", 9, "plain text, not a database file, long enough to look at",
         "the file is not a Zandrel database"},
    };
    for (const Case& c : cases) {
        // Written once per case and not again between commands, so each command meets the file as
        // the previous ones left it.
        writeFile(database(c.user), c.content);
        for (const auto& read : reads_) {
            SCOPED_TRACE(std::string(c.name) + ": " + read.front() + (read.size() > 1 ? " " + read[1] : ""));
            Outcome outcome = runAs(c.user, userName, read);
            EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
            EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
            const std::string after = readFile(database(c.user));
            // Compared inside EXPECT_TRUE so that a failure prints the size, not the content of
            // what may have become a binary database.
            EXPECT_TRUE(after == c.content) << "left as it was; now " << after.size() << " bytes";
            // SQLite puts a -wal file beside a database opened in write-ahead mode, a trace that
            // the unchanged main file would not show.
            EXPECT_FALSE(fs::exists(database(c.user) + "-wal"));
        }
    }
}

TEST_F(ZandrelReadOnly, AServersRefusalsAreSaidForWhatTheyAre) {
    if (!ztest::onServer()) GTEST_SKIP() << "roles and servers: the PostgreSQL engine only";
    const std::string url = std::getenv("TESSIK_DATABASE_URL");
    const std::string other = "tessik_ro_" + std::to_string(::getpid());
    // User 8's id taken by another role before the user's first open.
    ASSERT_TRUE(ztest::psql("CREATE ROLE " + other + " LOGIN;CREATE SCHEMA tessik_user_8 AUTHORIZATION " + other).ok);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"list"}, {"add", "-"}}) {
        SCOPED_TRACE(command.front());
        Outcome refused = runAs(8, userName, command, R"({"text8": "mine"})");
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("could not be opened: the schema tessik_user_8 is owned by role " + other),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(schemaOf(8), "0\n") << "nothing laid out in it";
    EXPECT_TRUE(ztest::psql("DROP SCHEMA tessik_user_8;DROP ROLE " + other).ok);

    ASSERT_EQ(run({"add", "-"}, R"({"text8": "kept"})").exitCode, 0);
    std::string readOnly = shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user 7 --database " +
                           shellWord(url + " options='-c default_transaction_read_only=on'");
    Outcome added = runCommand(readOnly + " add -", R"({"text8": "not taken"})");
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_NE(added.err.find("the server takes no writes"), std::string::npos) << added.err;
    Outcome listed = runCommand(readOnly + " --json list");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(everything(userId).size(), 1u);
}

TEST_F(ZandrelReadOnly, DoctorWarnsOfARoleThatSeveralUsersShare) {
    if (!ztest::onServer()) GTEST_SKIP() << "roles: the PostgreSQL engine only";
    const std::string url = std::getenv("TESSIK_DATABASE_URL");
    const std::string shared = "tessik_sh_" + std::to_string(::getpid()), own = shared + "_own";
    ASSERT_TRUE(ztest::psql("CREATE ROLE " + shared + " LOGIN;CREATE ROLE " + own +
                            " LOGIN;DO $$BEGIN EXECUTE format('GRANT CREATE ON DATABASE %I TO " + shared + "," + own +
                            "', current_database());END$$")
                    .ok);
    auto as = [&](const std::string& role, uint32_t user, const std::string& words) {
        return runCommand(shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user " + std::to_string(user) +
                              " --database " + shellWord(url + " user=" + role) + " " + words,
                          R"({"text8": "a notice"})");
    };
    // One role for users 3 and 4, as a shared desktop account would have it; user 5 has its own.
    for (auto [role, user] : {std::pair{shared, 3u}, {shared, 4u}, {own, 5u}})
        ASSERT_EQ(as(role, user, "add -").exitCode, 0);
    Outcome sharing = as(shared, 3, "--json doctor");
    EXPECT_EQ(sharing.exitCode, 0) << sharing.err;
    EXPECT_NE(sharing.err.find("warning: the role " + shared +
                               " also owns the data banks of 1 other user(s) "
                               "(tessik_user_4)"),
              std::string::npos)
        << sharing.err;
    EXPECT_EQ(sharing.json()["isolation"].size(), 1u);
    Outcome alone = as(own, 5, "--json doctor");
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.err.find("warning"), std::string::npos) << alone.err;
    EXPECT_FALSE(alone.json().contains("isolation"));
    EXPECT_TRUE(ztest::psql("DROP OWNED BY " + shared + "," + own + ";DROP ROLE " + shared + "," + own).ok);
}

}  // namespace
}  // namespace ztool
