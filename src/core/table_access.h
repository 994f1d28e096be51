// What every reader and writer of a table shares: the value codes, the filters, the wrapped
// component calls, the text buffer and the one row reader.
#pragma once

#include <tessik/tessik.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/columns.h"
#include "core/log.h"
#include "core/module_state.h"
#include "tessik/core/notice_snapshot.h"
#include "tessik/core/record_values.h"
#include "text/code_points.h"

namespace zandrel {

namespace db = VORLAN_PC_DATABASE;

enum ValueType : uint32_t { kByte = 1, kWord = 3, kNumber4 = 4, kNumber = 5, kText = 8 };
enum Comparison : uint32_t { kEqual = 0, kContains = 7, kStartsWith = 8 };

// The result of a table call made while no data bank is open: a failure like any other.
constexpr int kNoDataBank = -1;

// A filter of groups; it keeps the groups it points at. Values are pointed at, not copied.
// Its vectors come from a pool and go back to it, so that a call builds no filter on the heap.
class Filter {
public:
    explicit Filter(int table);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Starts a group: flag 0, every condition must hold; 1, any one suffices.
    Filter& group(int flag = 0);
    Filter& where(uint32_t column, const void* value, uint32_t type, uint32_t comparison = kEqual);
    template <TableColumn Column>
    Filter& where(Column column, const void* value, uint32_t type, uint32_t comparison = kEqual) {
        return where(columnNumber(column), value, type, comparison);
    }
    const db::stFilter& get() const { return filter_; }

private:
    int table_;
    std::vector<db::stGroup> groups_;
    db::stFilter filter_{&groups_, 0};
};

// A value to write into a column.
template <TableColumn Column>
db::stFieldData field(Column column, uint32_t type, const void* value) {
    return db::stFieldData{columnNumber(column), type, value};
}

// The component calls on the open data bank's table; kNoDataBank when none is open.
int getRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, CTessikRecordSet& rows);
int addRow(int table, const std::vector<db::stFieldData>& fields, std::vector<db::stSequenceData>& sequences);
int updateRows(int table, const Filter& filter, const std::vector<db::stFieldData>& fields);
int eraseRows(int table, const Filter& filter);

// The names of the requested columns, fetched once per call before the row loop. The schema's
// names never change, so each is asked of the component once and then shared.
class ColumnNames {
public:
    ColumnNames(int table, const std::vector<uint32_t>& columns);
    ColumnNames(const ColumnNames&) = delete;
    ColumnNames& operator=(const ColumnNames&) = delete;
    const std::u16string& operator[](size_t i) const { return *names_[i]; }

private:
    static constexpr size_t kInline = 32;
    const std::u16string* inline_[kInline];
    std::vector<const std::u16string*> more_;  // for longer column lists
    std::vector<std::u16string> unshared_;     // names of columns beyond the shared ones
    const std::u16string** names_ = inline_;
};

// What MoveNext answers after the last row; anything else that ends the rows is an error.
constexpr int kNoFurtherRow = 100;

// Advances the record set: true while there is a row to read (MoveNext gave 0 or 1). *end
// keeps what MoveNext answered, so that a loop can tell the end of the rows from an error.
inline bool nextRow(CTessikRecordSet& rows, int& end) {
    end = rows.MoveNext();
    return end == 0 || end == 1;
}

template <class Number>
void readNumber(CTessikRecordSet& rows, const std::u16string& name, Number& out) {
    static_assert(sizeof(Number) == 1 || sizeof(Number) == 2 || sizeof(Number) == 4);
    rows.GetValue(name, &out, static_cast<int>(sizeof(Number)));
}

// The one buffer of 1024 wide characters, zero-filled once, through which a call reads its
// texts.
class TextBuffer {
public:
    static constexpr int kCharacters = 1024;
    // Reads the column with the given size argument (bytes) and stores the characters up to the
    // first zero in out; a failed read stores an empty text.
    void read(CTessikRecordSet& rows, const std::u16string& name, int size, std::u16string& out);

private:
    static_assert(kCharacters % 8 == 0);
    char16_t buffer_[kCharacters] = {};
};

// The columns a reader asks for, in the order it asks for them.
template <TableColumn Column>
class ColumnList {
public:
    ColumnList(std::initializer_list<Column> columns) {
        for (Column c : columns) {
            numbers_.push_back(columnNumber(c));
            bits_ |= columnNumber(c) < 64 ? uint64_t{1} << columnNumber(c) : ~uint64_t{0};
        }
    }
    const std::vector<uint32_t>& numbers() const { return numbers_; }
    // One bit each (column c: bit c); every bit where a column lies beyond 63.
    uint64_t bits() const { return bits_; }

private:
    std::vector<uint32_t> numbers_;
    uint64_t bits_ = 0;
};

// Where a column lies in the list a get asked for. Readers take their columns in the order they
// asked for them: the one after the last taken is tried first.
class AskedColumns {
public:
    static constexpr size_t kNotAsked = SIZE_MAX;
    explicit AskedColumns(const std::vector<uint32_t>& columns) : columns_(columns) {}
    size_t positionOf(uint32_t column) {
        const size_t n = columns_.size();
        for (size_t k = 0; k < n; ++k) {
            size_t i = next_ + k;
            if (i >= n) i -= n;
            if (columns_[i] == column) {
                next_ = i + 1;
                return i;
            }
        }
        return kNotAsked;
    }

private:
    const std::vector<uint32_t>& columns_;
    size_t next_ = 0;
};

// The characters a text read with that size (bytes) gives: cut to the bound, whole surrogate
// pairs, up to the first zero where zeroCut, as a text read through a record set is cut.
inline size_t cutLength(std::u16string_view text, int size, bool zeroCut) {
    const int bounded = std::min(size, 2 * TextBuffer::kCharacters);
    if (bounded == 1 || bounded == 2 || bounded == 4 || bounded < 2) return 0;
    const size_t n = unicode::wholeCharacters(text, static_cast<size_t>(bounded) / 2 - 1);
    return zeroCut ? tessik_detail::zeroAt(text.data(), n) : n;
}

// A row's reads by a table's named columns, as by their numbers.
template <class RowOf>
class NamedColumns {
public:
    template <TableColumn Column, class Number>
    void number(Column column, Number& out) {
        static_cast<RowOf*>(this)->number(columnNumber(column), out);
    }
    template <TableColumn Column>
    void text(Column column, int size, std::u16string& out) {
        static_cast<RowOf*>(this)->text(columnNumber(column), size, out);
    }
};

// The record set's row a reader stands on, its values read by column. Every value a reader
// takes passes through number() or text().
class RecordSetRow : public NamedColumns<RecordSetRow> {
public:
    RecordSetRow(CTessikRecordSet& rows, const std::vector<uint32_t>& columns, const ColumnNames& names,
                 TextBuffer& text)
        : rows_(rows), asked_(columns), names_(names), text_(text) {}

    // Each value is read by its position in the column list, a text straight into out; as
    // GetValue by the column's name gives it.
    template <class Number>
    void number(uint32_t column, Number& out) {
        static_assert(sizeof(Number) == 1 || sizeof(Number) == 2 || sizeof(Number) == 4);
        const size_t at = asked_.positionOf(column);
        if (at == AskedColumns::kNotAsked)
            readNumber(rows_, notAskedName(), out);
        else
            numberAt(at, &out, static_cast<int>(sizeof(Number)));
    }
    // size: the size argument in bytes, as the reader has always passed it. A number column
    // leaves out as it was, as number() leaves a number for a text column.
    void text(uint32_t column, int size, std::u16string& out);

    using NamedColumns::number;
    using NamedColumns::text;

private:
    static const std::u16string& notAskedName();
    void numberAt(size_t at, void* out, int size);

    CTessikRecordSet& rows_;
    AskedColumns asked_;
    const ColumnNames& names_;
    TextBuffer& text_;
};

// A row of the notice decoded in the read transaction, standing in for the record set's row of
// the same get: the same values, cuts and counts, a column not asked for or read as what it is
// not giving what the record set's row gives.
class SnapshotRow : public NamedColumns<SnapshotRow> {
public:
    // asked: the columns of the get, one bit each.
    SnapshotRow(tessik_detail::SnapshotGet& get, uint64_t asked) : get_(get), asked_(asked) {}

    template <class Number>
    void number(uint32_t column, Number& out) {
        static_assert(sizeof(Number) == 1 || sizeof(Number) == 2 || sizeof(Number) == 4);
        if (!asked(column) || get_.isText(column))
            get_.notRead();
        else
            out = static_cast<Number>(get_.number(column));
    }
    void text(uint32_t column, int size, std::u16string& out) {
        if (!asked(column)) {
            get_.notRead();
            out.clear();
        } else if (get_.isText(column)) {
            const std::u16string_view text = get_.text(column);
            out.assign(text.data(), cutLength(text, size, false));
        }
    }

    using NamedColumns::number;
    using NamedColumns::text;

private:
    bool asked(uint32_t column) const { return column < 64 && (asked_ >> column & 1); }

    tessik_detail::SnapshotGet& get_;
    uint64_t asked_;
};

// What a reader logs: when the get fails, and when a row's values throw or the rows end in an
// error of the engine.
struct ReadMessages {
    std::u16string_view get;
    std::u16string_view row;
};

// What a row whose values throw does to the read: ends it as failed, or is left out.
enum class OnThrow { stop, skip };

enum class ReadResult {
    noRow,   // the get found no row; nothing logged
    read,    // every row was read (with OnThrow::skip, a throwing row is logged and left out)
    failed,  // logged: the get failed, a row threw (OnThrow::stop) or the rows ended in an error
};

// Hands the row it stands on, and each it moves on to, to readValues; what that throws is caught,
// logged with messages.row and handled as onThrow says. afterRow runs for each row whose values
// were read, outside that guard. False where a throw stopped the read.
template <class RowOf, class Next, class ReadValues, class AfterRow>
bool readEachRow(RowOf& row, Next next, const ReadMessages& messages, OnThrow onThrow, ReadValues& readValues,
                 AfterRow& afterRow) {
    do {
        try {
            readValues(row);
        } catch (const std::exception&) {
            WriteLog(messages.row);
            if (onThrow == OnThrow::stop) return false;
            continue;
        }
        afterRow();
    } while (next());
    return true;
}

// The one reader of rows: runs the get of the columns with the filter and hands each row, the
// current one first, to readValues; what it throws is caught, logged with messages.row and
// handled as onThrow says. afterRow runs for each row whose values were read, outside that
// guard. The rows end at MoveNext's 100; any other end is an error, logged with messages.row,
// that fails the read once the rows before it were handed over.
template <class ReadValues, class AfterRow>
ReadResult readRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, const ReadMessages& messages,
                    OnThrow onThrow, ReadValues readValues, AfterRow afterRow) {
    CTessikRecordSet rows;
    const int rc = getRows(table, columns, filter, rows);
    if (rc == kNoFurtherRow) return ReadResult::noRow;
    if (rc != 0) {
        WriteLog(messages.get);
        return ReadResult::failed;
    }
    const ColumnNames names(table, columns);
    TextBuffer text;
    RecordSetRow row(rows, columns, names, text);
    int end = 0;
    if (!readEachRow(
            row, [&] { return nextRow(rows, end); }, messages, onThrow, readValues, afterRow))
        return ReadResult::failed;
    if (end != kNoFurtherRow) {
        WriteLog(messages.row);
        return ReadResult::failed;
    }
    return ReadResult::read;
}

template <class ReadValues>
ReadResult readRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, const ReadMessages& messages,
                    OnThrow onThrow, ReadValues readValues) {
    return readRows(table, columns, filter, messages, onThrow, readValues, [] {});
}

// The same for the named columns of one table.
template <TableColumn Column, class... Callbacks>
ReadResult readRows(const ColumnList<Column>& columns, const Filter& filter, const ReadMessages& messages,
                    OnThrow onThrow, Callbacks... callbacks) {
    return readRows(TableOf<Column>::table, columns.numbers(), filter, messages, onThrow, callbacks...);
}

using tessik_detail::NoticeRows;

// The filter of a get of one notice's rows.
class NoticeRowsFilter : public Filter {
public:
    explicit NoticeRowsFilter(const NoticeRows& which);
};

// readRows of one notice's rows: answered by the component from the notice decoded in the open
// read transaction where it holds one (the same rows, values, logged failures and counted
// calls), else by the get.
template <TableColumn Column, class ReadValues, class AfterRow>
ReadResult readRows(const ColumnList<Column>& columns, const NoticeRows& which, const ReadMessages& messages,
                    OnThrow onThrow, ReadValues readValues, AfterRow afterRow) {
    if (tessik_detail::SnapshotGet get; get.open(openDataBank(), which, columns.bits())) {
        if (!get.found()) return ReadResult::noRow;
        SnapshotRow row(get, columns.bits());
        return readEachRow(
                   row, [&] { return get.next(); }, messages, onThrow, readValues, afterRow)
                   ? ReadResult::read
                   : ReadResult::failed;
    }
    return readRows(columns, NoticeRowsFilter(which), messages, onThrow, readValues, afterRow);
}

template <TableColumn Column, class ReadValues>
ReadResult readRows(const ColumnList<Column>& columns, const NoticeRows& which, const ReadMessages& messages,
                    OnThrow onThrow, ReadValues readValues) {
    return readRows(columns, which, messages, onThrow, readValues, [] {});
}

// Runs a whole-record read in one read transaction of the data bank, unless one is open.
class ReadTransaction {
public:
    ReadTransaction();
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    db::CDatabank* bank_ = nullptr;
};

// Makes a composite write all or nothing: begun at construction, rolled back at scope exit
// unless commit() succeeded. Inside a transaction already open it takes part in that one.
class WriteTransaction {
public:
    WriteTransaction();
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // True when the transaction could not be begun: the writer must fail before its first step,
    // which would otherwise run and stay written in autocommit.
    bool notBegun() const { return failed_; }
    // True when the commit (or, nested, the step) succeeded.
    bool commit();
    // After a failed commit: the server could not say whether it was stored (its answer was
    // lost), so what it wrote may be there whole, under the ids it handed out.
    bool outcomeUnknown() const { return outcomeUnknown_; }
    // True when this writer began the transaction, and its commit() ends it.
    bool owns() const { return owner_; }

private:
    db::CDatabank* bank_ = nullptr;
    bool owner_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool outcomeUnknown_ = false;
};

}  // namespace zandrel
