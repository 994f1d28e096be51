// zandrel on a server whose answers do not come: an add whose commit answer was lost says what
// the server holds (reading it back by the notice's identity when the engine could not tell),
// and a server that stops answering makes a command fail within its time limits, in words.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>
#include "support/fault_proxy.h"

#include "support/own_server.h"
#include "support/psql.h"
#include "zandrel_run.h"

namespace {

using namespace ztool;
using Fault = ztest::FaultProxy::AtCommit;

class ServerOutcomeTest : public ToolTest {
protected:
    void SetUp() override {
        const char* host = std::getenv("PGHOST");
        if (!ztest::onServer() || !host) GTEST_SKIP() << "a server's answers: the PostgreSQL engine only";
        proxy_ = std::make_unique<ztest::FaultProxy>(host);
        ASSERT_TRUE(proxy_->listening());
        direct_ = std::getenv("TESSIK_DATABASE_URL");
    }
    void TearDown() override {
        if (proxy_) proxy_->thaw();
    }
    // zandrel on the user's bank through the proxy (settings added to its url), or directly.
    Outcome zandrel(const std::vector<std::string>& arguments, bool direct = false,
                    const std::string& settings = "") const {
        std::vector<std::string> all{"--database", direct ? direct_ : proxy_->through(direct_) + settings};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run(all);
    }
    // The id "added notice N" names, 0 for none.
    static uint32_t addedId(const Outcome& o) {
        const std::string said = "added notice ";
        size_t at = o.out.find(said);
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(o.out.substr(at + said.size())));
    }

    std::unique_ptr<ztest::FaultProxy> proxy_;
    std::string direct_;
};

TEST_F(ServerOutcomeTest, AnAddWhoseCommitAnswerWasLostSaysWhatTheServerHolds) {
    struct Case {
        const char* name;
        Fault fault;
        int refused;  // connections refused after the cut
        int exitCode;
        const char* said;  // in the error, when it failed
    };
    const Case cases[] = {
        {"cut after COMMIT: the engine asks the server", Fault::cutAfter, 0, 0, ""},
        {"cut after COMMIT, the engine cannot ask: the tool reads it back", Fault::cutAfter, 1, 0, ""},
        {"cut before COMMIT", Fault::cutBefore, 0, 1, "nothing was written"},
        {"cut after COMMIT, the server not reached again", Fault::cutAfter, 1000, 4,
         "may have been added; look for it with zandrel show"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = "outcome " + std::to_string(++n);
        const std::string document = file("n.json", R"({"text8": ")" + title + R"(", "tasks": [{"text1": "t"}]})");
        proxy_->atNextCommit(c.fault, c.refused);
        Outcome added = zandrel({"add", document});
        EXPECT_EQ(added.exitCode, c.exitCode) << added.out << added.err;
        EXPECT_NE(added.err.find(c.said), std::string::npos) << added.err;
        Outcome listed = zandrel({"--json", "list"}, true);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        const bool stored = listed.out.find(title) != std::string::npos;
        EXPECT_EQ(stored, c.fault == Fault::cutAfter) << "what the server holds";
        if (c.exitCode == 0) {
            EXPECT_TRUE(stored) << "reported added";
            EXPECT_EQ(zandrel({"show", std::to_string(addedId(added))}, true).exitCode, 0);
        }
    }
}

TEST_F(ServerOutcomeTest, RestoreMigrateAndRepairWhoseCommitAnswerWasLostSayTheOutcomeIsUnknown) {
    const std::string copy = scratchDir() + "/copy.db";
    const std::string files = scratchDir() + "/files";
    const std::string onFiles = "env -u TESSIK_DATABASE_URL " + shellWord(ZANDREL_TOOL_PATH) + " --data " +
                                shellWord(files) + " --user 9 --name tester ";
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<Outcome()> act;
        const char* lookAt;           // what the sentence says to look at
        std::function<void()> after;  // what the server holds: the write went in
    } cases[] = {
        {"restore",
         [&] {
             ASSERT_EQ(zandrel({"add", file("a.json", R"({"text8": "in the backup"})")}, true).exitCode, 0);
             ASSERT_EQ(zandrel({"backup", copy}, true).exitCode, 0);
             ASSERT_EQ(zandrel({"add", file("b.json", R"({"text8": "after the backup"})")}, true).exitCode, 0);
         },
         [&] {
             return zandrel({"restore", copy});
         },
         "compare them with zandrel export",
         [&] {
             Outcome listed = zandrel({"export"}, true);
             EXPECT_NE(listed.out.find("in the backup"), std::string::npos);
             EXPECT_EQ(listed.out.find("after the backup"), std::string::npos) << "restored";
         }},
        {"doctor --repair",
         [&] {
             Outcome added = zandrel(
                 {"--json", "add", file("c.json", R"({"text8": "parent", "tasks": [{"text1": "orphan"}]})")}, true);
             ASSERT_EQ(added.exitCode, 0) << added.err;
             const std::string task = "0=" + std::to_string(added.json()["taskIds"][0].get<int>());
             // A task whose notice is gone, as a program that rewrote the key column leaves it.
             ASSERT_EQ(
                 zandrel({"field", "set", "tasks", "notice_id", "--where", task, "--number", "999"}, true).exitCode, 0);
         },
         [&] {
             return zandrel({"doctor", "--repair"});
         },
         "run zandrel doctor again",
         [&] {
             Outcome checked = zandrel({"--json", "doctor"}, true);
             EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
             EXPECT_EQ(checked.json()["orphans"], Json::array()) << "repaired";
         }},
        {"migrate from files to the server",
         [&] { ASSERT_EQ(runCommand(onFiles + "add -", R"({"text8": "moved up"})").exitCode, 0); },
         [&] { return runCommand(onFiles + "migrate --to " + shellWord(proxy_->through(direct_))); },
         "zandrel migrate again compares it",
         [&] {
             Outcome listed =
                 runCommand(shellWord(ZANDREL_TOOL_PATH) + " --database " + shellWord(direct_) + " --user 9 export");
             EXPECT_NE(listed.out.find("moved up"), std::string::npos) << "copied: " << listed.err;
             EXPECT_EQ(runCommand(onFiles + "list").exitCode, 0) << "the source was not marked, still in use";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // The answer to the COMMIT is lost and the server is not reached again to ask (a proxy
        // of each case's own: the last one refuses every connection after its cut).
        proxy_ = std::make_unique<ztest::FaultProxy>(std::getenv("PGHOST"));
        ASSERT_TRUE(proxy_->listening());
        proxy_->atNextCommit(Fault::cutAfter, 1000);
        Outcome done = c.act();
        EXPECT_EQ(done.exitCode, 4) << done.out << done.err;
        EXPECT_NE(done.err.find("outcome unknown"), std::string::npos) << done.err;
        EXPECT_NE(done.err.find(c.lookAt), std::string::npos) << done.err;
        EXPECT_EQ(done.err.find("as it was"), std::string::npos) << done.err;
        c.after();
    }
}

TEST_F(ServerOutcomeTest, AServerThatStopsAnsweringFailsTheCommandInWords) {
    Outcome added = zandrel({"add", file("n.json", R"({"text8": "before"})")});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(zandrel({"list"}).exitCode, 0);
    proxy_->freeze();
    auto start = std::chrono::steady_clock::now();
    // Answers awaited 1 s + 2 s; without limits, list would wait for ever and ctest end it.
    Outcome listed = zandrel({"list"}, false, " connect_timeout=2 options='-c statement_timeout=1000'");
    auto spent = std::chrono::steady_clock::now() - start;
    proxy_->thaw();
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.err.find("the server did not answer"), std::string::npos) << listed.err;
    EXPECT_LT(spent, std::chrono::seconds(30));
}

// A statement the server refuses after the open is said in the server's own words beside the
// result's: its primary message and SQLSTATE, never the row it quotes in the error's detail.
TEST_F(ServerOutcomeTest, AServerErrorInACommandIsSaidInTheServersWords) {
    ASSERT_EQ(zandrel({"add", file("n.json", R"({"text8": "before"})")}, true).exitCode, 0);
    const std::string schema = "tessik_user_" + std::to_string(userId);
    // A role the server checks rights for (the test's own may be a superuser), with a bank of its own.
    const uint32_t plainUser = userId + 2;
    const std::string plainSchema = "tessik_user_" + std::to_string(plainUser);
    ASSERT_TRUE(ztest::psql("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname='tessik_right') THEN "
                            "CREATE ROLE tessik_right LOGIN; END IF; EXECUTE format('GRANT CREATE ON DATABASE %I TO "
                            "tessik_right', current_database()); END$$")
                    .ok);
    ASSERT_EQ(runAs(plainUser, userName,
                    {"--database", direct_ + " user=tessik_right", "new", "tomorrow", "10:00", "11:00", "Planning"})
                  .exitCode,
              0);
    struct Case {
        const char* name;
        uint32_t user;
        const char* settings;  // added to the tool's url
        std::string before;    // run by psql first
        std::string lock;      // held by another transaction while the tool writes
        std::string after;     // run by psql to undo `before`
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"a right the administrator revoked",
         plainUser,
         " user=tessik_right",
         "REVOKE INSERT ON " + plainSchema + ".notices FROM tessik_right",
         "",
         "GRANT INSERT ON " + plainSchema + ".notices TO tessik_right",
         {"the server denied the role a right it needs",
          R"w(: the server said "permission denied for table notices (SQLSTATE 42501)")w"}},
        {"a lock timeout",
         userId,
         " options='-c lock_timeout=200'",
         "",
         "LOCK TABLE " + schema + ".tessik_state IN EXCLUSIVE MODE",
         "",
         {"longer than the server's lock timeout",
          R"w(: the server said "canceling statement due to lock timeout (SQLSTATE 55P03)")w"}},
        {"a statement timeout",
         userId,
         " options='-c statement_timeout=300 -c lock_timeout=10000'",
         "",
         "LOCK TABLE " + schema + ".tessik_state IN EXCLUSIVE MODE",
         "",
         {"a statement was cancelled",
          R"w(: the server said "canceling statement due to statement timeout (SQLSTATE 57014)")w"}},
        {"a rule of the administrator's",
         userId,
         "",
         "ALTER TABLE " + schema + ".notices ADD CONSTRAINT tessik_admin_rule CHECK (false) NOT VALID",
         "",
         "ALTER TABLE " + schema + ".notices DROP CONSTRAINT tessik_admin_rule",
         {"a value breaks a rule of its table",
          R"w(: the server said "new row for relation "notices" violates check constraint "tessik_admin_rule" )w"
          R"w((SQLSTATE 23514)")w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty()) {
            ASSERT_TRUE(ztest::psql(c.before).ok) << c.before;
        }
        pid_t holder = c.lock.empty() ? 0 : ztest::holdInTransaction(direct_, c.lock, 2);
        Outcome o = runAs(c.user, userName,
                          {"--database", direct_ + c.settings, "add", file("s.json", R"({"text8": "kept-private"})")});
        if (holder) {
            EXPECT_TRUE(ztest::finished(holder));
        }
        if (!c.after.empty()) {
            ASSERT_TRUE(ztest::psql(c.after).ok) << c.after;
        }
        EXPECT_EQ(o.exitCode, 1) << o.out << o.err;
        for (const std::string& words : c.said) EXPECT_NE(o.err.find(words), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("kept-private"), std::string::npos) << "no value of the statement: " << o.err;
        EXPECT_EQ(o.err.find("Failing row"), std::string::npos) << "no detail: " << o.err;
    }
    Outcome listed = zandrel({"list"}, true);
    EXPECT_EQ(listed.out.find("kept-private"), std::string::npos) << "nothing was added";
    EXPECT_EQ(zandrel({"add", file("n.json", R"({"text8": "after"})")}, true).exitCode, 0) << "the next write works";
}

// A server that will not let the tool in is said in the server's own words, after what they
// mean: a full server is not told as one that cannot be reached.
TEST_F(ToolTest, AServerThatTurnsTheToolAwayIsSaidInItsOwnWords) {
    ztest::OwnServer server;
    if (!ztest::onServer() || !server.available()) GTEST_SKIP() << "a server of the test's own: " << server.whyNot();
    ASSERT_TRUE(server.start()) << server.log();
    // Two connections in all, none kept back for a superuser.
    for (const char* setting : {"max_connections=2", "superuser_reserved_connections=0", "max_wal_senders=0"})
        ASSERT_TRUE(ztest::psqlOn(server.url(), std::string("ALTER SYSTEM SET ") + setting).ok) << setting;
    ASSERT_TRUE(server.stop(false));
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_EQ(run({"--database", server.url(), "new", "tomorrow", "10:00", "11:00", "Planning"}).exitCode, 0);
    ASSERT_TRUE(ztest::psqlOn(server.url(), "CREATE ROLE tessik_plain LOGIN").ok);
    struct Case {
        const char* name;
        std::string url;
        int holders;  // connections held open meanwhile
        std::vector<std::string> said;
    };
    const std::string url = server.url();
    const Case cases[] = {
        {"every connection taken",
         url,
         2,
         {"the server has no free connection (too many clients)", "too many clients"}},
        {"no such database", url + " dbname=tessik_nosuch", 0, {"the server said", "tessik_nosuch\" does not exist"}},
        {"no such role", url + " user=tessik_nobody", 0, {"the server said", "tessik_nobody\" does not exist"}},
        {"nothing listening",
         "host=" + dataDir() + " dbname=tessik",
         0,
         {"the server could not be reached, or refused the connection", dataDir()}},
        {"an error once connected",
         url + " user=tessik_plain",
         0,
         {"the server denied the role a right it needs", "the server said \"permission denied for database"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VORLAN_PC_DATABASE::CDatabank*> held;
        ::setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
        for (int h = 0; h < c.holders; ++h) {
            held.push_back(CMeetingDatabase::getObject(static_cast<uint32_t>(5100 + h)));
            ASSERT_EQ(held.back()->open(), 0) << "holder " << h;
        }
        ::unsetenv("TESSIK_DATABASE_URL");
        // A command that lays out a new user's bank, so that the server is asked to make it.
        Outcome o = runAs(userId + 1, userName, {"--database", c.url, "new", "tomorrow", "12:00", "13:00", "Lunch"});
        for (VORLAN_PC_DATABASE::CDatabank* bank : held) bank->close();
        EXPECT_NE(o.exitCode, 0);
        for (const std::string& words : c.said) EXPECT_NE(o.err.find(words), std::string::npos) << o.err;
    }
    // With a connection free again, the tool gets in.
    EXPECT_EQ(run({"--database", url, "list"}).exitCode, 0);
}

}  // namespace
