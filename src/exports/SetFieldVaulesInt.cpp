/*
 * Writes a number given by value, so the caller needs no pointer; column 0 gives 0.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

int SetFieldVaulesInt(int table, int column, int filterColumn, int filterValue, int number) {
    return zandrel::setFieldValuesInt(table, column, filterColumn, filterValue, number);
}
