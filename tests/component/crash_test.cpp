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

#include "support/component_bank.h"

namespace {

using namespace ctest;

// What the writer reports once add or commit returned 0.
struct Ack {
    uint32_t transaction;  // 0: a single add, identified by person
    uint32_t person;
    uint32_t rows;
};

constexpr uint32_t kUser = 1;

// Runs in the child until it is killed. Single rows carry notice 0; the rows of transaction t
// carry notice t and, as owner, how many rows the transaction has.
[[noreturn]] void write(db::CDatabank* bank, uint32_t base, int out) {
    if (bank->open() != 0) _exit(2);
    uint32_t person = base, transaction = base;
    auto ack = [out](Ack a) {
        if (::write(out, &a, sizeof a) != static_cast<ssize_t>(sizeof a)) _exit(3);
    };
    for (;;) {
        ++person;
        if (addContact(bank, {person, 0, 0, 0, u"single", u""}) != 0) ack({0, person, 1});
        ++transaction;
        const uint32_t rows = 2 + transaction % 4;
        if (bank->begin() != 0) _exit(4);
        bool added = true;
        for (uint32_t i = 0; i < rows && added; ++i)
            added = addContact(bank, {++person, transaction, rows, 1, u"in a transaction", u""}) != 0;
        if (!added) {
            bank->rollback();
        } else if (bank->commit() == 0) {
            ack({transaction, 0, rows});
        }
    }
}

// Reads acknowledgements until the deadline, or until the writer is gone when deadline is null.
void collect(int in, std::string& pending, std::vector<Ack>& acks,
             const std::chrono::steady_clock::time_point* deadline) {
    for (;;) {
        int wait = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            wait = static_cast<int>(left.count());
        }
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) return;
        char buffer[4096];
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        while (pending.size() >= sizeof(Ack)) {
            Ack a;
            std::memcpy(&a, pending.data(), sizeof a);
            acks.push_back(a);
            pending.erase(0, sizeof a);
        }
    }
}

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
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            write(bank, static_cast<uint32_t>(round + 1) * 1000000u, fds[1]);
        }
        ::close(fds[1]);
        std::vector<Ack> acks;
        std::string pending;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs(random));
        collect(fds[0], pending, acks, &deadline);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << WEXITSTATUS(status);
        collect(fds[0], pending, acks, nullptr);
        ::close(fds[0]);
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

        std::map<uint32_t, uint32_t> present;                     // person -> notice
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> found;  // transaction -> rows found, rows it has
        CTessikRecordSet rows;
        db::CTable& contacts = *bank->table(kContacts);
        const std::u16string person = contacts.getField(1).name, notice = contacts.getField(2).name,
                             owner = contacts.getField(3).name;
        if (contacts.get({1, 2, 3}, {nullptr, 0}, rows) == 0) {
            do {
                uint32_t p = 0, n = 0, o = 0;
                rows.GetValue(person, &p, 4);
                rows.GetValue(notice, &n, 4);
                rows.GetValue(owner, &o, 4);
                present[p] = n;
                if (n != 0) {
                    ++found[n].first;
                    found[n].second = o;
                }
            } while (rows.MoveNext() == 0);
        }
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
