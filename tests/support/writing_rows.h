// Test support for the writers: what the four tables hold, read straight through the component,
// and records that fill every stored column.
#pragma once

#include <tessik/tessik.h>
#include <zandrel/records.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/rows.h"

namespace ztest::writing {

// One row: every column of the table as text, in column order.
using Row = std::vector<std::string>;
// Rows sorted, so that two dumps of the same content compare equal.
using Rows = std::vector<Row>;

// Rows of the table (every row, or those whose column equals value), every column from 0 on.
Rows tableRows(int table);
Rows tableRows(int table, uint32_t column, uint32_t value);
template <zandrel::TableColumn Column>
Rows tableRows(Column where, uint32_t value) {
    return tableRows(zandrel::TableOf<Column>::table, zandrel::columnNumber(where), value);
}

// The named column of a row of tableRows.
template <zandrel::TableColumn Column>
const std::string& at(const Row& row, Column column) {
    return row.at(zandrel::columnNumber(column));
}
// All four tables of the current user's database.
std::array<Rows, 4> dumpTables();

// One column of the row whose id (column 0) is id ("" when absent).
std::string cell(int table, uint32_t id, uint32_t column);
template <zandrel::TableColumn Column>
std::string cell(Column column, uint32_t id) {
    return cell(zandrel::TableOf<Column>::table, id, zandrel::columnNumber(column));
}

// A notice whose every stored column and child list differs with tag: k contacts in each of
// roles 0 to 5 (role r gets r + k) and k + 1 accessories.
stNotice sampleNotice(int tag, int k = 1);
// A task with two role 7 contacts, one role 8 contact and one accessory, varied by tag.
stTask sampleTask(int tag);

std::u16string wide(const std::string& text);

// A component call to fail: the nth call of that kind on the table (-1 any) returns 1.
struct Fault {
    VORLAN_PC_DATABASE::fault::Call call;
    int table;
    int nth;
};

// Resets the fault counters, arms the faults, makes the call, and checks that the log received
// exactly the messages, that every table holds what it held before and that no transaction is
// left open.
void expectFailureLeavesTables(const std::vector<Fault>& faults, const std::vector<std::string>& messages,
                               const std::function<void()>& call);

}  // namespace ztest::writing
