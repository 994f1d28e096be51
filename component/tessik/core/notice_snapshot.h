// A whole notice decoded once: its row and all its rows of the three child tables, read in at
// most four engine queries inside a read transaction and kept for the library's readers, which
// fill their records from it instead of asking the tables get by get. Above the engine seam, so
// that every engine gains it. An internal header of the component, not for hosts: a reader that
// is served here counts its component calls in bulk (count()), exactly as the calls it did not
// make would have counted; while a fault is armed nothing is served, and every reader takes the
// component's calls one by one.
#pragma once

#include <tessik/tessik.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage.h"

namespace tessik_detail {

// Rows of one table as decoded from the engine, by column number: a number as it is, a text as
// the engine gave it or up to its first zero (where a reader of the value stops anyway). The
// notice decoded whole and the rows read ahead for a get both keep theirs so.
class TESSIK_API DecodedRows {
public:
    size_t size() const { return count_; }
    uint64_t number(size_t row, int column) const { return cells_[row * width_ + static_cast<size_t>(column)]; }
    std::u16string_view text(size_t row, int column) const {
        const uint64_t cell = number(row, column);
        return std::u16string_view(texts_).substr(cell >> 32, cell & 0xFFFFFFFFu);
    }
    size_t width() const { return width_; }
    // The columns the rows hold values of, and those of them that are texts: one bit each.
    uint64_t heldColumns() const { return held_; }
    uint64_t textColumns() const { return texts_mask_; }

    // Below: the filling side. Every row of `width` columns, those no value is given for 0.
    struct Shape {
        std::vector<int> columns;   // where the cursor's i-th value goes
        std::vector<uint8_t> text;  // whether it is a text
    };
    // Starts anew, then appends the rows of a select that answered rc, leaving the cursor
    // released: 0 where the rows ended after the last one, else what ended them (-1: more than
    // `most` rows). cutAtZero: a text is kept up to its first zero. keyColumn, where >= 0, holds
    // keyValue in every row (a column the select's filter fixed).
    int fill(size_t width, std::unique_ptr<Cursor>& cursor, int rc, const Shape& shape, bool cutAtZero, size_t most,
             int keyColumn, uint64_t keyValue);
    // Into ascending row id (column 0), the order of a get.
    void sortById();

private:
    size_t width_ = 0;
    size_t count_ = 0;
    uint64_t held_ = 0, texts_mask_ = 0;
    std::vector<uint64_t> cells_;  // a text as its offset in texts_ (high half) and length
    std::u16string texts_;
    std::vector<uint32_t> order_;  // room for sorting
    std::vector<uint64_t> sorted_;
};

class TESSIK_API NoticeSnapshot {
public:
    // The notice as the data bank's open read transaction sees it, read now where it is not kept:
    // its row, and its rows of `table` besides where that is a child table (each child table is
    // read at the first reader that asks for it). Null where it cannot serve: no data bank, no
    // transaction open or one that has written, a fault armed, or a read of it failed (the
    // reader then makes its component calls, which meet the failure themselves).
    static const NoticeSnapshot* of(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, int table);

    // Counts n component calls of that kind on that table, as the fault hooks count each call.
    static void count(VORLAN_PC_DATABASE::fault::Call call, int table, int n);

    uint32_t notice() const { return notice_; }
    // The notice's row (none or one) and, once asked for, its rows of tables 1 to 3.
    const DecodedRows& rows(int table) const { return rows_[table]; }
    // Rows (indexes into rows(table), ascending row id) of a contact list (table 2, by owner and
    // role) or of an accessory list (table 3, by owner and kind).
    std::span<const uint32_t> list(int table, uint64_t owner, uint64_t which) const;
    // The task row with that id: an index into rows(1), or -1.
    long task(uint64_t taskId) const;

    // Below: the data bank's side.
    int read(Storage& storage, uint32_t notice, int table, int64_t* queries);
    // The notice whole as a read transaction of its own with the engine's count (see
    // Storage::selectManyAlone): false where the engine cannot, nothing read; else true with *rc
    // 0 or the first failure (then nothing is kept).
    bool readAlone(Storage& storage, uint32_t notice, int64_t* queries, uint64_t* version, int* rc);
    void forget() {
        valid_ = false;
        for (bool& read : read_) read = false;
        for (int& failed : failed_) failed = 0;
    }
    bool valid() const { return valid_; }
    bool has(int table) const { return table <= 0 || read_[table]; }
    // The engine's count of commits by other connections when it was read, where it has one.
    bool versioned = false;
    uint64_t version = 0;
    bool checked = false;  // known current in the open transaction
    uint64_t lastUse = 0;

private:
    int readTable(Storage& storage, int table, int64_t* queries);
    // The row and the child tables in one request to the engine: false where it cannot (nothing
    // read), else true with *rc the first failure or 0.
    bool readAll(Storage& storage, int64_t* queries, int* rc, uint64_t* aloneVersion = nullptr);
    // The rows of the select answered rc, on the cursor.
    int fillTable(int table, std::unique_ptr<Cursor>& cursor, int rc);

    uint32_t notice_ = 0;
    bool valid_ = false;
    bool read_[4] = {};   // the child tables read
    int failed_[4] = {};  // what reading a child table met where it was read with the row
    DecodedRows rows_[4];
    // (owner, list, row id, row) of the contacts and accessories, ascending: each list a range.
    struct Entry {
        uint64_t owner;
        uint64_t which;
        uint64_t id;
        uint32_t row;
        auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> lists_[2];
    std::vector<uint32_t> listRows_[2];  // the rows of lists_, in the same order
    mutable size_t listHint_[2] = {};    // where the list last asked for ended
};

// The rows of one notice a get names: the notice's own row (table 0), its tasks (table 1) or the
// one with an id, or one list of its contacts (table 2, by owner and role) or of its accessories
// (table 3, by owner and kind); each in ascending row id.
struct NoticeRows {
    int table = 0;
    uint32_t notice = 0;
    uint32_t owner = 0, list = 0;  // of contacts and accessories
    bool oneTask = false;          // of tasks: only the one with that id
    uint32_t task = 0;
};

// A get of one notice's rows answered from the notice decoded in the data bank's open read
// transaction, with no record set between: the rows, in the order and with the values the get
// would give. What it serves it counts, once it is done, as the fault hooks count the calls it
// stands for: the get, each next() as a MoveNext, each value read (number(), text(), notRead())
// as a GetValue.
class TESSIK_API SnapshotGet {
public:
    SnapshotGet() = default;
    ~SnapshotGet() {
        if (rows_) countServed();
    }
    SnapshotGet(const SnapshotGet&) = delete;
    SnapshotGet& operator=(const SnapshotGet&) = delete;

    // True, the get counted, where the decoded notice answers the get of those rows with those
    // columns (one bit each), every one of them a column the snapshot holds. False, nothing
    // counted, where it cannot (no read transaction, a write in it, a fault armed, a failed read,
    // a column not held): the reader then makes the get.
    bool open(VORLAN_PC_DATABASE::CDatabank* bank, const NoticeRows& which, uint64_t columns);
    // Whether the get found a row: then it stands on the first.
    bool found() const { return found_; }
    // As MoveNext: on the next row, false after the last.
    bool next() {
        ++moves_;
        return seek();
    }
    bool isText(uint32_t column) const { return textColumns_ >> column & 1; }
    uint64_t number(uint32_t column) {
        ++values_;
        return rows_->number(at_, static_cast<int>(column));
    }
    std::u16string_view text(uint32_t column) {
        ++values_;
        return rows_->text(at_, static_cast<int>(column));
    }
    // A value read that gives nothing (a column the get did not ask for, or one read as what it
    // is not), counted as its GetValue is.
    void notRead() { ++values_; }

private:
    bool seek() {
        if (next_ == end_) return false;
        at_ = listed_ ? listed_[next_] : static_cast<uint32_t>(next_);
        ++next_;
        return true;
    }
    void countServed();

    const DecodedRows* rows_ = nullptr;
    int table_ = 0;
    const uint32_t* listed_ = nullptr;  // the rows to look at, or null: rows next_ to end_
    size_t next_ = 0, end_ = 0;
    uint32_t at_ = 0;
    bool found_ = false;
    uint64_t textColumns_ = 0;
    int moves_ = 0, values_ = 0;
};

// The rows of one select, straight from the engine inside the data bank's open transaction,
// with no record set between: for a reader that decodes them into its records itself and
// counts the component calls it did not make (NoticeSnapshot::count). open() refuses (-1)
// where no transaction is open or a fault is armed: the reader then makes its calls.
class TESSIK_API DirectRows {
public:
    DirectRows();
    ~DirectRows();
    DirectRows(const DirectRows&) = delete;
    DirectRows& operator=(const DirectRows&) = delete;

    // 0 and on the first row, 100 no row, else a failure. In ascending row id; anyOrder: in the
    // order the engine finds cheapest.
    int open(VORLAN_PC_DATABASE::CDatabank* bank, int table, const std::vector<int>& columns,
             std::span<const Group> where, bool anyOrder);
    // The selects at once where the engine sends them together (one round trip to a server):
    // rows[i] on the answer to requests[i], rcs[i] as open() answers it. False where they cannot
    // go together (nothing sent, nothing opened): the reader then opens them one by one. last:
    // the reader's transaction, its own, reads nothing more (its begin and commit may go with them).
    static bool openTogether(VORLAN_PC_DATABASE::CDatabank* bank, std::span<SelectRequest> requests,
                             std::span<DirectRows* const> rows, std::span<int> rcs, bool last);
    int next() { return cursor_->step(); }  // 0: on the next row; 100: no further row
    uint64_t number(int index) { return cursor_->integer(index); }
    std::u16string_view text(int index) { return cursor_->text(index); }

private:
    std::unique_ptr<Cursor> cursor_;
};

// The notices a data bank keeps decoded: those read in the open read transaction, and those of
// earlier transactions, which serve again while the engine's count of commits by other
// connections stands where it stood when they were read. Every write of the bank's own, a new
// connection and a restore forget them all.
class NoticeCache {
public:
    // The notice, read where it is not kept (see NoticeSnapshot::of); inside a transaction the
    // engine has begun.
    NoticeSnapshot* serve(Storage& storage, uint32_t notice, int table, int64_t* queries);
    // The notice read whole as a read transaction of its own (NoticeSnapshot::readAlone), before
    // any statement of the open one, where it is not kept; null where it is kept, the engine
    // cannot, or the read failed (the readers then make their calls).
    NoticeSnapshot* serveAlone(Storage& storage, uint32_t notice, int64_t* queries);
    // At every begin, commit and rollback: what was read must be found current again.
    void transactionEnds();
    // Inline, so that the tests' support, outside the shared library, can call it.
    void drop() {
        versionRead_ = false;
        failed_ = false;
        aloneOff_ = false;
        for (NoticeSnapshot& e : entries_) {
            e.checked = false;
            e.forget();
        }
    }
    // The notice with its rows of `table`, when they were read in the open transaction.
    const NoticeSnapshot* current(uint32_t notice, int table) const {
        if (!versionRead_) return nullptr;
        for (const NoticeSnapshot& e : entries_)
            if (e.valid() && e.checked && e.notice() == notice) return e.has(table) ? &e : nullptr;
        return nullptr;
    }

    bool enabled = true;             // off: the readers make every component call
    bool acrossTransactions = true;  // off: kept only for the transaction that read them

private:
    static constexpr int kKept = 4;
    NoticeSnapshot entries_[kKept];
    uint64_t uses_ = 0;
    bool versionRead_ = false;  // in the open transaction
    // A notice whose read failed in the open transaction: its readers make their calls until
    // it ends, and rows still being read from are never read over.
    bool failed_ = false;
    uint32_t failedNotice_ = 0;
    bool versionKnown_ = false;
    uint64_t version_ = 0;
    // A read alone the engine refused or failed: until the next write or open, the count is read
    // at each begin.
    bool aloneOff_ = false;
};

}  // namespace tessik_detail
