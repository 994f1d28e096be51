#include "core/bank.h"

#include "core/fault_internal.h"

namespace tessik_detail {

using VORLAN_PC_DATABASE::CTable;
using VORLAN_PC_DATABASE::fault::Call;

Bank::Bank(std::string path, std::unique_ptr<Storage> storage) : path_(std::move(path)), storage_(std::move(storage)) {
    for (int n = 0; n < kTableCount; ++n) tables_[n].reset(new CTable(this, n));
}

Bank::~Bank() = default;

int Bank::open(OnOpen how, bool evenMoved) {
    if (!storage_->isOpen()) how_ = how, evenMoved_ = evenMoved;
    renew_ = false;
    readAhead_.drop();
    notices_.drop();
    listed_.drop();
    queries_ = 0;
    movedTo_.clear();
    int rc = storage_->open(path_, how_);
    return rc == 0 ? refuseIfMoved() : rc;
}

// Writes to a bank that moved away would land where nobody reads them any more.
int Bank::refuseIfMoved() {
    if (evenMoved_) return code(Result::ok);
    std::string where;
    int rc = storage_->movedMark(where);
    if (rc == 0 && where.empty()) return code(Result::ok);
    storage_->close();
    if (rc != 0) return rc;
    movedTo_ = where;
    return code(Result::moved);
}

int Bank::close() {
    tx_ = Tx::none;
    renew_ = false;
    readAhead_.drop();
    notices_.drop();
    listed_.drop();
    return storage_->close();
}

// Outside a transaction, a connection the engine lost is replaced before the next statement, so
// that one failed lock call or I/O error does not fail every later call; a replacement that
// fails is tried again at the next call.
int Bank::renewConnection() {
    renew_ = true;
    readAhead_.drop();
    notices_.drop();
    listed_.drop();
    storage_->close();
    int rc = storage_->open(path_, how_);
    if (rc == 0) rc = refuseIfMoved();
    if (rc == 0) renew_ = false;
    return rc;
}

CTable* Bank::table(int n) { return n >= 0 && n < kTableCount ? tables_[n].get() : nullptr; }

int Bank::begin(bool write) { return begin(write, 0); }

int Bank::begin(bool write, uint64_t bulkNotices) {
    if (tx_ != Tx::none) return code(Result::refused);
    if (renew_ || storage_->connectionLost()) {
        if (int rc = renewConnection()) return rc;
    }
    if (!storage_->isOpen()) return code(Result::misuse);
    readAhead_.drop();
    notices_.transactionEnds();
    listingWanted_ = false;
    wrote_ = false;
    if (write) listed_.drop();
    if (!write) {
        tx_ = Tx::pending;  // the engine's transaction starts with the first statement
        return code(Result::ok);
    }
    if (int rc = bulkNotices ? storage_->beginBulk(bulkNotices) : storage_->begin(true)) return rc;
    tx_ = Tx::active;
    return stillHere();
}

int Bank::writeFailed(int rc) {
    if (rc == 0 || rc == code(Result::noRow) || evenMoved_ || tx_ != Tx::none) return rc;
    // What the mark makes of a write: the file engine's triggers abort it, the server denies it.
    if (const Result r = VORLAN_PC_DATABASE::resultOf(rc); r != Result::constraint && r != Result::denied) return rc;
    std::string where;
    if (storage_->movedMark(where) != 0 || where.empty()) return rc;
    movedTo_ = where;
    return code(Result::moved);
}

// A writer that opened the bank before a move marked it, and waited for the lock the move held,
// must not write where nobody reads any more: the mark is looked at once the lock is held.
int Bank::stillHere() {
    if (evenMoved_) return code(Result::ok);
    std::string where;
    int rc = storage_->movedMark(where);
    if (rc == 0 && where.empty()) return code(Result::ok);
    if (tx_ == Tx::active) storage_->rollback();
    tx_ = Tx::none;
    if (rc != 0) return rc;
    movedTo_ = where;
    return code(Result::moved);
}

int Bank::commit() {
    readAhead_.drop();
    notices_.transactionEnds();
    listingWanted_ = false;
    int injected = 0;
    if (faultFires(Call::commit, -1, &injected)) {
        rollback();
        return injected;
    }
    switch (tx_) {
        case Tx::none: return code(Result::refused);
        case Tx::pending: tx_ = Tx::none; return code(Result::ok);
        case Tx::active: break;
    }
    tx_ = Tx::none;
    if (!storage_->inTransaction()) return code(Result::transactionLost);
    return storage_->commit();
}

int Bank::rollback() {
    readAhead_.drop();
    notices_.transactionEnds();
    listingWanted_ = false;
    Tx was = tx_;
    tx_ = Tx::none;
    if (was == Tx::none) return code(Result::refused);
    return was == Tx::active ? storage_->rollback() : code(Result::ok);
}

int Bank::startStatement(bool write) {
    if (!storage_->isOpen()) return code(Result::misuse);
    if (write) listed_.drop();
    if (tx_ == Tx::pending) {
        int rc = storage_->begin(write);
        if (rc != 0) return rc;
        tx_ = Tx::active;
        if (write) return stillHere();
    } else if (tx_ == Tx::active && !storage_->inTransaction()) {
        // The engine rolled the transaction back after an error: nothing may now run outside
        // it as if it were still open.
        return code(Result::transactionLost);
    }
    return code(Result::ok);
}

int Bank::select(int table, const std::vector<int>& columns, std::span<const Group> where,
                 std::unique_ptr<Cursor>& out) {
    int rc = 0;
    if (tx_ == Tx::active && !wrote_ && readAhead_.select(*storage_, table, columns, where, out, &rc, &queries_))
        return rc;
    // A failed read-ahead may have ended the engine's transaction.
    if (tx_ == Tx::active && !storage_->inTransaction()) return code(Result::transactionLost);
    ++queries_;
    return storage_->select(table, columns, where, out);
}

// Outside a transaction, or once it has written, nothing is served decoded: the readers make
// their calls.
bool Bank::servesDecoded() const { return tx_ != Tx::none && !wrote_ && notices_.enabled; }

// A read transaction yet to begin, on a connection that needs no renewing: what is read first may
// go as a read transaction of its own.
bool Bank::mayReadAlone() const {
    return tx_ == Tx::pending && !renew_ && !storage_->connectionLost() && storage_->isOpen();
}

const NoticeSnapshot* Bank::noticeSnapshot(uint32_t notice, int table, bool whole) {
    if (!servesDecoded()) return nullptr;
    // Rows read in this transaction are answered from memory, as rows read ahead are.
    if (const NoticeSnapshot* kept = notices_.current(notice, table, whole)) return kept;
    // A read transaction that begins with a notice not kept: its begin, the engine's count and
    // the notice's rows go at once, and the engine's transaction ends with them (one round trip to
    // a server). The transaction stays begun: a later statement begins another on the engine.
    if (mayReadAlone())
        if (const NoticeSnapshot* read = notices_.serveAlone(*storage_, notice, &queries_)) return read;
    if (prepareStatement(false) != 0) return nullptr;
    return notices_.serve(*storage_, notice, table, &queries_, whole);
}

bool Bank::displaySnapshot(uint32_t notice, bool last) {
    if (!servesDecoded()) return false;
    if (notices_.readNow(notice)) return true;
    // Rows a listing read ahead, known current, ask the engine nothing.
    if (last && mayReadAlone() && notices_.serveListed(listed_, *storage_, notice)) return true;
    if (last && mayReadAlone() && notices_.serveDisplay(*storage_, notice, &queries_, true)) return true;
    if (prepareStatement(false) != 0) return false;
    return notices_.serveDisplay(*storage_, notice, &queries_, false);
}

bool Bank::selectListing(int table, const std::vector<int>& columns, std::span<const Group> where,
                         std::unique_ptr<Cursor>& out, int* rc) {
    // Only the listing of ids a read transaction begins with, the engine's count read with it.
    if (!std::exchange(listingWanted_, false) || table != 0 || columns.size() != 1 || columns[0] != 0 ||
        !servesDecoded() || !mayReadAlone() || faults::armed.load() != 0)
        return false;
    return listed_.read(*storage_, columns, where, out, rc, &queries_);
}

const std::vector<std::u16string>& wideNames(int table) {
    static const auto names = [] {
        std::vector<std::vector<std::u16string>> all(kTableCount);
        for (int t = 0; t < kTableCount; ++t)
            for (const auto& col : tableDef(t)->columns) all[t].push_back(wideName(col.name));
        return all;
    }();
    return names[table];
}

}  // namespace tessik_detail
