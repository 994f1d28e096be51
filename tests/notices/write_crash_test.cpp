// A process that adds and updates notices is killed at random moments: afterwards every notice
// is whole or absent, and every write that had reported success is there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/writing_rows.h"

namespace {

using namespace ztest::writing;
using C = zandrel::ContactColumn;
using A = zandrel::AccessoryColumn;

constexpr int kRounds = 12;

// What the writer reports after a call returned 1.
struct Confirmed {
    uint32_t noticeId;
    uint32_t version;
};

// The content of a notice at a version: list lengths and values change with it, and text9
// names the version, so the stored row says which child rows must go with it.
stNotice noticeAt(uint32_t version) {
    stNotice n = sampleNotice(static_cast<int>(version % 9) + 1, static_cast<int>(version % 3) + 1);
    n.text9 = wide("v" + std::to_string(version));
    return n;
}

// The writer: adds or updates notices until it is killed, reporting each success.
[[noreturn]] void writeUntilKilled(int report, std::vector<uint32_t> ids, uint32_t firstVersion, unsigned seed) {
    if (OpenDB() != 0) _exit(3);
    std::mt19937 random(seed);
    for (uint32_t version = firstVersion;; ++version) {
        stNotice n = noticeAt(version);
        int rc = 0;
        uint32_t id = 0;
        if (ids.empty() || random() % 3 == 0) {
            rc = AddNewNotice(&n);
            id = n.noticeId;
            if (rc == 1) ids.push_back(id);
        } else {
            id = ids[random() % ids.size()];
            rc = UpdateNotice(&n, id);
        }
        if (rc != 1) _exit(4);
        Confirmed c{id, version};
        if (write(report, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) _exit(5);
    }
}

std::vector<std::string> contactsOf(uint32_t noticeId) {
    std::vector<std::string> out;
    for (const Row& r : tableRows(C::noticeId, noticeId))
        out.push_back(at(r, C::role) + "/" + at(r, C::value1) + "/" + at(r, C::userName));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> expectedContacts(const stNotice& n) {
    std::vector<std::string> out;
    for (uint32_t role = 0; role <= 5; ++role)
        for (const stContact& c : role < 5 ? n.roleContacts[role] : n.role5Contacts)
            out.push_back(std::to_string(role) + "/" + std::to_string(c.value1) + "/" +
                          std::string(c.userName.begin(), c.userName.end()));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> accessoriesOf(uint32_t noticeId) {
    std::vector<std::string> out;
    for (const Row& r : tableRows(A::noticeId, noticeId)) out.push_back(at(r, A::text5) + "/" + at(r, A::value6));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> expectedAccessories(const stNotice& n) {
    std::vector<std::string> out;
    for (const stAccessory& a : n.accessories)
        out.push_back(std::string(a.text5.begin(), a.text5.end()) + "/" + std::to_string(a.value6));
    std::sort(out.begin(), out.end());
    return out;
}

class WriteCrashTest : public ztest::DatabaseTest {};

TEST_F(WriteCrashTest, EveryNoticeIsWholeOrAbsentAfterAKill) {
    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    std::map<uint32_t, uint32_t> confirmed;  // notice id -> newest version reported stored
    std::vector<uint32_t> known;             // notices found in the database so far
    uint32_t nextVersion = 1;
    int kills = 0;
    size_t calls = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The writer opens its own connection: none is carried across the fork.
        ASSERT_EQ(CloseDB(), 0);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            writeUntilKilled(report[1], known, nextVersion, seed + static_cast<unsigned>(round));
        }
        close(report[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 220));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A writer that stopped by itself met a failing write: that is a fault, not a kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "writer ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        ++kills;

        Confirmed c{};
        while (read(report[0], &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
            confirmed[c.noticeId] = std::max(confirmed[c.noticeId], c.version);
            nextVersion = std::max(nextVersion, c.version + 1);
            ++calls;
        }
        close(report[0]);
        // Versions the writer may have stored without reporting are never reused.
        nextVersion += 1000;

        ASSERT_EQ(OpenDB(), 0);
        const Rows notices = tableRows(0);
        std::set<uint32_t> present;
        for (const Row& row : notices) {
            const uint32_t id = static_cast<uint32_t>(std::stoul(row[0]));
            present.insert(id);
            ASSERT_EQ(row[9].substr(0, 1), "v") << "notice " << id;
            const uint32_t version = static_cast<uint32_t>(std::stoul(row[9].substr(1)));
            const stNotice expected = noticeAt(version);
            SCOPED_TRACE("notice " + std::to_string(id) + " at v" + std::to_string(version));
            EXPECT_EQ(row[8], std::string(expected.text8.begin(), expected.text8.end()));
            EXPECT_EQ(contactsOf(id), expectedContacts(expected));
            EXPECT_EQ(accessoriesOf(id), expectedAccessories(expected));
            auto it = confirmed.find(id);
            if (it != confirmed.end()) {
                EXPECT_GE(version, it->second) << "a reported write is missing";
            }
        }
        for (const auto& [id, version] : confirmed) EXPECT_TRUE(present.count(id)) << "reported notice " << id;
        // No child row outlives its notice.
        for (const Row& r : tableRows(zandrel::kContactTable))
            EXPECT_TRUE(present.count(static_cast<uint32_t>(std::stoul(at(r, C::noticeId)))));
        for (const Row& r : tableRows(zandrel::kAccessoryTable))
            EXPECT_TRUE(present.count(static_cast<uint32_t>(std::stoul(at(r, A::noticeId)))));
        known.assign(present.begin(), present.end());
        if (HasFailure()) break;
    }
    std::cout << "kills survived " << kills << ", writes reported " << calls << ", notices " << known.size() << "\n";
    RecordProperty("kills", kills);
    EXPECT_EQ(kills, kRounds);
    EXPECT_GT(calls, 0u);
}

}  // namespace
