// What every reader and writer of a table shares: the table numbers and codes, the filters,
// the wrapped component calls, the record-set loop and the text buffer.
#pragma once

#include <tessik/tessik.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zandrel {

namespace db = VORLAN_PC_DATABASE;

enum TableNumber : int { kNoticeTable = 0, kTaskTable = 1, kContactTable = 2, kAccessoryTable = 3 };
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
    const db::stFilter& get() const { return filter_; }

private:
    int table_;
    std::vector<db::stGroup> groups_;
    db::stFilter filter_{&groups_, 0};
};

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

private:
    db::CDatabank* bank_ = nullptr;
    bool owner_ = false;
    bool failed_ = false;
    bool done_ = false;
};

}  // namespace zandrel
