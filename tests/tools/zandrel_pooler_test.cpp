// zandrel through Debian's pgbouncer, as scripts/with-postgres.sh starts it in session and in
// transaction mode with three server connections each: six programs that write the same
// user's bank at once, more clients than server connections, lose no write and share no id.
#include <libpq-fe.h>
#include <tessik/tessik.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/psql.h"
#include "zandrel_run.h"

namespace {

using namespace ztool;

std::string answer(const std::string& sql) {
    std::string out = ztest::psql(sql).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(ToolTest, SixWritersThroughAPoolerInEitherModeLoseNothing) {
    if (!ztest::onServer()) GTEST_SKIP() << "a pooler: the PostgreSQL engine only";
    struct Case {
        const char* mode;
        const char* folder;   // the pooler's socket folder, from the environment
        std::string setting;  // added to the connection string ("uri": the url is a URI)
    };
    const Case cases[] = {
        {"session", "TESSIK_PGBOUNCER_SESSION", ""},
        {"transaction", "TESSIK_PGBOUNCER_TRANSACTION", " tessik_pool=transaction"},
        {"transaction, named in a URI", "TESSIK_PGBOUNCER_TRANSACTION", "uri"},
    };
    const std::string database = answer("SELECT current_database()");
    uint32_t user = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const char* folder = std::getenv(c.folder);
        if (!folder) GTEST_SKIP() << "no pgbouncer (Debian package pgbouncer)";
        const std::string url =
            c.setting == "uri"
                ? "postgresql:///" + database + "?tessik_pool=transaction&host=" + std::string(folder) + "&port=6432"
                : "host=" + std::string(folder) + " port=6432 dbname=" + database + c.setting;
        ++user;
        const std::string add =
            commandLine(user, userName, {"--database", url, "new", "tomorrow", "10:00", "11:00", "Planning"}) +
            " >/dev/null";
        Outcome o = runCommand("pids=; for i in 1 2 3 4 5 6; do (for j in 1 2 3 4 5; do " + add +
                               " || exit 1; done) & pids=\"$pids $!\"; done; fail=0; for p in $pids; do wait $p || "
                               "fail=1; done; exit $fail");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        const std::string schema = "tessik_user_" + std::to_string(user);
        EXPECT_EQ(answer("SELECT count(*),count(DISTINCT notice_id) FROM " + schema + ".notices"), "30|30");
        // Every write counted under the write lock, none twice.
        EXPECT_EQ(answer("SELECT value FROM " + schema + ".tessik_state WHERE name='changes'"), "30");
        // Read back through the pooler too.
        Outcome listed = runAs(user, userName, {"--database", url, "list", "--week"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
    }
}

}  // namespace

namespace {

// The pooler "tight" takes two clients and has one server connection, awaited a second.
TEST_F(ToolTest, APoolersRefusalAndItsTimeoutAreSaidInItsWords) {
    const char* folder = std::getenv("TESSIK_PGBOUNCER_TIGHT");
    if (!ztest::onServer() || !folder) GTEST_SKIP() << "no pgbouncer (Debian package pgbouncer)";
    const std::string url = "host=" + std::string(folder) + " port=6432 dbname=" + answer("SELECT current_database()");
    // The first client holds the one server connection while its bank is open (session mode).
    const std::string direct = std::getenv("TESSIK_DATABASE_URL");
    ::setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
    VORLAN_PC_DATABASE::CDatabank* holder = CMeetingDatabase::getObject(80);
    ::setenv("TESSIK_DATABASE_URL", direct.c_str(), 1);
    ASSERT_EQ(holder->open(), 0);
    // The second, logged in and idle, needs no server connection.
    std::unique_ptr<PGconn, void (*)(PGconn*)> idle(PQconnectdb(url.c_str()), PQfinish);
    ASSERT_EQ(PQstatus(idle.get()), CONNECTION_OK) << PQerrorMessage(idle.get());
    const std::vector<std::string> add{"--database", url, "new", "tomorrow", "10:00", "11:00", "Planning"};
    Outcome refused = runAs(81, userName, add);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("the connection pooler takes no more clients: \"no more connections allowed "
                               "(max_client_conn)\""),
              std::string::npos)
        << refused.err;
    idle.reset();
    Outcome waited = runAs(81, userName, add);
    EXPECT_NE(waited.exitCode, 0);
    EXPECT_NE(waited.err.find("the connection pooler had no free server connection in time"), std::string::npos)
        << waited.err;
    EXPECT_NE(waited.err.find("query_wait_timeout"), std::string::npos) << waited.err;
    holder->close();
    EXPECT_EQ(runAs(81, userName, add).exitCode, 0) << "the server connection free again";
}

}  // namespace
