// Whole rows of the component's tables, for the commands that must see every stored value (the
// library's readers cut long texts and skip rows no export loads), and the transaction a
// command writes in.
#pragma once

#include <tessik/tessik.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zcli {

namespace db = VORLAN_PC_DATABASE;

// The host's four, and the component's table for what the tool keeps beyond them (calendar_store.h).
enum Table : int {
    kNoticeTable = 0,
    kTaskTable = 1,
    kContactTable = 2,
    kAccessoryTable = 3,
    kCalendarTable = 4,
    kTaskCalendarTable = 5
};

// One column value: a number, or a text when the column holds text.
struct Value {
    uint32_t number = 0;
    std::u16string text;
};
using Row = std::vector<Value>;  // in the order the columns were asked for

// The open session's data bank; a refusal when there is none.
db::CDatabank& sessionBank(uint32_t userId);

// "the notices table" and so on, for sentences.
std::string tableName(int table);

// The rows of the table where `column` equals `equals` (every row when column is negative), in
// ascending row id, whole: a text too long for the tool's buffer is a refusal, never cut. An
// engine error met on the way (a damaged page) is a refusal naming the table, never the end of
// the rows. forEachRow hands each row over as it is read and keeps none.
std::vector<Row> readRows(uint32_t userId, int table, const std::vector<uint32_t>& columns, int column = -1,
                          uint32_t equals = 0);
void forEachRow(uint32_t userId, int table, const std::vector<uint32_t>& columns, int column, uint32_t equals,
                const std::function<void(const Row&)>& take);
// The same, for the rows where a text column equals `equals` exactly.
void forEachRowWithText(uint32_t userId, int table, const std::vector<uint32_t>& columns, uint32_t column,
                        const std::u16string& equals, const std::function<void(const Row&)>& take);

// Writes values into the row whose id (column 0) is rowId; 0 on success, else the
// component's result. Texts must not hold a zero character.
int updateRow(uint32_t userId, int table, uint32_t rowId, const std::vector<uint32_t>& columns,
              const std::vector<Value>& values);
// Erases the rows where column equals value, or where every (column, value) holds; the
// component's result.
int eraseRows(uint32_t userId, int table, uint32_t column, uint32_t value);
int eraseRows(uint32_t userId, int table, const std::vector<std::pair<uint32_t, uint32_t>>& equal);
// Adds a row with these values; 0 and *rowId its new id, else the component's result.
int addRow(uint32_t userId, int table, const std::vector<uint32_t>& columns, const std::vector<Value>& values,
           uint32_t* rowId = nullptr);

// One read transaction around what a command reads, so that all of it comes from one snapshot
// of the data bank (a delete committed meanwhile is seen wholly or not at all). Inside a
// transaction already open (a WriteScope) it adds nothing.
class ReadScope {
public:
    explicit ReadScope(uint32_t userId);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    db::CDatabank& bank_;
    bool owner_ = false;
};

// One transaction of the component around what a command writes; the library's writers join
// it. It begins as a writer, taking the write lock at once, so that a database locked by another
// program is found before anything is written, and moves what older releases kept in borrowed
// columns (calendar_store.h) first. Rolled back unless committed.
class WriteScope {
public:
    // bulkNotices: how many notices the transaction is to add, for a large import (0: an
    // ordinary write); see CDatabank::beginBulkWrite.
    explicit WriteScope(uint32_t userId, uint64_t bulkNotices = 0);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    // Throws a refusal naming why nothing was written, or a failure with kOutcomeUnknown when the
    // server could not say whether the commit took.
    void commit();
    void rollback();

private:
    db::CDatabank& bank_;
    uint32_t userId_ = 0;
    bool open_ = false;
};

// Runs write inside a WriteScope and commits; a failure adds that nothing was written.
void writeWhole(uint32_t userId, const std::function<void()>& write);

}  // namespace zcli
