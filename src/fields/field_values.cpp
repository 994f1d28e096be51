#include "fields/field_values.h"

#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"

namespace zandrel {
namespace {

// A text value may fill the whole buffer (its length in bytes).
constexpr int kFieldTextSize = 2 * TextBuffer::kCharacters;

// Runs the get for one column, given by number as the host names it, and hands every row to
// read. A failed read skips only its row; rows that end in an error are logged as one such read,
// what was read before them kept.
template <class ReadValue>
void readColumn(int table, int column, const Filter& filter, const ReadMessages& messages, ReadValue read) {
    const std::vector<uint32_t> columns{static_cast<uint32_t>(column)};
    readRows(table, columns, filter, messages, OnThrow::skip, [&](auto& row) { read(row, columns[0]); });
}

}  // namespace

void getFieldValues(int table, int column, int filterColumn, int filterValue, uint32_t* value) {
    if (!value) return;
    const uint32_t key = static_cast<uint32_t>(filterValue);
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), &key, kNumber);
    readColumn(table, column, filter, {u"GetFieldVaules get Abend", u"GetFieldVaules Abend"},
               [&](auto& row, uint32_t number) { row.number(number, *value); });
}

int getFieldValuesByString(int table, int column, int filterColumn, const char16_t* filterText) {
    uint32_t result = 0;
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), filterText, kText);
    readColumn(table, column, filter, {u"GetFieldVaulesByString get Abend", u"GetFieldVaulesByString Abend"},
               [&](auto& row, uint32_t number) { row.number(number, result); });
    return static_cast<int>(result);
}

void getFieldValuesString(int table, int column, int filterColumn, int filterValue, std::u16string* value) {
    if (!value) return;
    const uint32_t key = static_cast<uint32_t>(filterValue);
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), &key, kNumber);
    readColumn(table, column, filter, {u"GetFieldVaulesString get Abend", u"GetFieldVaulesString Abend"},
               [&](auto& row, uint32_t number) { row.text(number, kFieldTextSize, *value); });
}

int setFieldValues(int table, int column, int filterColumn, int filterValue, const char16_t* text,
                   const uint32_t* number, int isText) {
    // Column 0 is the row's generated id in every table: rewriting it would cut a notice from
    // its tasks, contacts and accessories.
    if (column == static_cast<int>(kRowIdColumn)) {
        WriteLog(u"updaste Abend");
        return 0;
    }
    const db::stFieldData field = isText ? db::stFieldData{static_cast<uint32_t>(column), kText, text}
                                         : db::stFieldData{static_cast<uint32_t>(column), kNumber, number};
    const uint32_t key = static_cast<uint32_t>(filterValue);
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), &key, kNumber);
    if (updateRows(table, filter, {field}) != 0) {
        WriteLog(u"updaste Abend");
        return 0;
    }
    return 1;
}

int setFieldValuesString(int table, int column, int filterColumn, int filterValue, const char16_t* text) {
    const uint32_t number = 0;
    return setFieldValues(table, column, filterColumn, filterValue, text, &number, 1);
}

int setFieldValuesInt(int table, int column, int filterColumn, int filterValue, int number) {
    const uint32_t value = static_cast<uint32_t>(number);
    return setFieldValues(table, column, filterColumn, filterValue, nullptr, &value, 0);
}

}  // namespace zandrel
