// Where the server engine's transaction stands, and so what a call's failure means: the one
// state that decides it, and every change of it, in one place.
//
//   phase      begun by                       a failure of a call means
//   idle       (open, commit, rollback)       a write is a transaction of its own: its answer
//                                             lost after it was sent, its outcome is unknown
//   reading    begin(false)                   the snapshot is lost with the connection
//   writing    begin(true), or a reading      the write lock is held; a commit whose answer is
//              transaction's first write      lost is asked after by the transaction's mark
//   committed  writeBatchThenCommit           the commit went with the writer's last steps; its
//                                             outcome waits here for the writer's commit()
//
// Every phase goes back to idle at commit(), rollback() and close(). libpq's own status of the
// connection and of the server's side of the transaction is read beside it (inTransaction);
// what the last statement met at the socket is its Answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <tessik/tessik.h>

namespace tessik_detail::pg {

// What tells a writing transaction apart from every other, for its lost commit.
struct CommitEvidence {
    std::string mark;      // its row's name in the state table
    int64_t changes = 0;   // the change counter it set
    std::string xid;       // its id on the server it began on
    std::string system;    // that server's system identifier
    std::string timeline;  // and timeline
};

// What the last statement sent met: sent whole (not only its preparation), and answered in time.
struct Answer {
    bool sent = false;
    bool late = false;  // no answer in time: the connection was shut to end the wait
};

class TransactionState {
public:
    enum class Phase { idle, reading, writing, committed };

    Phase phase() const { return phase_; }
    bool idle() const { return phase_ == Phase::idle; }
    bool reading() const { return phase_ == Phase::reading; }
    // Holding the write lock, or past the commit sent with the last steps.
    bool writing() const { return phase_ == Phase::writing || phase_ == Phase::committed; }

    // A reading transaction, with the change counter its begin read (nullopt: it read none).
    void beganReading(std::optional<uint64_t> version) {
        *this = {};
        phase_ = Phase::reading;
        version_ = version;
    }
    // A writing one, its evidence and the moved mark as its lock read it (nullopt: not read).
    void beganWriting(CommitEvidence evidence, std::optional<std::string> movedMark) {
        *this = {};
        phase_ = Phase::writing;
        evidence_ = std::move(evidence);
        movedMark_ = std::move(movedMark);
    }
    // A reading transaction's first write took the lock: its snapshot's counter no longer holds.
    void tookWriteLock(CommitEvidence evidence) {
        phase_ = Phase::writing;
        evidence_ = std::move(evidence);
        version_.reset();
    }
    // The commit went with the last steps: what it met, and the server's words of it.
    void committedAhead(int outcome, std::string said) {
        phase_ = Phase::committed;
        outcome_ = outcome;
        said_ = std::move(said);
        evidence_ = {};
    }
    // Back to idle: the outcome of a commit sent ahead, if there was one, and its words.
    std::optional<int> end(std::string* said = nullptr) {
        std::optional<int> outcome = phase_ == Phase::committed ? std::optional<int>(outcome_) : std::nullopt;
        if (said) *said = std::move(said_);
        *this = {};
        return outcome;
    }

    // The evidence of the writing transaction, taken for asking after its commit (once).
    CommitEvidence takeEvidence() { return std::exchange(evidence_, {}); }
    bool hasEvidence() const { return !evidence_.mark.empty(); }
    // The change counter a reading transaction began at, while it has not written.
    std::optional<uint64_t> versionAtBegin() const { return reading() ? version_ : std::nullopt; }
    // The moved mark as the writing begin read it under the lock.
    const std::optional<std::string>& movedMarkAtLock() const { return movedMark_; }

    // A failed write outside a transaction, sent whole and then lost with its answer: it may or
    // may not have been stored, as its own commit.
    int writeAloneOutcome(int rc, const Answer& answer, bool connectionLost) const {
        using VORLAN_PC_DATABASE::code;
        using VORLAN_PC_DATABASE::Result;
        const bool lost = answer.sent && (answer.late || connectionLost);
        return rc != code(Result::ok) && idle() && lost ? code(Result::outcomeUnknown) : rc;
    }

private:
    Phase phase_ = Phase::idle;
    CommitEvidence evidence_;
    std::optional<std::string> movedMark_;
    std::optional<uint64_t> version_;
    int outcome_ = 0;
    std::string said_;
};

}  // namespace tessik_detail::pg
