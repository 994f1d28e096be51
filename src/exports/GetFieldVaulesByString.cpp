/*
 * Looks a number up by text; 0 means no match or a stored 0.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

int GetFieldVaulesByString(int table, int column, int filterColumn, const char16_t* filterText) {
    return zandrel::getFieldValuesByString(table, column, filterColumn, filterText);
}
