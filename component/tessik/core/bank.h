// The inside of a data bank: its storage, its four tables and its transaction.
#pragma once

#include <tessik/tessik.h>

#include <memory>
#include <string>
#include <utility>

#include "core/listed_displays.h"
#include "core/notice_snapshot.h"
#include "core/read_ahead.h"
#include "core/schema.h"
#include "core/storage.h"

namespace tessik_detail {

using VORLAN_PC_DATABASE::code;
using VORLAN_PC_DATABASE::Result;

class Bank {
public:
    // The path of the user's file, or the description of a server's data bank, and its engine.
    Bank(std::string path, std::unique_ptr<Storage> storage);
    ~Bank();

    // An open keeps `how` until the bank is closed: a connection made anew after a failure opens
    // as the first did, and an open while open changes nothing.
    // A bank marked as moved to another engine is not opened (Result::moved), unless evenMoved.
    int open(OnOpen how, bool evenMoved = false);
    int close();
    std::string refusal() const {
        return movedTo_.empty() ? storage_->refusal() : "this data bank moved to " + movedTo_;
    }
    VORLAN_PC_DATABASE::CTable* table(int n);

    // write: the engine's transaction begins now, with the write lock; else at the first statement.
    int begin(bool write);
    // A write transaction that is to add about bulkNotices notices (0: an ordinary one): see
    // Storage::beginBulk.
    int begin(bool write, uint64_t bulkNotices);
    int commit();
    int rollback();
    bool inTransaction() const { return tx_ != Tx::none; }

    // Before each statement: outside a transaction, a connection the engine lost is replaced;
    // the storage must be open, and a begun transaction starts now, with the write lock when the
    // statement writes.
    int prepareStatement(bool write) {
        if (tx_ != Tx::active && (renew_ || storage_->connectionLost())) {
            if (int rc = renewConnection()) return rc;
        }
        return startStatement(write);
    }
    Storage& storage() { return *storage_; }

    // A get's rows: from the rows read ahead while a transaction that has not written is open,
    // else from the engine. Call after prepareStatement.
    int select(int table, const std::vector<int>& columns, std::span<const Group> where, std::unique_ptr<Cursor>& out);
    // Before every add, update and erase: the kept rows no longer stand for the file, and the
    // transaction reads from the engine until it ends.
    void beforeWrite() {
        wrote_ = true;
        listed_.drop();
        readAhead_.drop();
        notices_.drop();
    }
    // Each statement an add, update or erase sends the engine.
    void countQuery() { ++queries_; }
    // Remembers an engine's failure for the host to word, with what the server said of it; the
    // result, unchanged. Words of statements before this call (one the engine failed on purpose
    // and went on) are not this failure's: dropped either way.
    int noteFailure(int rc) {
        std::string said = storage_->takeServerSaid();
        if (rc != 0 && rc != 100) {
            lastFailure_ = rc;
            lastSaid_ = std::move(said);
        }
        return rc;
    }
    int takeLastFailure() {
        lastSaid_.clear();
        return std::exchange(lastFailure_, 0);
    }
    const std::string& lastFailureSaid() const { return lastSaid_; }
    // A write the engine stopped: Result::moved when the bank was marked as moved meanwhile
    // (a single write that waited for the move's lock), else rc.
    int writeFailed(int rc);
    // Statements sent the engine for table calls since open: selects (read-ahead included),
    // inserts, updates and erases.
    int64_t engineQueries() const { return queries_; }
    ReadAhead& readAhead() { return readAhead_; }
    // The notice decoded, inside a transaction that has not written (see NoticeSnapshot::of).
    const NoticeSnapshot* noticeSnapshot(uint32_t notice, int table, bool whole);
    // A display's part of the notice decoded (see NoticeSnapshot::readForDisplay).
    bool displaySnapshot(uint32_t notice, bool last);
    // See NoticeSnapshot::readDisplaysWithListing: wanted for the next get of this transaction.
    void wantListing() { listingWanted_ = true; }
    // The get, where it is the listing wanted and the engine sends it with the display rows of
    // its notices (ListedDisplays): true with *rc and the rows. False, nothing sent, otherwise:
    // the get then goes its usual way. Before prepareStatement.
    bool selectListing(int table, const std::vector<int>& columns, std::span<const Group> where,
                       std::unique_ptr<Cursor>& out, int* rc);
    NoticeCache& notices() { return notices_; }
    ListedDisplays& listedDisplays() { return listed_; }

    // Room reused by every call on the bank's tables, so that converting one allocates nothing:
    // groups (only the first `count` of them in use), columns and assigned values.
    struct Scratch {
        std::vector<Group> groups;
        std::vector<int> columns;
        std::vector<Assignment> values;
    };
    Scratch& scratch() { return scratch_; }
    const std::string& path() const { return path_; }

private:
    bool servesDecoded() const;
    bool mayReadAlone() const;
    int renewConnection();
    int startStatement(bool write);
    int refuseIfMoved();
    int stillHere();

    enum class Tx { none, pending, active };
    std::string path_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<VORLAN_PC_DATABASE::CTable> tables_[kTableCount];
    Tx tx_ = Tx::none;
    OnOpen how_ = OnOpen::create;
    bool evenMoved_ = false;
    std::string movedTo_;  // where the bank the last open refused went
    bool renew_ = false;   // the connection was lost and its replacement failed
    bool wrote_ = false;   // the transaction has written, or tried to
    int64_t queries_ = 0;
    int lastFailure_ = 0;
    std::string lastSaid_;  // the server's words of lastFailure_
    ReadAhead readAhead_;
    NoticeCache notices_;
    ListedDisplays listed_;
    bool listingWanted_ = false;
    Scratch scratch_;
};

// A get's rows as the record set reads them.
struct RowSource {
    std::unique_ptr<Cursor> cursor;
    std::vector<const std::u16string*> names;  // of the requested columns, in request order
    std::vector<ColumnType> types;
    int table = 0;
    size_t nextName = 0;  // where GetValue looks first
    bool onRow = true;
    int end = 100;  // what MoveNext answers once off the rows: 100, or the engine's error
};

// The position of the named column among those requested, -1 when it is not one of them.
int findColumn(RowSource& source, const std::u16string& name);
// GetValue on the source's current row, for the index-th requested column.
int valueAt(RowSource& source, size_t index, void* destination, int size);

// A row source for a get, with the room of an earlier one; and the way back once its record
// set is done with it. Their cursors are released before they wait for the next get.
std::unique_ptr<RowSource> takeRowSource();
void giveRowSource(std::unique_ptr<RowSource> source);

// For the component's own test support.
struct Access {
    static Bank& bank(VORLAN_PC_DATABASE::CDatabase* d) { return *d->bank_; }
};

// The wide names of the table's columns, made once.
const std::vector<std::u16string>& wideNames(int table);

}  // namespace tessik_detail
