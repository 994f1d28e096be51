// Processes writing one user's data bank at the same time, through the library's composite
// writers: each waits for the others instead of failing, the check a writer makes and the write
// that follows it see one state (no task is added to a notice another process deleted in
// between), and every notice a writer was told is stored is there whole, to a reader in another
// process too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/columns.h"
#include "support/fixture.h"
#include "support/rows.h"

namespace {

constexpr int kRounds = 20;
constexpr int kFirstOpeners = 6;
constexpr int kWriters = 3;
constexpr int kSteps = 10;  // each writer's notices per round; also the notices shared per round

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A notice whose texts and lists all follow from its tag, so that a reader tells a whole one
// from a part of one.
stNotice shape(const std::string& tag, int size) {
    stNotice n;
    n.text8 = wide("notice " + tag);
    n.text9 = wide(tag);
    n.startTime = u"2026-05-01 09:00:00";
    n.endTime = u"2026-05-01 10:00:00";
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < (size + r) % 3; ++i) {
            stContact c;
            c.value1 = static_cast<uint32_t>(10 * r + i);
            c.userName = wide(tag + "/" + std::to_string(r) + "/" + std::to_string(i));
            n.roleContacts[r].push_back(c);
        }
    stAccessory a;
    a.text5 = wide(tag + "#");
    n.accessories.push_back(a);
    n.word22 = static_cast<uint16_t>(size);
    return n;
}

stTask taskOf(const std::string& tag) {
    stTask t;
    t.text1 = wide("task of " + tag);
    stContact c;
    c.userName = wide(tag + "/task");
    t.role7Contacts.push_back(c);
    return t;
}

// Empty when the notice read is exactly the one its tag names.
std::string wholeness(const stNotice& read) {
    const std::string tag(read.text9.begin(), read.text9.end());
    const stNotice want = shape(tag, read.word22);
    if (read.text8 != want.text8) return "the texts of " + tag + " are mixed";
    for (int r = 0; r < 5; ++r) {
        if (read.roleContacts[r].size() != want.roleContacts[r].size())
            return "role " + std::to_string(r) + " of " + tag + " in part";
        auto c = read.roleContacts[r].begin();
        for (const stContact& w : want.roleContacts[r])
            if ((c++)->userName != w.userName) return "a contact of " + tag + " mixed";
    }
    if (read.accessories.size() != 1 || read.accessories.front().text5 != want.accessories.front().text5)
        return "the accessory of " + tag;
    return "";
}

// What a child reports, one line each: "notice ID", "task NOTICE ID", "deleted ID", "refused
// NOTICE" (a task for a shared notice was refused) or "fail WHAT".
class Report {
public:
    explicit Report(int out) : out_(out) {}
    void operator()(const std::string& line) const {
        const std::string l = line + "\n";
        if (::write(out_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
    }

private:
    int out_;
};

// Adds its own notice with a task; false (reported) when either failed.
bool addOwn(const Report& report, const std::string& tag, int size) {
    stNotice n = shape(tag, size);
    if (AddNewNotice(&n) != 1) return report("fail AddNewNotice " + tag), false;
    report("notice " + std::to_string(n.noticeId));
    stTask t = taskOf(tag);
    if (AddNewTask(&n.noticeId, &t) != 1) return report("fail AddNewTask " + tag), false;
    report("task " + std::to_string(n.noticeId) + " " + std::to_string(t.taskId));
    return true;
}

std::string readAll(int in) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(in);
    return text;
}

// What the children's reports add up to.
struct Reports {
    std::set<uint32_t> notices, deleted, refusedFor;
    std::map<uint32_t, std::set<uint32_t>> tasks;  // notice -> its acknowledged tasks
    std::vector<std::string> failures;

    void read(const std::string& text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            uint32_t a = 0, b = 0;
            words >> kind >> a >> b;
            if (kind == "notice")
                notices.insert(a);
            else if (kind == "task")
                tasks[a].insert(b);
            else if (kind == "deleted")
                deleted.insert(a);
            else if (kind == "refused")
                refusedFor.insert(a);
            else
                failures.push_back(line);
        }
    }
};

// The tasks table as notice -> task ids, and the tasks whose notice is not there.
struct StoredTasks {
    std::map<uint32_t, std::set<uint32_t>> byNotice;
    std::vector<std::string> orphans;
};

StoredTasks storedTasks() {
    using zandrel::columnNumber;
    StoredTasks stored;
    std::set<uint32_t> notices;
    for (const ztest::Cells& row :
         ztest::readCells(zandrel::kNoticeTable, {columnNumber(zandrel::NoticeColumn::noticeId)}))
        notices.insert(static_cast<uint32_t>(std::stoul(row.at(0))));
    for (const ztest::Cells& row :
         ztest::readCells(zandrel::kTaskTable,
                          {columnNumber(zandrel::TaskColumn::taskId), columnNumber(zandrel::TaskColumn::noticeId)})) {
        const auto task = static_cast<uint32_t>(std::stoul(row.at(0))),
                   notice = static_cast<uint32_t>(std::stoul(row.at(1)));
        stored.byNotice[notice].insert(task);
        if (!notices.count(notice)) stored.orphans.push_back(std::to_string(task) + " of " + std::to_string(notice));
    }
    return stored;
}

// Every acknowledged notice there whole with exactly its acknowledged tasks, no task without
// its notice, and no task refused for a notice that was not deleted.
void expectSound(const Reports& reports, const std::string& round) {
    SCOPED_TRACE(round);
    const StoredTasks stored = storedTasks();
    EXPECT_TRUE(stored.orphans.empty()) << stored.orphans.size() << " tasks without their notice, as "
                                        << stored.orphans.front();
    for (uint32_t id : reports.notices) {
        if (reports.deleted.count(id)) continue;
        stNotice* n = nullptr;
        ASSERT_EQ(GetNotice(id, &n, 0), 1) << "acknowledged notice " << id;
        EXPECT_EQ(wholeness(*n), "") << id;
        const auto want = reports.tasks.find(id);
        const auto got = stored.byNotice.find(id);
        EXPECT_EQ(got == stored.byNotice.end() ? std::set<uint32_t>{} : got->second,
                  want == reports.tasks.end() ? std::set<uint32_t>{} : want->second)
            << "the tasks of notice " << id;
    }
    for (uint32_t id : reports.refusedFor)
        EXPECT_TRUE(reports.deleted.count(id)) << "a task for notice " << id << ", which was not deleted, failed";
    for (const std::string& f : reports.failures) ADD_FAILURE() << f;
}

class ConcurrentWritersTest : public ::testing::Test {
protected:
    void SetUp() override { CMeetingDatabase::setDataDirectory(dir_.path()); }
    void TearDown() override {
        CloseDB();
        CMeetingDatabase::setDataDirectory("");
    }

    // Forks a child that opens user `user` and runs work with its report; no connection of the
    // parent's is open across the fork.
    pid_t spawn(uint32_t user, const int start[2], const int out[2], const std::function<void(const Report&)>& work) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        ::close(start[1]);
        ::close(out[0]);
        char byte = 0;
        if (::read(start[0], &byte, 1) != 0) _exit(4);  // the parent closes its end for all at once
        const Report report(out[1]);
        if (SetUserID(user, u"writer") != 0 || OpenDB() != 0) {
            report("fail OpenDB");
            _exit(0);
        }
        work(report);
        CloseDB();
        _exit(0);
    }

    // Runs the children of one round from one start; while they run, reader (if any) reads in
    // this process. Their reports, once all have ended.
    Reports runRound(uint32_t user, const std::vector<std::function<void(const Report&)>>& children,
                     const std::function<void()>& reader) {
        CloseDB();
        int start[2], out[2];
        EXPECT_EQ(pipe(start), 0);
        EXPECT_EQ(pipe(out), 0);
        std::vector<pid_t> pids;
        for (const auto& work : children) {
            const pid_t pid = spawn(user, start, out, work);
            EXPECT_GE(pid, 0);
            pids.push_back(pid);
        }
        ::close(start[0]);
        ::close(out[1]);
        ::close(start[1]);
        Reports reports;
        std::map<pid_t, int> ended;  // pid -> its status
        auto reap = [&](int options) {
            for (pid_t pid : pids) {
                int status = 0;
                if (!ended.count(pid) && waitpid(pid, &status, options) == pid) ended[pid] = status;
            }
        };
        if (reader) {
            EXPECT_EQ(SetUserID(user, u"reader"), 0);
            EXPECT_EQ(OpenDB(), 0);
            while (ended.size() < pids.size()) {
                reader();
                reap(WNOHANG);
            }
        }
        reports.read(readAll(out[0]));
        reap(0);
        for (const auto& [pid, status] : ended)
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                reports.failures.push_back("a child ended with status " + std::to_string(status));
        CloseDB();
        EXPECT_EQ(SetUserID(user, u"checker"), 0);
        EXPECT_EQ(OpenDB(), 0);
        return reports;
    }

    ztest::TempDir dir_;
};

TEST_F(ConcurrentWritersTest, ProcessesOpeningANewUserAtOnceAllWriteWholeNotices) {
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t user = 600 + static_cast<uint32_t>(round);
        std::vector<std::function<void(const Report&)>> children;
        for (int p = 0; p < kFirstOpeners; ++p)
            children.push_back([p](const Report& report) { addOwn(report, "p" + std::to_string(p), p); });
        const Reports reports = runRound(user, children, nullptr);
        EXPECT_EQ(reports.notices.size(), static_cast<size_t>(kFirstOpeners));
        expectSound(reports, "user " + std::to_string(user));
        if (HasFailure()) break;
    }
}

// Three writers, each adding notices with a task; one of them deletes the shared notices that
// the other two add tasks to, in the same order, so that a delete often lands between a writer's
// check that its notice is there and its add. A reader in this process reads every listed notice
// meanwhile.
TEST_F(ConcurrentWritersTest, WritersWaitForEachOtherAndNeverWriteOnAStaleView) {
    const uint32_t user = 700;
    ASSERT_EQ(SetUserID(user, u"setup"), 0);
    ASSERT_EQ(OpenDB(), 0);
    int reads = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<uint32_t> shared;
        for (int i = 0; i < kSteps; ++i) {
            stNotice n = shape("s" + std::to_string(round) + "." + std::to_string(i), i);
            ASSERT_EQ(AddNewNotice(&n), 1);
            shared.push_back(n.noticeId);
        }
        std::vector<std::function<void(const Report&)>> children;
        for (int w = 0; w < kWriters; ++w)
            children.push_back([w, round, &shared](const Report& report) {
                for (int i = 0; i < kSteps; ++i) {
                    addOwn(report, "w" + std::to_string(w) + "." + std::to_string(round) + "." + std::to_string(i), i);
                    uint32_t target = shared[static_cast<size_t>(i)];
                    if (w == 0) {
                        report(DeleteNotice(target) == 1 ? "deleted " + std::to_string(target)
                                                         : "fail DeleteNotice " + std::to_string(target));
                        continue;
                    }
                    stTask t = taskOf("shared");
                    report(AddNewTask(&target, &t) == 1
                               ? "task " + std::to_string(target) + " " + std::to_string(t.taskId)
                               : "refused " + std::to_string(target));
                }
            });
        const std::set<uint32_t> sharedIds(shared.begin(), shared.end());
        const Reports reports = runRound(user, children, [&] {
            std::vector<uint32_t> ids;
            GetAllID(&ids, 0);
            for (uint32_t id : ids) {
                stNotice* n = nullptr;
                if (GetNotice(id, &n, 0) != 1) {
                    EXPECT_TRUE(sharedIds.count(id)) << "listed notice " << id << " could not be read";
                    continue;
                }
                ++reads;
                EXPECT_EQ(wholeness(*n), "") << id;
            }
        });
        expectSound(reports, "round " + std::to_string(round));
        if (HasFailure()) break;
    }
    std::printf("the reader read %d notices while the writers wrote\n", reads);
    EXPECT_GT(reads, 0);
}

}  // namespace
