// Automatic failover under writers: on the pg_auto_failover cluster of
// scripts/with-failover-cluster.sh (a monitor, a primary and its synchronous standby), a writer
// of the library (AddNewNotice in a loop) and one of the tool (zandrel add in a loop) go on while
// the primary fails, each time after the failed node came back as the standby: killed (its
// postmaster and its keeper, SIGKILL) or hung (every process of its node stopped, SIGSTOP, and
// let go once the other took over). At a hang, a transaction of a third user sends its COMMIT
// while the standby receives nothing more (the primary's WAL sender stopped), so that the
// promoted node never had it and hands its transaction id to others: its commit must be
// reported lost, never done. Every acknowledged notice is there and whole, nothing is there in
// part, no notice reported as failed is there, and each outcome reported unknown is looked up on
// the server. Prints the time from each event to each writer's first acknowledged write.
// TESSIK_FAILOVER_EVENTS lists the events (default "kill,hang,kill"); scripts/failover-run.sh
// runs a longer list.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/acknowledged_writes.h"
#include "support/component_bank.h"
#include "support/writing_rows.h"

namespace {

using namespace ctest;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLibraryUser = 5001, kToolUser = 5002, kLostUser = 5003;
// The first acknowledged write after a hung primary, at most (a killed one is quicker).
constexpr double kHangBoundSeconds = 10;
constexpr uint32_t kContactsEach = 21, kAccessoriesEach = 2;  // of sampleNotice(tag)

enum class Said : uint32_t { ok, failed, unknown };

// One write and what its writer was told.
struct Report {
    uint32_t seq;
    Said said;
    uint32_t id;          // the notice's id when it was acknowledged (or kept with an unknown outcome)
    int64_t started, at;  // steady clock, ns
};

int64_t now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string quoted(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// The library's writer, in a child process until killed: one whole notice per AddNewNotice.
[[noreturn]] void libraryWriter(const std::string& url, int out) {
    CMeetingDatabase::setDatabaseUrl(url);
    SetUserID(kLibraryUser, u"writer");
    while (OpenDB() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (uint32_t seq = 1;; ++seq) {
        stNotice n = ztest::writing::sampleNotice(static_cast<int>(seq));
        const int64_t started = now();
        int added = AddNewNotice(&n);
        Report r{seq,
                 added == 1        ? Said::ok
                 : n.noticeId != 0 ? Said::unknown
                                   : Said::failed,
                 n.noticeId, started, now()};
        if (::write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
        if (added != 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

#ifndef ZANDREL_TOOL_PATH
#define ZANDREL_TOOL_PATH ""
#endif

// The tool's writer, in a thread: zandrel add of a notice with one task, until told to stop.
void toolWriter(const std::string& url, const std::string& folder, std::atomic<bool>& stop, std::mutex& lock,
                std::vector<Report>& reports) {
    const std::string document = folder + "/notice.json";
    for (uint32_t seq = 1; !stop; ++seq) {
        if (FILE* f = std::fopen(document.c_str(), "w")) {
            std::fprintf(f, R"({"text8": "tool %u", "tasks": [{"text1": "task of %u"}]})", seq, seq);
            std::fclose(f);
        }
        const std::string out = folder + "/out";
        const int64_t started = now();
        int status = std::system((quoted(ZANDREL_TOOL_PATH) + " --database " + quoted(url) + " --data " +
                                  quoted(folder + "/data") + " --user " + std::to_string(kToolUser) +
                                  " --name tool add " + quoted(document) + " >" + out + " 2>&1")
                                     .c_str());
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        uint32_t id = 0;
        std::string said = shell("cat " + quoted(out));
        if (code == 0) std::sscanf(said.c_str(), "added notice %u", &id);
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back({seq, code == 0 ? Said::ok : code == 4 ? Said::unknown : Said::failed, id, started, now()});
        if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Each notice of a user's data bank by its title, and how many rows of a child table each has.
struct Stored {
    std::map<std::string, uint32_t> byTitle;
    std::map<uint32_t, uint32_t> contacts, accessories, tasks;
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

void countChildren(db::CDatabank* bank, int table, uint32_t column, std::map<uint32_t, uint32_t>& out) {
    CTessikRecordSet rows;
    db::CTable& t = *bank->table(table);
    const std::u16string name = t.getField(column).name;
    if (t.get({column}, {nullptr, 0}, rows) != 0) return;
    do {
        uint32_t notice = 0;
        rows.GetValue(name, &notice, 4);
        ++out[notice];
    } while (rows.MoveNext() == 0);
}

Stored readStored(db::CDatabank* bank) {
    Stored s;
    CTessikRecordSet rows;
    db::CTable& notices = *bank->table(kNotices);
    const std::u16string id = notices.getField(col(N::noticeId)).name, title = notices.getField(col(N::text8)).name;
    EXPECT_EQ(notices.get({col(N::noticeId), col(N::text8)}, {nullptr, 0}, rows), 0);
    do {
        uint32_t n = 0;
        char16_t text[128] = {};
        rows.GetValue(id, &n, 4);
        rows.GetValue(title, text, sizeof text);
        s.byTitle[narrow(text)] = n;
    } while (rows.MoveNext() == 0);
    countChildren(bank, kContacts, col(C::noticeId), s.contacts);
    countChildren(bank, kAccessories, col(A::noticeId), s.accessories);
    countChildren(bank, kTasks, col(T::noticeId), s.tasks);
    return s;
}

// The seconds from the kill to the end of the writer's first acknowledged write begun after it;
// -1 for none.
double firstWriteAfter(const std::vector<Report>& reports, int64_t kill) {
    for (const Report& r : reports)
        if (r.said == Said::ok && r.started > kill) return static_cast<double>(r.at - kill) / 1e9;
    return -1;
}

TEST(Failover, NothingAcknowledgedIsLostAndEveryUnknownOutcomeIsResolved) {
    const char* url = std::getenv("TESSIK_FAILOVER_URL");
    const char* ctl = std::getenv("TESSIK_FAILOVER_CTL");
    if (!url || !ctl) GTEST_SKIP() << "needs a failover cluster: run through scripts/with-failover-cluster.sh";
#ifndef ZANDREL_TOOL_PATH
    GTEST_SKIP() << "needs the command-line host";
#endif
    ztest::TempDir folder;

    int in = -1;
    pid_t child = startWriter([&](int out) { libraryWriter(url, out); }, &in);
    ASSERT_GE(child, 0);
    std::mutex lock;
    std::vector<Report> library, tool;
    std::atomic<bool> stop{false};
    std::thread toolThread(toolWriter, std::string(url), folder.path(), std::ref(stop), std::ref(lock), std::ref(tool));
    std::thread reader([&] {
        Report r;
        while (::read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
            std::lock_guard<std::mutex> guard(lock);
            library.push_back(r);
        }
    });
    // Until both writers have written since `since`, at most `limit`.
    auto bothWroteSince = [&](int64_t since, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (firstWriteAfter(library, since) >= 0 && firstWriteAfter(tool, since) >= 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    std::vector<std::string> events;
    {
        std::string list =
            std::getenv("TESSIK_FAILOVER_EVENTS") ? std::getenv("TESSIK_FAILOVER_EVENTS") : "kill,hang,kill";
        for (size_t at = 0; at <= list.size();) {
            size_t end = std::min(list.find(',', at), list.size());
            if (end > at) events.push_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
    CMeetingDatabase::setDatabaseUrl(url);
    std::vector<int64_t> kills;
    std::vector<std::string> nodes;
    std::vector<std::string> lostCommits;  // what each hang's commit was reported as
    uint32_t lostPerson = 0;
    EXPECT_TRUE(bothWroteSince(now(), std::chrono::seconds(30))) << "the writers started";
    // Each event once the cluster is whole again; a failed step ends the events, not the checks.
    for (size_t k = 0; k < events.size(); ++k) {
        const bool hang = events[k] == "hang";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // writes in flight at the event
        std::thread committer;
        int committed = -1;
        pid_t stoppedSender = 0;
        if (hang) {
            // The third user's transaction, its COMMIT sent while the standby gets nothing more.
            db::CDatabank* bank = CMeetingDatabase::getObject(kLostUser);
            if (bank->open() != 0) {
                ADD_FAILURE() << "the third user's bank did not open";
                break;
            }
            const std::string sender =
                shell("psql -X -qAt -d " + quoted(url) + " -c 'SELECT pid FROM pg_stat_replication' 2>/dev/null");
            stoppedSender = static_cast<pid_t>(std::atoi(sender.c_str()));
            if (stoppedSender <= 0 || ::kill(stoppedSender, SIGSTOP) != 0) {
                ADD_FAILURE() << "no WAL sender to stop";
                break;
            }
            if (bank->begin() != 0 || addContact(bank, {++lostPerson, 1, 1, 0, u"lost", u""}) == 0) {
                ::kill(stoppedSender, SIGCONT);
                ADD_FAILURE() << "the third user's transaction did not begin";
                break;
            }
            committer = std::thread([&committed, bank] { committed = bank->commit(); });
            // Until a COMMIT waits for the standby: ours, or the writers' behind it.
            for (int i = 0;
                 i < 200 && shell("psql -X -qAt -d " + quoted(url) +
                                  " -c \"SELECT count(*) FROM pg_stat_activity WHERE wait_event='SyncRep'\"") == "0";
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string node = shell(std::string(ctl) + (hang ? " hang" : " kill"));
        const int64_t before = now();  // the event is the command's last step
        kills.push_back(before);
        nodes.push_back(node);
        if (node.empty()) {
            ADD_FAILURE() << "no primary for event " << events[k];
            if (committer.joinable()) committer.join();
            break;
        }
        if (committer.joinable()) {
            // Once the other node took over, it hands out the ids that follow the last it
            // received, the lost transaction's among them, in transactions that commit.
            // Tried until the promoted node takes writes (it is read-only for a moment first).
            for (int i = 0; i < 300; ++i) {
                if (shell("psql -X -qAt -d " + quoted(url) +
                          " -c 'DO $$BEGIN FOR i IN 1..200 LOOP PERFORM pg_current_xact_id(); COMMIT; END LOOP; END$$' "
                          "2>/dev/null && echo taken") == "taken")
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_TRUE(bothWroteSince(before, std::chrono::seconds(40))) << "writes went on after " << events[k];
        if (committer.joinable()) {
            committer.join();
            lostCommits.push_back(committed == 0 ? "done" : "result " + std::to_string(committed));
            EXPECT_EQ(committed, code(db::Result::transactionLost)) << "a commit the promoted node never had";
        }
        std::string back = hang ? std::string(ctl) + " resume " + node : std::string(ctl) + " restart " + node;
        if (stoppedSender > 0) ::kill(stoppedSender, SIGCONT);
        if (std::system((back + " && " + ctl + " healthy").c_str()) != 0) {
            ADD_FAILURE() << "node " << node << " did not come back as the standby";
            break;
        }
    }
    bothWroteSince(now(), std::chrono::seconds(10));
    stop = true;
    toolThread.join();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    reader.join();
    ::close(in);

    // What the server holds, read on a connection of this process.
    CMeetingDatabase::setDatabaseUrl(url);
    struct Writer {
        const char* name;
        uint32_t user;
        const std::vector<Report>& reports;
        std::string prefix;
    };
    const Writer writers[] = {{"library", kLibraryUser, library, "title "}, {"zandrel add", kToolUser, tool, "tool "}};
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        db::CDatabank* bank = CMeetingDatabase::getObject(w.user);
        ASSERT_EQ(bank->open(), 0);
        const Stored stored = readStored(bank);
        size_t acknowledged = 0, lost = 0, failed = 0, misreported = 0, partial = 0;
        size_t unknownStored = 0, unknownNot = 0;
        for (const Report& r : w.reports) {
            auto found = stored.byTitle.find(w.prefix + std::to_string(r.seq));
            const bool there = found != stored.byTitle.end();
            switch (r.said) {
                case Said::ok:
                    ++acknowledged;
                    lost += !there || (r.id != 0 && found->second != r.id);
                    break;
                case Said::failed:
                    ++failed;
                    misreported += there;
                    break;
                case Said::unknown: (there ? unknownStored : unknownNot)++; break;
            }
        }
        for (const auto& [title, id] : stored.byTitle) {
            auto count = [&](const std::map<uint32_t, uint32_t>& m) {
                auto f = m.find(id);
                return f == m.end() ? 0u : f->second;
            };
            const bool whole = w.user == kLibraryUser ? count(stored.contacts) == kContactsEach &&
                                                            count(stored.accessories) == kAccessoriesEach
                                                      : count(stored.tasks) == 1;
            partial += !whole;
        }
        EXPECT_EQ(lost, 0u) << "acknowledged writes missing";
        EXPECT_EQ(partial, 0u) << "notices stored in part";
        EXPECT_EQ(misreported, 0u) << "writes reported failed that the server holds";
        EXPECT_GT(acknowledged, events.size()) << "a write before the events and after each";
        std::cout << w.name << ": " << w.reports.size() << " writes, " << acknowledged << " acknowledged, " << lost
                  << " lost, " << failed << " failed (nothing stored), " << unknownStored + unknownNot
                  << " outcomes unknown (" << unknownStored << " found stored, " << unknownNot << " found not stored), "
                  << partial << " in part\n";
        bank->close();
    }
    {
        // The hangs' transactions: none of them is on the final primary.
        db::CDatabank* bank = CMeetingDatabase::getObject(kLostUser);
        ASSERT_EQ(bank->open(), 0);
        const size_t stored = dump(bank, kContacts).size();
        size_t reportedDone = 0;
        for (const std::string& said : lostCommits) reportedDone += said == "done";
        EXPECT_EQ(stored, reportedDone) << "a commit reported done is there, one reported lost is not";
        for (size_t i = 0; i < lostCommits.size(); ++i)
            std::printf("hang %zu: the commit sent as the standby stopped receiving: %s\n", i + 1,
                        lostCommits[i].c_str());
        bank->close();
    }
    for (size_t k = 0; k < kills.size(); ++k) {
        const double byLibrary = firstWriteAfter(library, kills[k]), byTool = firstWriteAfter(tool, kills[k]);
        std::printf("%s %zu (node %s): first write after %.1f s (library), %.1f s (zandrel add)\n", events[k].c_str(),
                    k + 1, nodes[k].c_str(), byLibrary, byTool);
        if (events[k] == "hang") {
            EXPECT_GE(byLibrary, 0);
            EXPECT_LT(byLibrary, kHangBoundSeconds) << "the first write after a hang";
        }
    }
    CMeetingDatabase::setDatabaseUrl("");
}

}  // namespace
