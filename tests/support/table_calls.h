// Each kind of table call the library makes (get, add, update, erase) on a column's table, with
// the filter on one column and the value written to another: the results, in that order. For
// the tests of what those calls answer where no data bank is open.
#pragma once

#include <cstdint>
#include <vector>

#include "core/table_access.h"

namespace ztest {

template <class Column>
std::vector<int> tableCalls(Column filtered, Column written) {
    constexpr int table = zandrel::TableOf<Column>::table;
    zandrel::Filter filter(table);
    const uint32_t one = 1;
    filter.where(filtered, &one, zandrel::kNumber);
    std::vector<VORLAN_PC_DATABASE::stSequenceData> sequences;
    CTessikRecordSet rows;
    return {zandrel::getRows(table, {zandrel::kRowIdColumn}, filter, rows),
            zandrel::addRow(table, {zandrel::field(written, zandrel::kNumber, &one)}, sequences),
            zandrel::updateRows(table, filter, {zandrel::field(written, zandrel::kNumber, &one)}),
            zandrel::eraseRows(table, filter)};
}

}  // namespace ztest
