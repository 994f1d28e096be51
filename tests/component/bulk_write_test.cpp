// A bulk write (a large import into a bank that holds little: rollback journal, indexes and
// search rows made at the end) is as all or nothing as any transaction: a writer killed, or
// failing, at each of its steps leaves the bank as it was, sound, with every index and search
// row, on its write-ahead log again; and another connection sees the bank before it or after
// it, never in between.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <tessik/maintenance.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/component_bank.h"
#include "support/rows.h"
#include "tessik/core/schema.h"
#include "tessik/testing/test_support.h"

namespace {

using namespace ctest;
using tessik_detail::test::watchBulk;

constexpr uint32_t kSeeded = 3;  // notices before the bulk write
constexpr uint32_t kAdded = 40;  // notices it adds
constexpr uint32_t kContactsEach = 4;
const std::u16string kOldWord = u"standing", kNewWord = u"imported";

// A notice whose text16 carries word, with its contacts, an accessory and a task.
bool addNotice(db::CDatabank* bank, const std::u16string& word, uint32_t n) {
    const std::u16string text = u"a " + word + u" meeting number " + std::u16string(n % 10 + 1, u'x');
    uint32_t id = ztest::addRow<N>(*bank->table(kNotices), {{N::state, 1u}, {N::text16, text}, {N::text8, text}});
    if (id == 0) return false;
    for (uint32_t i = 0; i < kContactsEach; ++i)
        if (addContact(bank, {n * 10 + i, id, id, i % 5, u"person." + word, text}) == 0) return false;
    if (ztest::addRow<A>(*bank->table(kAccessories), {{A::noticeId, id}, {A::ownerId, id}, {A::text5, text}}) == 0)
        return false;
    return ztest::addRow<T>(*bank->table(kTasks), {{T::noticeId, id}, {T::text1, text}}) != 0;
}

std::vector<uint32_t> searchText16(db::CDatabank* bank, const std::u16string& word) {
    std::vector<db::stGroup> groups{{{when(N::text16, 7, word.c_str(), 8)}, 0}};
    return idsWhere(*bank->table(kNotices), &groups);
}

std::vector<uint32_t> contactsOf(db::CDatabank* bank, uint32_t notice) {
    std::vector<db::stGroup> groups{{{when(C::noticeId, 0, &notice, 5)}, 0}};
    return idsWhere(*bank->table(kContacts), &groups);
}

// What the file says of itself, read by a connection of the engine's own: its journal mode and
// the names of its indexes and triggers.
std::string fileLayout(const std::string& file) {
    sqlite3* raw = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT (SELECT journal_mode FROM pragma_journal_mode) UNION ALL SELECT name FROM "
                           "(SELECT name FROM sqlite_master WHERE type IN ('index','trigger') AND sql IS NOT NULL "
                           "ORDER BY name)",
                           -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " ";
        sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
    return out;
}

const std::string kWholeLayout =
    "wal accessories_by_owner_covering calendar_by_notice calendar_by_uid calendar_of_notice "
    "contacts_by_owner_covering contacts_by_user notices_by_start notices_text_add notices_text_change "
    "notices_text_erase task_calendar_by_notice task_calendar_by_task task_calendar_of_task tasks_by_notice ";

// On every engine: a transaction as any other (the server's engine has no form of its own).
class BulkTransactionTest : public BankTest {};

TEST_F(BulkTransactionTest, RollsBackWholeAndCommitsWhole) {
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        ASSERT_EQ(bank_->beginBulkWrite(kAdded), 0);
        for (uint32_t n = 1; n <= kAdded; ++n) ASSERT_TRUE(addNotice(bank_, kNewWord, n));
        EXPECT_EQ(searchText16(bank_, kNewWord).size(), kAdded);
        ASSERT_EQ(commit ? bank_->commit() : bank_->rollback(), 0);
        const std::vector<uint32_t> ids = idsWhere(table(kNotices), nullptr);
        EXPECT_EQ(ids.size(), commit ? kAdded : 0);
        EXPECT_EQ(idsWhere(table(kContacts), nullptr).size(), commit ? kAdded * kContactsEach : 0);
        EXPECT_EQ(searchText16(bank_, kNewWord).size(), commit ? kAdded : 0);
        if (commit) {
            EXPECT_EQ(contactsOf(bank_, ids.back()).size(), kContactsEach);
        }
    }
}

// The file engine's bulk form.
class BulkWriteTest : public BankTest {
protected:
    void SetUp() override {
        if (ztest::onServer()) GTEST_SKIP() << "the file engine's bulk form";
        BankTest::SetUp();
        ASSERT_EQ(bank_->beginWrite(), 0);
        for (uint32_t n = 1; n <= kSeeded; ++n) ASSERT_TRUE(addNotice(bank_, kOldWord, n));
        ASSERT_EQ(bank_->commit(), 0);
        file_ = bank_->path();
    }
    void TearDown() override {
        if (bank_) BankTest::TearDown();
    }

    // The bank holds the seeded notices and, when `added`, the bulk write's, whole: every row,
    // every search row, every index, sound, on its write-ahead log.
    void expectBank(bool added) {
        ASSERT_EQ(bank_->open(), 0);
        std::vector<std::string> problems;
        EXPECT_EQ(db::maintenance::integrityCheck(bank_, problems), 0);
        EXPECT_TRUE(problems.empty()) << problems.front();
        const uint32_t notices = kSeeded + (added ? kAdded : 0);
        const std::vector<uint32_t> ids = idsWhere(table(kNotices), nullptr);
        ASSERT_EQ(ids.size(), notices);
        EXPECT_EQ(idsWhere(table(kContacts), nullptr).size(), notices * kContactsEach);
        EXPECT_EQ(idsWhere(table(kTasks), nullptr).size(), notices);
        EXPECT_EQ(idsWhere(table(kAccessories), nullptr).size(), notices);
        EXPECT_EQ(searchText16(bank_, kOldWord).size(), kSeeded);
        EXPECT_EQ(searchText16(bank_, kNewWord).size(), added ? kAdded : 0);
        EXPECT_EQ(searchText16(bank_, u"meeting").size(), notices);
        EXPECT_EQ(contactsOf(bank_, ids.back()).size(), kContactsEach);
        EXPECT_EQ(fileLayout(file_), kWholeLayout);
    }

    std::string file_;
};

// The watch of a writer that stops at one phase: killed there, or its disk full from there on.
struct Stop {
    const char* phase;
    enum { kill, fullDisk, report } how;
    db::CDatabank* bank;
    std::vector<std::string> seen;
    int out = -1;  // report: each phase, then waits for a byte on in
    int in = -1;
};

void atPhase(const char* phase, void* context) {
    auto* stop = static_cast<Stop*>(context);
    stop->seen.push_back(phase);
    if (stop->how == Stop::report) {
        char byte = 0;
        if (::write(stop->out, phase, std::strlen(phase) + 1) < 0 || ::read(stop->in, &byte, 1) != 1) _exit(5);
        return;
    }
    if (std::strcmp(phase, stop->phase) != 0) return;
    if (stop->how == Stop::kill) ::kill(::getpid(), SIGKILL);
    tessik_detail::test::limitPages(stop->bank, 1);  // no page more than it has now
}

// What an import does beside adding each notice: it rewrites one of the notice's lists (erasing
// the one it replaces, by notice, owner and role) and looks the notice up in the store's table of
// identities by a column. 0 when both took.
int rewriteList(db::CDatabank* bank, uint32_t notice, uint32_t role) {
    std::vector<db::stGroup> list{
        {{when(C::noticeId, 0, &notice, 5), when(C::ownerId, 0, &notice, 5), when(C::role, 0, &role, 5)}, 0}};
    if (int rc = bank->table(kContacts)->erase({&list, 0})) return rc;
    std::vector<db::stGroup> identity{{{when(tessik_detail::kCalendarTable, 1, 0, &notice, 5)}, 0}};
    int rc = 0;
    idsWhere(*bank->table(tessik_detail::kCalendarTable), &identity, &rc);
    return rc == 100 ? 0 : rc;  // 100: no row
}

// Adds the bulk write's notices, each as an import does, and commits; 0 only when every step
// took. After `killAfter` notices the process kills itself (0: never).
int bulkWrite(db::CDatabank* bank, uint32_t killAfter = 0) {
    if (int rc = bank->beginBulkWrite(kAdded)) return rc;
    for (uint32_t n = 1; n <= kAdded; ++n) {
        // Role 4: a list the notice does not have, so that the rows stay as many.
        if (!addNotice(bank, kNewWord, n) || rewriteList(bank, kSeeded + n, 4) != 0) {
            bank->rollback();
            return -1;
        }
        if (n == killAfter) ::kill(::getpid(), SIGKILL);
    }
    return bank->commit();
}

const char* const kPhases[] = {"journal", "begun", "indexes", "search", "commit", "committed"};

TEST_F(BulkWriteTest, ReachesEveryPhaseInOrderAndLeavesTheWholeBank) {
    Stop stop{"", Stop::fullDisk, bank_, {}};
    ASSERT_TRUE(watchBulk(bank_, atPhase, &stop));
    ASSERT_EQ(bulkWrite(bank_), 0);
    watchBulk(bank_, nullptr, nullptr);
    EXPECT_EQ(stop.seen, std::vector<std::string>(std::begin(kPhases), std::end(kPhases)));
    expectBank(true);
    // The next write is an ordinary one, on the write-ahead log.
    ASSERT_EQ(bank_->beginWrite(), 0);
    ASSERT_TRUE(addNotice(bank_, kOldWord, 9));
    ASSERT_EQ(bank_->commit(), 0);
    EXPECT_EQ(searchText16(bank_, kOldWord).size(), kSeeded + 1);
}

// Into a bank that holds more notices than are to come: an ordinary transaction, with a page
// cache large enough for its many rows, which the connection gives up again once the
// transaction is over, whether it was committed or rolled back.
TEST_F(BulkWriteTest, IntoABankLargerThanTheWriteIsAnOrdinaryTransaction) {
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Stop stop{"", Stop::fullDisk, bank_, {}};
        ASSERT_TRUE(watchBulk(bank_, atPhase, &stop));
        std::vector<std::string> statements;
        tessik_detail::test::recordStatements(bank_, &statements);
        ASSERT_EQ(bank_->beginBulkWrite(kSeeded - 1), 0);
        ASSERT_TRUE(addNotice(bank_, kNewWord, 1));
        ASSERT_EQ(commit ? bank_->commit() : bank_->rollback(), 0);
        tessik_detail::test::recordStatements(bank_, nullptr);
        watchBulk(bank_, nullptr, nullptr);
        EXPECT_TRUE(stop.seen.empty());
        EXPECT_EQ(searchText16(bank_, kNewWord).size(), commit ? 1u : 0u);
        std::vector<std::string> caches;
        for (const std::string& s : statements)
            if (s.rfind("PRAGMA cache_size", 0) == 0) caches.push_back(s);
        EXPECT_EQ(caches, (std::vector<std::string>{"PRAGMA cache_size=-65536", "PRAGMA cache_size=-2000"}));
    }
}

// Reads inside the transaction find what they would find in any: the rows written so far, by
// the search too.
TEST_F(BulkWriteTest, ReadsInsideFindEveryRowWrittenSoFar) {
    ASSERT_EQ(bank_->beginBulkWrite(kAdded), 0);
    for (uint32_t n = 1; n <= 5; ++n) ASSERT_TRUE(addNotice(bank_, kNewWord, n));
    EXPECT_EQ(idsWhere(table(kNotices), nullptr).size(), kSeeded + 5);  // all rows: no index wanted
    EXPECT_EQ(searchText16(bank_, kNewWord).size(), 5u);
    EXPECT_EQ(contactsOf(bank_, kSeeded + 5).size(), kContactsEach);
    for (uint32_t n = 6; n <= kAdded; ++n) ASSERT_TRUE(addNotice(bank_, kNewWord, n));
    ASSERT_EQ(bank_->commit(), 0);
    bank_->close();
    expectBank(true);
}

// What an import does for each notice inside the bulk write (rewrite one of its lists, read its
// rows by the notice, look it up in the store's table) is served by what the bulk write keeps:
// the indexes are laid out once, at the commit, and every row is found meanwhile.
TEST_F(BulkWriteTest, ANoticesOwnRowsAndTheStoresTablesAreReadWithoutLayingTheIndexesOut) {
    Stop stop{"", Stop::fullDisk, bank_, {}};
    ASSERT_TRUE(watchBulk(bank_, atPhase, &stop));
    ASSERT_EQ(bank_->beginBulkWrite(kAdded), 0);
    for (uint32_t n = 1; n <= kAdded; ++n) {
        ASSERT_TRUE(addNotice(bank_, kNewWord, n));
        ASSERT_EQ(rewriteList(bank_, kSeeded + n, 1), 0);  // each notice has one contact in role 1
        EXPECT_EQ(contactsOf(bank_, kSeeded + n).size(), kContactsEach - 1);
        EXPECT_EQ(contactsOf(bank_, kSeeded).size(), kContactsEach);  // a notice from before
    }
    EXPECT_EQ(stop.seen, (std::vector<std::string>{"journal", "begun"}));
    ASSERT_EQ(bank_->commit(), 0);
    watchBulk(bank_, nullptr, nullptr);
    EXPECT_EQ(stop.seen, std::vector<std::string>(std::begin(kPhases), std::end(kPhases)));
    bank_->close();
    ASSERT_EQ(bank_->open(), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(db::maintenance::integrityCheck(bank_, problems), 0);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(fileLayout(file_), kWholeLayout);
    EXPECT_EQ(idsWhere(table(kContacts), nullptr).size(), kSeeded * kContactsEach + kAdded * (kContactsEach - 1));
    EXPECT_EQ(contactsOf(bank_, kSeeded + kAdded).size(), kContactsEach - 1);
    EXPECT_EQ(searchText16(bank_, kNewWord).size(), kAdded);
}

TEST_F(BulkWriteTest, AFullDiskAtEachPhaseWritesNothing) {
    for (const char* phase : {"journal", "begun", "indexes", "search"}) {
        SCOPED_TRACE(phase);
        Stop stop{phase, Stop::fullDisk, bank_, {}};
        ASSERT_TRUE(watchBulk(bank_, atPhase, &stop));
        EXPECT_NE(bulkWrite(bank_), 0);
        EXPECT_FALSE(bank_->inTransaction());
        watchBulk(bank_, nullptr, nullptr);
        tessik_detail::test::limitPages(bank_, 0);
        expectBank(false);
    }
}

TEST_F(BulkWriteTest, AWriterKilledAtEachPhaseLeavesTheBankBeforeOrAfter) {
    struct Case {
        const char* phase;
        uint32_t killAfter;  // the kill among the rows instead
        bool stored;
    };
    const Case cases[] = {{"journal", 0, false}, {"begun", 0, false},  {"", kAdded / 2, false}, {"indexes", 0, false},
                          {"search", 0, false},  {"commit", 0, false}, {"committed", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.killAfter));
        bank_->close();
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Stop stop{c.phase, Stop::kill, bank_, {}};
            if (bank_->open() != 0 || !watchBulk(bank_, atPhase, &stop)) _exit(2);
            _exit(bulkWrite(bank_, c.killAfter) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited with " << WEXITSTATUS(status);
        expectBank(c.stored);
        if (c.stored) return;  // the last case
    }
}

// A connection that has the file open keeps the write on the write-ahead log, and reads the bank
// as it was at every phase; so does one that opens the file in the middle, on the rollback
// journal the writer holds it in.
TEST_F(BulkWriteTest, AnotherConnectionSeesTheBankBeforeOrAfterAtEveryPhase) {
    for (bool openBefore : {true, false}) {
        SCOPED_TRACE(openBefore ? "open before" : "opened meanwhile");
        bank_->close();
        int toParent[2], toChild[2];
        ASSERT_EQ(::pipe(toParent), 0);
        ASSERT_EQ(::pipe(toChild), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Stop stop{"", Stop::report, bank_, {}, toParent[1], toChild[0]};
            char byte = 0;
            if (::read(toChild[0], &byte, 1) != 1 || bank_->open() != 0 || !watchBulk(bank_, atPhase, &stop)) _exit(2);
            _exit(bulkWrite(bank_) == 0 ? 0 : 3);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        if (openBefore) {
            ASSERT_EQ(bank_->open(), 0);
        }
        ASSERT_EQ(::write(toChild[1], "g", 1), 1);
        std::vector<std::string> phases;
        std::string phase;
        char c = 0;
        while (::read(toParent[0], &c, 1) == 1) {
            if (c != '\0') {
                phase += c;
                continue;
            }
            phases.push_back(phase);
            // Opened anew at every later phase: each time a connection of its own, on the
            // rollback journal (one opened before the transaction began would take the log back).
            if (!openBefore && phase == "journal") {
                phase.clear();
                ASSERT_EQ(::write(toChild[1], "g", 1), 1);
                continue;
            }
            if (!openBefore) bank_->close();
            const int opened = bank_->open();
            EXPECT_EQ(opened, 0) << phase;
            if (opened == 0) {
                const size_t notices = idsWhere(table(kNotices), nullptr).size();
                const size_t found = searchText16(bank_, kNewWord).size();
                if (phase == "committed") {
                    EXPECT_EQ(notices, kSeeded + kAdded) << phase;
                    EXPECT_EQ(found, kAdded) << phase;
                } else {
                    EXPECT_EQ(notices, kSeeded) << phase;
                    EXPECT_EQ(found, 0u) << phase;
                }
            }
            phase.clear();
            ASSERT_EQ(::write(toChild[1], "g", 1), 1);
        }
        ::close(toParent[0]);
        ::close(toChild[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Held open by another connection, the file kept its write-ahead log: no "journal" step.
        EXPECT_EQ(phases.front(), openBefore ? "begun" : "journal");
        EXPECT_EQ(phases.size(), openBefore ? 5u : 6u);
        bank_->close();
        expectBank(true);
        // Back to the seeded bank for the next round.
        ASSERT_EQ(bank_->beginWrite(), 0);
        for (uint32_t id : searchText16(bank_, kNewWord)) {
            std::vector<db::stGroup> one{{{when(N::noticeId, 0, &id, 5)}, 0}};
            ASSERT_EQ(table(kNotices).erase({&one, 0}), 0);
            std::vector<db::stGroup> children{{{when(C::noticeId, 0, &id, 5)}, 0}};
            ASSERT_EQ(table(kContacts).erase({&children, 0}), 0);
            std::vector<db::stGroup> files{{{when(A::noticeId, 0, &id, 5)}, 0}};
            ASSERT_EQ(table(kAccessories).erase({&files, 0}), 0);
            std::vector<db::stGroup> tasks{{{when(T::noticeId, 0, &id, 5)}, 0}};
            ASSERT_EQ(table(kTasks).erase({&tasks, 0}), 0);
        }
        ASSERT_EQ(bank_->commit(), 0);
    }
}

}  // namespace
