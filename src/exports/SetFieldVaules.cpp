/*
 * Writes text when isText is non-zero, otherwise *number; column 0 is refused with 0, as is an
 * update that changes nothing.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

int SetFieldVaules(int table, int column, int filterColumn, int filterValue, const char16_t* text,
                   const uint32_t* number, int isText) {
    return zandrel::setFieldValues(table, column, filterColumn, filterValue, text, number, isText);
}
