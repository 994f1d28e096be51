// What a call on a data bank on a server reports when the server's answer does not come: a
// commit whose answer was lost is asked about on a new connection and reported as what happened
// (or as unknown, never as "nothing was written" for rows that are there), and no call waits
// longer than its time limits when the server stops answering. The server is reached through a
// proxy on a Unix socket that cuts or holds connections at chosen moments.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <tessik/maintenance.h>

#include "support/component_bank.h"
#include "support/fault_proxy.h"
#include "support/fixture.h"
#include "support/psql.h"
#include "support/writing_rows.h"

namespace {

using namespace ctest;
using namespace ztest::writing;
using db::Result;
using Fault = ztest::FaultProxy::AtCommit;

constexpr uint32_t kUser = 4242;

// A user's data bank on its own database, reached through the proxy with the url's extra settings:
// straight to the server, or to a pooler in front of it (pooler(): the environment variable that
// names the pooler's socket folder).
class ThroughProxy : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = std::getenv("PGHOST");
        if (!ztest::onServer() || !host) GTEST_SKIP() << "a server's answers: the PostgreSQL engine only";
        const char* poolerFolder = pooler() ? std::getenv(pooler()) : nullptr;
        if (pooler() && !poolerFolder) GTEST_SKIP() << "no pgbouncer (Debian package pgbouncer)";
        dir_ = std::make_unique<ztest::TempDir>();
        direct_ = std::getenv("TESSIK_DATABASE_URL");
        std::string upstream = direct_;
        if (poolerFolder) {
            proxy_ = std::make_unique<ztest::FaultProxy>(poolerFolder, "6432");
            std::string database = ztest::psql("SELECT current_database()").out;
            while (!database.empty() && database.back() == '\n') database.pop_back();
            upstream =
                "host=" + std::string(poolerFolder) + " port=6432 dbname=" + database + " tessik_pool=transaction";
        } else {
            proxy_ = std::make_unique<ztest::FaultProxy>(host);
        }
        ASSERT_TRUE(proxy_->listening());
        setenv("TESSIK_DATABASE_URL", (proxy_->through(upstream) + settings()).c_str(), 1);
        CMeetingDatabase::setDataDirectory(dir_->path());
        ASSERT_EQ(SetUserID(kUser, u"tester"), 0);
        ASSERT_EQ(OpenDB(), 0);
        bank_ = CMeetingDatabase::getObject(kUser);
    }
    void TearDown() override {
        if (!proxy_) return;
        proxy_->thaw();
        CloseDB();
        setenv("TESSIK_DATABASE_URL", direct_.c_str(), 1);
        proxy_.reset();
        dir_.reset();
    }
    virtual std::string settings() const { return ""; }
    virtual const char* pooler() const { return nullptr; }

    std::unique_ptr<ztest::TempDir> dir_;
    std::unique_ptr<ztest::FaultProxy> proxy_;
    std::string direct_;
    db::CDatabank* bank_ = nullptr;
};

// The same answers straight from the server and through a pooler in transaction mode, where the
// connection that asks after a lost commit is whichever server connection the pooler hands out.
class LostCommitAnswer : public ThroughProxy, public ::testing::WithParamInterface<const char*> {
protected:
    const char* pooler() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Route, LostCommitAnswer, ::testing::Values(nullptr, "TESSIK_PGBOUNCER_TRANSACTION"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param ? "ThroughATransactionPooler" : "Direct");
                         });

TEST_P(LostCommitAnswer, TheServerIsAskedWhatBecameOfTheTransaction) {
    struct Case {
        const char* name;
        Fault fault;
        int refused;  // connections refused after the cut: the server cannot be asked
        Result expected;
        bool stored;
    };
    const Case cases[] = {
        {"cut after COMMIT reached the server", Fault::cutAfter, 0, Result::ok, true},
        {"cut before COMMIT reached it", Fault::cutBefore, 0, Result::transactionLost, false},
        {"cut after COMMIT, and the server not reached again", Fault::cutAfter, 1, Result::outcomeUnknown, true},
        {"cut before COMMIT, and the server not reached again", Fault::cutBefore, 1, Result::outcomeUnknown, false},
    };
    uint32_t person = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = idsWhere(*bank_->table(kContacts), nullptr).size();
        ASSERT_EQ(bank_->begin(), 0);
        ASSERT_NE(addContact(bank_, {++person, 1, 1, 0, u"n", u""}), 0u);
        proxy_->atNextCommit(c.fault, c.refused);
        EXPECT_EQ(bank_->commit(), db::code(c.expected));
        EXPECT_FALSE(bank_->inTransaction());
        EXPECT_EQ(idsWhere(*bank_->table(kContacts), nullptr).size(), before + (c.stored ? 1 : 0))
            << "the next call connects again and sees what the server holds";
    }
}

TEST_P(LostCommitAnswer, EveryWriterReportsWhatTheServerStored) {
    uint32_t notice = 0, task = 0;
    int tag = 0;
    // A notice with minutes and a task, written without a fault, for the writers to work on.
    auto fresh = [&] {
        stNotice n = sampleNotice(++tag);
        ASSERT_EQ(AddNewNotice(&n), 1);
        notice = n.noticeId;
        stTask t = sampleTask(tag);
        ASSERT_EQ(AddNewTask(&notice, &t), 1);
        task = t.taskId;
    };
    stNotice added;
    stTask addedTask;
    struct Case {
        const char* name;
        std::function<bool()> write;  // true: the export reported success
    };
    const Case writers[] = {
        {"AddNewNotice",
         [&] {
             added = sampleNotice(++tag);
             return AddNewNotice(&added) == 1;
         }},
        {"UpdateNotice",
         [&] {
             stNotice n = sampleNotice(++tag);
             return UpdateNotice(&n, notice) == 1;
         }},
        {"DeleteNotice", [&] { return DeleteNotice(notice) == 1; }},
        {"AddNewSummary",
         [&] {
             stSummary s;
             s.content = wide("minutes " + std::to_string(++tag));
             s.contacts.resize(2);
             return AddNewSummary(&s, &notice) == 1;
         }},
        {"AddNewTask",
         [&] {
             addedTask = sampleTask(++tag);
             return AddNewTask(&notice, &addedTask) == 1;
         }},
        {"UpdateTask",
         [&] {
             stTask t = sampleTask(++tag);
             ztest::LogWatch failures;
             UpdateTask(&t, task, notice);
             return failures.messages().empty();
         }},
    };
    for (Fault fault : {Fault::cutAfter, Fault::cutBefore}) {
        for (const Case& c : writers) {
            SCOPED_TRACE(std::string(c.name) + (fault == Fault::cutAfter ? ", cut after COMMIT" : ", cut before"));
            fresh();
            const auto before = dumpTables();
            const int commits = proxy_->commitsSeen();
            added.noticeId = 0;
            addedTask.taskId = 0;
            proxy_->atNextCommit(fault);
            const bool reported = c.write();
            EXPECT_GT(proxy_->commitsSeen(), commits) << "the fault met the export's commit";
            const bool changed = dumpTables() != before;
            EXPECT_EQ(changed, fault == Fault::cutAfter) << "the server's own outcome";
            EXPECT_EQ(reported, changed) << "reported as what the server holds";
            if (std::string(c.name) == "AddNewNotice") {
                EXPECT_EQ(added.noticeId != 0 && !cell(N::noticeId, added.noticeId).empty(), changed);
            }
            if (std::string(c.name) == "AddNewTask") {
                EXPECT_EQ(addedTask.taskId != 0 && !cell(T::taskId, addedTask.taskId).empty(), changed);
            }
        }
    }
}

TEST_P(LostCommitAnswer, AnUnknownOutcomeKeepsTheIdTheNoticeHasIfItWasStored) {
    stNotice n = sampleNotice(1);
    proxy_->atNextCommit(Fault::cutAfter, 1);
    EXPECT_EQ(AddNewNotice(&n), 0) << "the server could not be asked";
    ASSERT_NE(n.noticeId, 0u);
    EXPECT_FALSE(cell(N::noticeId, n.noticeId).empty()) << "it was stored, under the id handed back";
}

// A bulk write onto a server (a large import) sends its rows in batches, with the few statements
// whose answer a writer needs, and hands out the ids the server would have: all or nothing,
// seen by another connection before or after, and a commit whose answer was lost is asked after
// as any other. A row the server refuses fails a later writer, when its batch is sent, or the
// commit: nothing is stored.
TEST_P(LostCommitAnswer, ABulkWriteOntoTheServerIsSentInBatchesAndIsAllOrNothing) {
    constexpr int kBulk = 40;
    const std::string schema = "tessik_user_" + std::to_string(kUser);
    auto notices = [&] { return ztest::psqlOn(direct_, "SELECT count(*) FROM " + schema + ".notices").out; };
    struct Case {
        const char* name;
        Fault fault;
        bool refused;  // a contact of one notice the server refuses
        int expected;
        bool stored;
    };
    const Case cases[] = {
        {"as it is", Fault::forward, false, 0, true},
        {"a contact the server refuses", Fault::forward, true, db::code(Result::constraint), false},
        {"cut after COMMIT reached the server", Fault::cutAfter, false, 0, true},
        {"cut before COMMIT reached it", Fault::cutBefore, false, db::code(Result::transactionLost), false},
    };
    ASSERT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + schema +
                                           ".contacts ADD CONSTRAINT refused CHECK (user_name <> 'refused')")
                    .ok);
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = notices();
        const auto rows = dumpTables();
        proxy_->resetFlights();
        ASSERT_EQ(bank_->beginBulkWrite(kBulk), 0);
        uint32_t last = 0;
        bool writersFailed = false;
        for (int i = 0; i < kBulk && !writersFailed; ++i) {
            stNotice n = sampleNotice(++tag, 2);
            if (c.refused && i == kBulk / 4) n.roleContacts[1].front().userName = u"refused";
            stTask t = sampleTask(tag);
            writersFailed = AddNewNotice(&n) != 1 || AddNewTask(&n.noticeId, &t) != 1;
            last = n.noticeId;
            if (i == kBulk / 2) {
                EXPECT_EQ(notices(), before) << "seen by another connection before the commit";
            }
        }
        EXPECT_TRUE(!writersFailed || c.refused) << "only the refused row fails a writer";
        proxy_->atNextCommit(c.fault);
        if (writersFailed)
            bank_->rollback();
        else
            EXPECT_EQ(bank_->commit(), c.expected);
        const int flights = proxy_->flights();
        std::cout << c.name << ": " << kBulk << " notices with a task each in " << flights << " round trips\n";
        // Three a notice one by one; a batch of a thousand rows meets the socket in a few flights.
        EXPECT_LT(flights, 40);
        if (!c.stored) {
            EXPECT_EQ(dumpTables(), rows);
            continue;
        }
        EXPECT_EQ(std::stoi(notices()), std::stoi(before) + kBulk);
        EXPECT_EQ(ztest::writing::tableRows(zandrel::TaskColumn::noticeId, last).size(), 1u);
        // The ids it handed out are never handed out again, even once their rows are gone.
        ASSERT_EQ(DeleteNotice(last), 1);
        stNotice next = sampleNotice(++tag, 1);
        ASSERT_EQ(AddNewNotice(&next), 1);
        EXPECT_EQ(next.noticeId, last + 1);
    }
    EXPECT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + schema + ".contacts DROP CONSTRAINT refused").ok);
}

// A copy onto a server sends its rows in batches, reading them from the source as they come: a
// few round trips for thousands of rows (a remote server would otherwise cost one a row). A row
// the server refuses in the middle of a batch fails the copy, which leaves the target as it was.
TEST_F(ThroughProxy, ACopyOntoTheServerPaysARoundTripPerBatchNotPerRow) {
    namespace maintenance = VORLAN_PC_DATABASE::maintenance;
    constexpr int kRows = 2500;
    const std::string schema = "tessik_user_" + std::to_string(kUser);
    ASSERT_TRUE(ztest::psqlOn(direct_, "INSERT INTO " + schema +
                                           ".contacts(contact_id,person_number,notice_id,owner_id,role,user_name) "
                                           "SELECT g,g,1,1,0,'person '||g FROM generate_series(1," +
                                           std::to_string(kRows) + ") g")
                    .ok);
    db::CDatabank* copy = CMeetingDatabase::getObject(kUser + 2);
    ASSERT_NE(copy, nullptr);
    maintenance::BankDigest copied;
    proxy_->resetFlights();
    ASSERT_EQ(maintenance::copyBank(bank_, copy, false, &copied), 0);
    const int flights = proxy_->flights();
    std::cout << "round trips of a copy of " << kRows << " rows onto the server: " << flights << "\n";
    EXPECT_EQ(copied.rows[kContacts], static_cast<uint64_t>(kRows));
    // The new bank's layout, the source's reads, the batches and the read-back: a round trip a
    // row would be over 2,500.
    EXPECT_LT(flights, 200);

    ASSERT_EQ(copy->open(), 0);
    ASSERT_EQ(copy->table(kContacts)->erase({nullptr, 0}), 0);
    ASSERT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE tessik_user_" + std::to_string(kUser + 2) +
                                           ".contacts ADD CONSTRAINT refused CHECK (user_name <> 'person 1700')")
                    .ok);
    maintenance::BankDigest before, again, after;
    ASSERT_EQ(maintenance::digest(copy, before), 0);
    EXPECT_NE(maintenance::copyBank(bank_, copy, true, &again), 0);
    ASSERT_EQ(maintenance::digest(copy, after), 0);
    EXPECT_EQ(after.hash, before.hash);
    EXPECT_EQ(after.rows[kContacts], 0u);
    copy->close();
}

// A server that stops answering, through a url with short time limits: each call returns
// within them. Each call runs in a child process, so that a call that would wait for ever fails
// the test instead of hanging it.
class ServerSilent : public ThroughProxy {
protected:
    // Answers are awaited at most 1 s + 2 s; a call makes at most two waits and a connection.
    std::string settings() const override { return " connect_timeout=2 options='-c statement_timeout=1000'"; }

    static constexpr std::chrono::seconds kGenerous{25};

    // The call's result in a child process, or nullopt when it had not returned in time.
    static std::optional<int> inChild(const std::function<int()>& call) {
        int fds[2];
        if (::pipe(fds) != 0) return std::nullopt;
        pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            int rc = call();
            if (::write(fds[1], &rc, sizeof rc) != sizeof rc) _exit(2);
            _exit(0);
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::optional<int> result;
        int rc = 0;
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGenerous).count())) == 1 &&
            ::read(fds[0], &rc, sizeof rc) == sizeof rc)
            result = rc;
        ::close(fds[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return result;
    }
};

TEST_F(ServerSilent, EveryCallReturnsWithinTheTimeLimits) {
    const int kNoAnswer = db::code(Result::noAnswer), kUnknown = db::code(Result::outcomeUnknown);
    struct Case {
        const char* name;
        bool freezeNow;  // else the proxy freezes at the call's COMMIT
        std::function<int()> call;
        std::vector<int> results;
    };
    const Case cases[] = {
        {"open",
         true,
         [&] {
             bank_->close();
             return bank_->open();
         },
         {kNoAnswer}},
        {"a read",
         true,
         [&] {
             int rc = 0;
             idsWhere(*bank_->table(kContacts), nullptr, &rc);
             return rc;
         },
         {kNoAnswer}},
        {"a write outside a transaction",
         true,
         [&] {
             uint32_t person = 5;
             std::vector<db::stSequenceData> ids;
             return bank_->table(kContacts)->add({{col(C::value1), 5, &person}}, ids);
         },
         {kNoAnswer, kUnknown}},
        {"a commit",
         false,
         [&] {
             if (bank_->begin() != 0 || addContact(bank_, {6, 1, 1, 0, u"n", u""}) == 0) return -1;
             return bank_->commit();
         },
         {kUnknown}},
        {"an export that reads",
         true,
         [&] {
             stNotice* n = nullptr;
             return GetNotice(1, &n, 0);  // fails: 0
         },
         {0}},
        {"an export that writes",
         true,
         [&] {
             stNotice n = sampleNotice(1);
             return AddNewNotice(&n);  // fails: 0
         },
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bank_->open(), 0);
        if (c.freezeNow)
            proxy_->freeze();
        else
            proxy_->atNextCommit(Fault::freeze);
        auto start = std::chrono::steady_clock::now();
        std::optional<int> rc = inChild(c.call);
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        proxy_->thaw();
        std::cout << c.name << ": returned after " << spent.count() << " s\n";
        ASSERT_TRUE(rc.has_value()) << "no answer after " << kGenerous.count() << " s";
        EXPECT_NE(std::find(c.results.begin(), c.results.end(), *rc), c.results.end()) << "result " << *rc;
        // The child's connection was the parent's too: the next read here connects again.
        int read = 0;
        idsWhere(*bank_->table(kContacts), nullptr, &read);
        EXPECT_TRUE(read == 0 || read == 100) << "the server is reached again: " << read;
    }
}

// The same server, through a url that sets no time limit of its own: the engine's defaults
// bound the wait, also for a connection the bank makes before it is open.
class ServerSilentByDefault : public ServerSilent {
protected:
    std::string settings() const override { return ""; }
};

TEST_F(ServerSilentByDefault, ListingTheUsersOfAServerReturnsWithinTheDefaultLimits) {
    db::CDatabank* unopened = CMeetingDatabase::getObject(kUser + 1);
    std::vector<uint32_t> users;
    ASSERT_EQ(db::maintenance::listUsers(unopened, users), 0);
    EXPECT_NE(std::find(users.begin(), users.end(), kUser), users.end());
    proxy_->freeze();
    std::optional<int> rc = inChild([&] {
        std::vector<uint32_t> none;
        return db::maintenance::listUsers(unopened, none);
    });
    proxy_->thaw();
    ASSERT_TRUE(rc.has_value()) << "no answer after " << kGenerous.count() << " s";
    EXPECT_EQ(*rc, db::code(Result::noAnswer));
    std::vector<uint32_t> again;
    EXPECT_EQ(db::maintenance::listUsers(unopened, again), 0) << "the server is reached again";
}

}  // namespace
