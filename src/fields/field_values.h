// Single column values of any table, the rows chosen by one equality on another column.
#pragma once

#include <cstdint>
#include <string>

namespace zandrel {

// The readers leave their output as it was when no row matches or the get fails; with several
// rows the last one read wins, and a row whose read throws is skipped (logged).
void getFieldValues(int table, int column, int filterColumn, int filterValue, uint32_t* value);
// 0 when no row matches, the same as a stored 0.
int getFieldValuesByString(int table, int column, int filterColumn, const char16_t* filterText);
void getFieldValuesString(int table, int column, int filterColumn, int filterValue, std::u16string* value);

// Writes text (isText non-zero, code 8) or *number (code 5) into column of the matching rows.
// 1 on success, 0 when the update fails or changes no row, or column is 0, the row's generated
// id (logged as "updaste Abend").
int setFieldValues(int table, int column, int filterColumn, int filterValue, const char16_t* text,
                   const uint32_t* number, int isText);
int setFieldValuesString(int table, int column, int filterColumn, int filterValue, const char16_t* text);
int setFieldValuesInt(int table, int column, int filterColumn, int filterValue, int number);

}  // namespace zandrel
