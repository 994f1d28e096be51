// A whole notice decoded once: its row and all its rows of the three child tables, read in at
// most four engine queries inside a read transaction and kept for the library's readers, which
// fill their records from it instead of asking the tables get by get. Above the engine seam, so
// that every engine gains it. An internal header of the component, not for hosts: a get served
// here (SnapshotGet) is counted by the component exactly as the calls it stands for would have
// counted; while a fault is armed nothing is served, and every reader takes the component's
// calls one by one.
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
    // How rows are taken in: cutAtZero, a text kept up to its first zero; no more than `most`
    // rows; columns the select's filter fixed (keyColumns[i] holds keyValues[i] in every row,
    // where >= 0); and, where belowAt >= 0, only rows whose value at that index of the shape is
    // below `below`.
    struct Taking {
        bool cutAtZero = false;
        size_t most = 0;
        int keyColumns[2] = {-1, -1};
        uint64_t keyValues[2] = {};
        int belowAt = -1;
        uint64_t below = 0;
    };
    // Starts anew, then appends the rows of a select that answered rc, leaving the cursor
    // released: 0 where the rows ended after the last one, else what ended them (-1: more than
    // `most` rows).
    int fill(size_t width, std::unique_ptr<Cursor>& cursor, int rc, const Shape& shape, const Taking& taking);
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

class ListedDisplays;

class TESSIK_API NoticeSnapshot {
public:
    // The notice as the data bank's open read transaction sees it, read now where it is not kept:
    // its row, and its rows of `table` besides where that is a child table (each child table is
    // read at the first reader that asks for it). Null where it cannot serve: no data bank, no
    // transaction open or one that has written, a fault armed, or a read of it failed (the
    // reader then makes its component calls, which meet the failure themselves).
    // whole: not a display's part of the notice (see readForDisplay), which is then read whole.
    static const NoticeSnapshot* of(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, int table,
                                    bool whole = false);
    // What a display of the notice reads, decoded where the transaction does not hold the notice:
    // its row's display columns and its own contacts (those of its tasks not), the two sent
    // together where the engine can. last: the transaction, the display's own, reads nothing more
    // (its begin and end may go with them). False where nothing is held for the display's readers
    // (as of()), who then make their gets.
    static bool readForDisplay(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, bool last);
    // The next get of the data bank, where it is a listing of notices' ids that begins a read
    // transaction of its own, reads ahead with it the display's part of the first notices it
    // gives (see ListedDisplays). Nothing where a fault is armed.
    static void readDisplaysWithListing(VORLAN_PC_DATABASE::CDatabank* bank);
    // Only a display's part of the notice is held (see readForDisplay): the row's display
    // columns and the notice's own contacts of roles 0 to 4.
    bool displayOnly() const { return displayOnly_; }

    uint32_t notice() const { return notice_; }
    // The notice's row (none or one) and, once asked for, its rows of tables 1 to 3.
    const DecodedRows& rows(int table) const { return rows_[table]; }
    // Rows (indexes into rows(table), ascending row id) of a contact list (table 2, by owner and
    // role) or of an accessory list (table 3, by owner and kind).
    std::span<const uint32_t> list(int table, uint64_t owner, uint64_t which) const;
    // The task row with that id: an index into rows(1), or -1.
    long task(uint64_t taskId) const;

    // Below: the data bank's side.
    int read(Storage& storage, uint32_t notice, int table, int64_t* queries, bool whole);
    // A display's part of the notice (see readForDisplay), as a read transaction of its own where
    // aloneVersion is not null (see Storage::selectManyAlone): false where the engine cannot send
    // it so (nothing read), else true with *rc 0 or the failure (then nothing is kept).
    bool readDisplay(Storage& storage, uint32_t notice, int64_t* queries, uint64_t* aloneVersion, int* rc);
    // A display's part of the notice from the answers of readDisplay's two selects, made
    // elsewhere (with a listing, say): the row's select answered rowRc on `row`, the contacts'
    // contactsRc on `contacts`, each with the columns displayShapeOf gives. 0, or what failed
    // (then nothing is kept).
    int takeDisplay(uint32_t notice, std::unique_ptr<Cursor>& row, int rowRc, std::unique_ptr<Cursor>& contacts,
                    int contactsRc);
    // The columns of those selects: of the notice row (table 0), of its own contacts (table 2).
    static const DecodedRows::Shape& displayShapeOf(int table);
    // The notice whole as a read transaction of its own with the engine's count (see
    // Storage::selectManyAlone): false where the engine cannot, nothing read; else true with *rc
    // 0 or the first failure (then nothing is kept).
    bool readAlone(Storage& storage, uint32_t notice, int64_t* queries, uint64_t* version, int* rc);
    void forget() {
        valid_ = false;
        readNow = false;
        displayOnly_ = false;
        for (bool& read : read_) read = false;
        for (int& failed : failed_) failed = 0;
    }
    bool valid() const { return valid_; }
    bool has(int table) const { return table <= 0 || read_[table]; }
    // The engine's count of commits by other connections when it was read, where it has one.
    bool versioned = false;
    uint64_t version = 0;
    bool checked = false;  // known current in the open transaction
    bool readNow = false;  // read in the open transaction
    uint64_t lastUse = 0;

private:
    int readTable(Storage& storage, int table, int64_t* queries);
    // The row and the child tables in one request to the engine: false where it cannot (nothing
    // read), else true with *rc the first failure or 0.
    bool readAll(Storage& storage, int64_t* queries, int* rc, uint64_t* aloneVersion = nullptr);
    // The rows of the select answered rc, on the cursor, in that shape.
    // ownDisplayed: only the notice's own contacts of the displayed roles, the role first.
    int fillTable(int table, std::unique_ptr<Cursor>& cursor, int rc, const DecodedRows::Shape& shape,
                  bool ownDisplayed = false);

    uint32_t notice_ = 0;
    bool valid_ = false;
    bool displayOnly_ = false;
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

// The notices a data bank keeps decoded: those read in the open read transaction, and those of
// earlier transactions, which serve again while the engine's count of commits by other
// connections stands where it stood when they were read. Every write of the bank's own, a new
// connection and a restore forget them all.
class NoticeCache {
public:
    // The notice, read where it is not kept (see NoticeSnapshot::of); inside a transaction the
    // engine has begun.
    NoticeSnapshot* serve(Storage& storage, uint32_t notice, int table, int64_t* queries, bool whole);
    // A display's part of the notice (NoticeSnapshot::readForDisplay) where nothing of it is
    // kept: alone, as a read transaction of its own before any statement of the open one (false
    // where the engine cannot or the notice is kept), else inside the transaction the engine has
    // begun. False where it is not held.
    // A display reads what the engine holds now: it is served only from what this transaction
    // read, and what it reads is not kept beyond it.
    bool serveDisplay(Storage& storage, uint32_t notice, int64_t* queries, bool alone);
    // The notice read in the open transaction (whole or a display's part).
    bool readNow(uint32_t notice) const {
        for (const NoticeSnapshot& e : entries_)
            if (e.valid() && e.readNow && e.notice() == notice) return true;
        return false;
    }
    // The notice read whole as a read transaction of its own (NoticeSnapshot::readAlone), before
    // any statement of the open one, where it is not kept; null where it is kept, the engine
    // cannot, or the read failed (the readers then make their calls).
    NoticeSnapshot* serveAlone(Storage& storage, uint32_t notice, int64_t* queries);
    // A display's part of the notice from the rows a listing read ahead, as a read transaction of
    // its own that asks the engine nothing (see ListedDisplays): false where they do not hold it
    // or are no longer known current.
    bool serveListed(ListedDisplays& listed, Storage& storage, uint32_t notice);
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
    const NoticeSnapshot* current(uint32_t notice, int table, bool whole) const {
        if (!versionRead_) return nullptr;
        for (const NoticeSnapshot& e : entries_)
            if (e.valid() && e.checked && e.notice() == notice)
                return e.has(table) && !(whole && e.displayOnly()) ? &e : nullptr;
        return nullptr;
    }

    bool enabled = true;             // off: the readers make every component call
    bool acrossTransactions = true;  // off: kept only for the transaction that read them

private:
    // Once per transaction: the engine's count, and the notices kept that stand unchanged.
    void checkVersion(Storage& storage);
    // The kept notice read in this transaction or unchanged since; else the one unused longest,
    // emptied.
    NoticeSnapshot* entryFor(uint32_t notice, bool* kept);
    // The entry a display's part of the notice is read into: what an earlier transaction read of
    // the notice gives way.
    NoticeSnapshot* displayEntry(uint32_t notice);
    // A notice read alone (as a read transaction of its own), or its failure, taken in.
    NoticeSnapshot* tookAlone(NoticeSnapshot* entry, uint32_t notice, uint64_t version, int rc);
    // A notice read inside the transaction taken in; null where its read failed.
    NoticeSnapshot* took(NoticeSnapshot* entry, uint32_t notice, int rc);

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
