/*
 * Reads one text column; the caller's string stays as it was when no row matches.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

void GetFieldVaulesString(int table, int column, int filterColumn, int filterValue, std::u16string* value) {
    zandrel::getFieldValuesString(table, column, filterColumn, filterValue, value);
}
