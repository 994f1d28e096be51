// A writer killed at random moments: the file stays sound, every acknowledged add and commit is
// there, and no transaction is there in part.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <tessik/maintenance.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <random>

#include "support/acknowledged_writes.h"
#include "support/component_bank.h"

namespace {

using namespace ctest;

constexpr uint32_t kUser = 1;

TEST(Crash, KilledWriterLosesNothingAcknowledgedAndLeavesNoPartialTransaction) {
    ztest::TempDir dir;
    CMeetingDatabase::setDataDirectory(dir.path());
    db::CDatabank* bank = CMeetingDatabase::getObject(kUser);
    CMeetingDatabase::setDataDirectory("");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(20, 400);

    constexpr int kKills = 12;
    int survived = 0;
    size_t acknowledged = 0;
    std::map<uint32_t, uint32_t> singles;  // person -> 1, all acknowledged so far
    std::map<uint32_t, uint32_t> commits;  // transaction -> rows
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        int in = -1;
        pid_t child = startWriter(bank, static_cast<uint32_t>(round + 1) * 1000000u, false, &in);
        ASSERT_GE(child, 0);
        std::vector<Ack> acks;
        std::string pending;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs(random));
        collect(in, pending, acks, &deadline);
        const std::string ended = killWriter(child, in, pending, acks);
        ASSERT_EQ(ended, "") << "the writer was not killed as meant";
        for (const Ack& a : acks) {
            if (a.transaction == 0)
                singles[a.person] = 1;
            else
                commits[a.transaction] = a.rows;
        }
        acknowledged += acks.size();

        ASSERT_EQ(bank->open(), 0);
        std::vector<std::string> problems;
        EXPECT_EQ(VORLAN_PC_DATABASE::maintenance::integrityCheck(bank, problems), 0);
        EXPECT_TRUE(problems.empty()) << problems.front();

        auto [present, found] = readWritten(bank);
        for (const auto& [p, one] : singles) EXPECT_EQ(present.count(p), one) << "single add of person " << p;
        for (const auto& [t, count] : commits) EXPECT_EQ(found[t].first, count) << "committed transaction " << t;
        for (const auto& [t, counts] : found)
            EXPECT_EQ(counts.first, counts.second) << "transaction " << t << " in part";
        ASSERT_EQ(bank->close(), 0);
        if (!::testing::Test::HasFailure()) ++survived;
    }
    EXPECT_GT(acknowledged, 0u) << "the writer never got to write";
    std::cout << "survived " << survived << " of " << kKills << " kills; " << singles.size() << " single adds and "
              << commits.size() << " transactions acknowledged\n";
    ::testing::Test::RecordProperty("kills_survived", survived);
}

}  // namespace
