#include "fields/field_values.h"

#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"

namespace zandrel {
namespace {

struct Messages {
    std::u16string_view get;
    std::u16string_view row;
};

// Runs the get for one column and hands every row to read. A failed read skips only its row;
// rows that end in an error are logged as one such read, what was read before them kept.
template <class ReadRow>
void readRows(int table, int column, const Filter& filter, const Messages& messages, ReadRow read) {
    const std::vector<uint32_t> columns{static_cast<uint32_t>(column)};
    CTessikRecordSet rows;
    int rc = getRows(table, columns, filter, rows);
    if (rc != 0) {
        if (rc != 100) WriteLog(messages.get);
        return;
    }
    ColumnNames names(table, columns);
    int end = 0;
    do {
        try {
            read(rows, names[0]);
        } catch (...) {
            WriteLog(messages.row);
        }
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) WriteLog(messages.row);
}

}  // namespace

void getFieldValues(int table, int column, int filterColumn, int filterValue, uint32_t* value) {
    if (!value) return;
    const uint32_t key = static_cast<uint32_t>(filterValue);
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), &key, kNumber);
    readRows(table, column, filter, {u"GetFieldVaules get Abend", u"GetFieldVaules Abend"},
             [&](CTessikRecordSet& rows, const std::u16string& name) { readNumber(rows, name, *value); });
}

int getFieldValuesByString(int table, int column, int filterColumn, const char16_t* filterText) {
    uint32_t result = 0;
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), filterText, kText);
    readRows(table, column, filter, {u"GetFieldVaulesByString get Abend", u"GetFieldVaulesByString Abend"},
             [&](CTessikRecordSet& rows, const std::u16string& name) { readNumber(rows, name, result); });
    return static_cast<int>(result);
}

void getFieldValuesString(int table, int column, int filterColumn, int filterValue, std::u16string* value) {
    if (!value) return;
    const uint32_t key = static_cast<uint32_t>(filterValue);
    Filter filter(table);
    filter.where(static_cast<uint32_t>(filterColumn), &key, kNumber);
    TextBuffer buffer;
    readRows(table, column, filter, {u"GetFieldVaulesString get Abend", u"GetFieldVaulesString Abend"},
             [&](CTessikRecordSet& rows, const std::u16string& name) { buffer.read(rows, name, 2048, *value); });
}

int setFieldValues(int table, int column, int filterColumn, int filterValue, const char16_t* text,
                   const uint32_t* number, int isText) {
    // Column 0 is the row's generated id: rewriting it would cut a notice from its tasks,
    // contacts and accessories.
    if (column == 0) {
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
