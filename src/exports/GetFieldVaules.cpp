/*
 * Reads one number column; with several matching rows, the last one read wins.
 */
#include <zandrel/zandrel.h>

#include "fields/field_values.h"

void GetFieldVaules(int table, int column, int filterColumn, int filterValue, uint32_t* value) {
    zandrel::getFieldValues(table, column, filterColumn, filterValue, value);
}
