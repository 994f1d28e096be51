/*
 * Writes text into the matching rows; 0 means column 0, no changed row or a failed update.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

int SetFieldVaulesString(int table, int column, int filterColumn, int filterValue, const char16_t* text) {
    return zandrel::setFieldValuesString(table, column, filterColumn, filterValue, text);
}
