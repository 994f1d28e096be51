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

// Rows of one table in ascending row id: every column a number as it is, or a text up to its
// first zero (where a reader of the value stops anyway).
class TESSIK_API SnapshotRows {
public:
    size_t size() const { return count_; }
    uint64_t number(size_t row, int column) const { return cells_[row * width_ + static_cast<size_t>(column)]; }
    std::u16string_view text(size_t row, int column) const {
        const uint64_t cell = number(row, column);
        return std::u16string_view(texts_).substr(cell >> 32, cell & 0xFFFFFFFFu);
    }

private:
    friend class NoticeSnapshot;
    size_t width_ = 0;  // every column of the table
    size_t count_ = 0;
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
    const SnapshotRows& rows(int table) const { return rows_[table]; }
    // Rows (indexes into rows(table), ascending row id) of a contact list (table 2, by owner and
    // role) or of an accessory list (table 3, by owner and kind).
    std::span<const uint32_t> list(int table, uint64_t owner, uint64_t which) const;
    // The task row with that id: an index into rows(1), or -1.
    long task(uint64_t taskId) const;

    // Below: the data bank's side.
    int read(Storage& storage, uint32_t notice, int table, int64_t* queries);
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
    bool readAll(Storage& storage, int64_t* queries, int* rc);
    // The rows of the select answered rc, on the cursor.
    int fillTable(int table, std::unique_ptr<Cursor>& cursor, int rc);

    uint32_t notice_ = 0;
    bool valid_ = false;
    bool read_[4] = {};   // the child tables read
    int failed_[4] = {};  // what reading a child table met where it was read with the row
    SnapshotRows rows_[4];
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
    // At every begin, commit and rollback: what was read must be found current again.
    void transactionEnds();
    // Inline, so that the tests' support, outside the shared library, can call it.
    void drop() {
        versionRead_ = false;
        failed_ = false;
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
};

}  // namespace tessik_detail
