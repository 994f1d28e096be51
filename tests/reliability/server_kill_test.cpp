// The server itself stopped at random moments while a writer goes on (pg_ctl stop -m immediate,
// then started again): every acknowledged add and commit is there afterwards, no transaction is
// there in part, and the writer works again once the server is back, without opening anew.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>

#include "support/acknowledged_writes.h"
#include "support/component_bank.h"
#include "support/own_server.h"

namespace {

using namespace ctest;

constexpr uint32_t kUser = 4;
constexpr int kKills = 20;

// The acknowledgements that arrive within ms.
void collectFor(int in, std::string& pending, std::vector<Ack>& acks, int ms) {
    // The deadline is on the steady clock, so a change of the wall clock neither shortens nor
    // stretches the wait. What arrives is appended to acks, and pending carries over between
    // calls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    collect(in, pending, acks, &deadline);
}

TEST(ServerKill, NothingAcknowledgedIsLostNothingIsPartialAndTheWriterGoesOn) {
    ztest::OwnServer server;
    if (!server.available()) GTEST_SKIP() << server.whyNot();
    ASSERT_TRUE(server.start()) << server.log();
    CMeetingDatabase::setDatabaseUrl(server.url());
    db::CDatabank* bank = CMeetingDatabase::getObject(kUser);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(30, 200);

    int in = -1;
    pid_t child = startWriter(bank, 0, true, &in);
    ASSERT_GE(child, 0);
    std::vector<Ack> acks;
    std::string pending;
    std::vector<size_t> ackedAfterRestart;
    collectFor(in, pending, acks, 300);
    for (int kill = 0; kill < kKills; ++kill) {
        collectFor(in, pending, acks, delayMs(random));
        ASSERT_TRUE(server.stop(true)) << server.log();
        ASSERT_TRUE(server.start()) << server.log();
        size_t before = acks.size();
        collectFor(in, pending, acks, 150);
        ackedAfterRestart.push_back(acks.size() - before);
    }
    collectFor(in, pending, acks, 200);
    EXPECT_EQ(killWriter(child, in, pending, acks), "") << "the writer was not killed as meant";
    int restartsWithoutProgress = 0;
    for (size_t n : ackedAfterRestart) restartsWithoutProgress += n == 0;
    EXPECT_LE(restartsWithoutProgress, 2) << "the writer went on after most restarts";

    ASSERT_EQ(bank->open(), 0);
    auto [present, found] = readWritten(bank);
    size_t singles = 0, commits = 0;
    for (const Ack& a : acks) {
        if (a.transaction == 0) {
            ++singles;
            EXPECT_EQ(present.count(a.person), 1u) << "acknowledged add of person " << a.person;
        } else {
            ++commits;
            EXPECT_EQ(found[a.transaction].first, a.rows) << "acknowledged transaction " << a.transaction;
        }
    }
    for (const auto& [t, counts] : found) EXPECT_EQ(counts.first, counts.second) << "transaction " << t << " in part";
    EXPECT_GT(commits, static_cast<size_t>(kKills)) << "the writer hardly wrote";
    std::cout << kKills << " server kills; " << singles << " single adds and " << commits
              << " transactions acknowledged\n";
    bank->close();
    CMeetingDatabase::setDatabaseUrl("");
}

// The server at the bank's address comes back as a standby (its primary failed over elsewhere):
// the connection made anew takes nothing from it, neither reads of what it holds, which may be
// behind what was written, nor writes; the bank's next open says where it is.
TEST(ServerKill, AReconnectionThatFindsAStandbyWhereThePrimaryWasIsRefused) {
    ztest::OwnServer server;
    if (!server.available()) GTEST_SKIP() << server.whyNot();
    ASSERT_TRUE(server.start()) << server.log();
    CMeetingDatabase::setDatabaseUrl(server.url());
    db::CDatabank* bank = CMeetingDatabase::getObject(kUser + 1);
    ASSERT_EQ(bank->open(), 0);
    ASSERT_NE(addContact(bank, {1, 1, 1, 0, u"kept", u""}), 0u);
    ASSERT_TRUE(server.stop(false)) << server.log();
    ASSERT_TRUE(server.startAsStandby()) << server.log();
    int rc = 0;
    EXPECT_TRUE(idsWhere(*bank->table(kContacts), nullptr, &rc).empty());
    EXPECT_EQ(rc, code(db::Result::ioError)) << "a read after the reconnection";
    EXPECT_EQ(addContact(bank, {2, 1, 1, 0, u"not taken", u""}), 0u);
    bank->close();
    CMeetingDatabase::setDatabaseUrl("");
}

}  // namespace
