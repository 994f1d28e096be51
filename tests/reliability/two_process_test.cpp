// Two processes on one user's file: one writes and rewrites notices, the other reads them.
// The reader never sees a notice in part, neither side fails on the other's lock, and every
// write that returned 1 is there at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "support/fixture.h"

namespace {

constexpr uint32_t kUser = 77;
constexpr int kWrites = 400;
constexpr auto kWriterTime = std::chrono::seconds(3);

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Notice k in version v: every part says k and v, and the sizes of its lists follow from them,
// so a reader can tell a whole notice from a part of one.
stNotice shape(int k, int v) {
    const std::string tag = std::to_string(k) + "." + std::to_string(v);
    stNotice n;
    n.text8 = wide("notice " + tag);
    n.text9 = wide(tag);
    n.text16 = wide(std::string(static_cast<size_t>((k + v) % 7) * 20, 'x') + tag);
    n.startTime = u"2026-05-01 09:00:00";
    n.endTime = u"2026-05-01 10:00:00";
    n.word22 = static_cast<uint16_t>(k);
    n.word30 = static_cast<uint16_t>(v);
    for (int r = 0; r < 5; ++r) {
        for (int i = 0; i < (k + v + r) % 4; ++i) {
            stContact c;
            c.value1 = static_cast<uint32_t>(100 * r + i);
            c.userName = wide(tag + "/" + std::to_string(r) + "/" + std::to_string(i));
            n.roleContacts[r].push_back(c);
        }
    }
    for (int i = 0; i <= (k + 2 * v) % 3; ++i) {
        stAccessory a;
        a.text5 = wide(tag + "#" + std::to_string(i));
        a.value6 = static_cast<uint32_t>(i);
        n.accessories.push_back(a);
    }
    return n;
}

// Empty when the notice read is exactly one version of one notice.
std::string wholeness(const stNotice& read) {
    int k = -1, v = -1;
    const std::string tag(read.text9.begin(), read.text9.end());
    if (std::sscanf(tag.c_str(), "%d.%d", &k, &v) != 2) return "no tag in '" + tag + "'";
    const stNotice want = shape(k, v);
    if (read.text8 != want.text8 || read.text16 != want.text16 || read.word22 != want.word22 ||
        read.word30 != want.word30)
        return "columns of " + tag + " mixed";
    for (int r = 0; r < 5; ++r) {
        if (read.roleContacts[r].size() != want.roleContacts[r].size())
            return "role " + std::to_string(r) + " of " + tag;
        auto a = read.roleContacts[r].begin();
        for (const auto& c : want.roleContacts[r])
            if ((a++)->userName != c.userName) return "contact of " + tag;
    }
    if (read.accessories.size() != want.accessories.size()) return "accessories of " + tag;
    return "";
}

// The writer's report, one line per write: "add k id", "update k v id" or "fail ...".
void writer(int out) {
    if (SetUserID(kUser, u"writer") != 0 || OpenDB() != 0) _exit(2);
    auto report = [out](const std::string& line) {
        std::string l = line + "\n";
        if (write(out, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
    };
    std::map<int, uint32_t> ids;
    const auto end = std::chrono::steady_clock::now() + kWriterTime;
    for (int k = 0; k < kWrites && std::chrono::steady_clock::now() < end; ++k) {
        stNotice n = shape(k, 0);
        if (AddNewNotice(&n) == 1) {
            ids[k] = n.noticeId;
            report("add " + std::to_string(k) + " " + std::to_string(n.noticeId));
        } else {
            report("fail add " + std::to_string(k));
        }
        if (k % 3 == 2) {
            const int old = k / 2;
            const stNotice again = shape(old, k);
            if (UpdateNotice(&again, ids[old]) == 1)
                report("update " + std::to_string(old) + " " + std::to_string(k) + " " + std::to_string(ids[old]));
            else
                report("fail update " + std::to_string(old));
        }
    }
    CloseDB();
    close(out);
    _exit(0);
}

class TwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        CMeetingDatabase::setDataDirectory(dir_.path());
        // The file is laid out before the fork, and no connection is open across it.
        ASSERT_EQ(SetUserID(kUser, u"reader"), 0);
        ASSERT_EQ(OpenDB(), 0);
        ASSERT_EQ(CloseDB(), 0);
    }
    void TearDown() override { CloseDB(); }
    ztest::TempDir dir_;
};

TEST_F(TwoProcessTest, ReaderSeesWholeNoticesAndEveryAcknowledgedWriteStays) {
    ztest::LogWatch log;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        writer(pipeEnds[1]);
    }
    close(pipeEnds[1]);
    ASSERT_EQ(OpenDB(), 0);

    int reads = 0, listings = 0, status = 0;
    size_t seenMost = 0;
    bool running = true;
    const auto deadline = std::chrono::steady_clock::now() + kWriterTime + std::chrono::seconds(20);
    while (running && std::chrono::steady_clock::now() < deadline) {
        running = waitpid(child, &status, WNOHANG) == 0;
        std::vector<uint32_t> ids;
        GetAllID(&ids, 0);
        ++listings;
        EXPECT_GE(ids.size(), seenMost) << "a listed notice disappeared";
        seenMost = std::max(seenMost, ids.size());
        // The newest notices are being added, and those near the middle rewritten, around the read.
        std::vector<uint32_t> sample;
        for (size_t i = ids.size() > 3 ? ids.size() - 3 : 0; i < ids.size(); ++i) sample.push_back(ids[i]);
        for (size_t i = ids.size() / 2; i < ids.size() && i < ids.size() / 2 + 3; ++i) sample.push_back(ids[i]);
        for (uint32_t id : sample) {
            stNotice* n = nullptr;
            ASSERT_EQ(GetNotice(id, &n, 0), 1) << "listed notice " << id;
            ++reads;
            ASSERT_EQ(wholeness(*n), "");
        }
    }
    if (running) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the writer did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    std::map<uint32_t, std::u16string> expected;  // id -> the tag of its last acknowledged version
    int adds = 0, updates = 0, failures = 0;
    std::istringstream lines(report);
    for (std::string kind; lines >> kind;) {
        int k = 0, v = 0;
        uint32_t id = 0;
        if (kind == "add") {
            lines >> k >> id;
            expected[id] = wide(std::to_string(k) + ".0");
            ++adds;
        } else if (kind == "update") {
            lines >> k >> v >> id;
            expected[id] = wide(std::to_string(k) + "." + std::to_string(v));
            ++updates;
        } else {
            std::string rest;
            std::getline(lines, rest);
            ADD_FAILURE() << kind << rest;
            ++failures;
        }
    }
    std::printf("writer: %d adds, %d updates, %d failures; reader: %d listings, %d whole-notice reads\n", adds, updates,
                failures, listings, reads);
    EXPECT_GT(adds, 0);
    EXPECT_GT(reads, 0);

    int count = 0;
    GetAllMeetingCount(&count);
    EXPECT_EQ(count, adds);
    for (const auto& [id, tag] : expected) {
        stNotice* n = nullptr;
        ASSERT_EQ(GetNotice(id, &n, 0), 1) << id;
        EXPECT_TRUE(n->text9 == tag) << id;
        EXPECT_EQ(wholeness(*n), "");
    }
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
