// The tests' one way to put rows into the current user's tables and to read them back: straight
// through the component, columns named by the library's column enums.
#pragma once

#include <tessik/tessik.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "core/columns.h"

namespace ztest {

using zandrel::AccessoryColumn;
using zandrel::ContactColumn;
using zandrel::NoticeColumn;
using zandrel::TaskColumn;

// One column's value in a row to add: a number (written with the column's own width) or a text.
template <zandrel::TableColumn Column>
struct Cell {
    Cell(Column column, uint32_t number) : column(column), value(number) {}
    Cell(Column column, std::u16string text) : column(column), value(std::move(text)) {}
    Cell(Column column, const char16_t* text) : column(column), value(std::u16string(text)) {}
    Column column;
    std::variant<uint32_t, std::u16string> value;
};

using CellValue = std::variant<uint32_t, std::u16string>;
uint32_t addRow(int table, const std::vector<std::pair<uint32_t, CellValue>>& cells);
// The same into a table of a data bank the test opened itself.
uint32_t addRow(VORLAN_PC_DATABASE::CTable& table, const std::vector<std::pair<uint32_t, CellValue>>& cells);

template <zandrel::TableColumn Column>
std::vector<std::pair<uint32_t, CellValue>> numbered(std::initializer_list<Cell<Column>> cells) {
    std::vector<std::pair<uint32_t, CellValue>> values;
    for (const Cell<Column>& c : cells) values.emplace_back(zandrel::columnNumber(c.column), c.value);
    return values;
}

// Adds one row with the given columns (the others take the schema's defaults); the generated id,
// 0 when the component refused the row.
template <zandrel::TableColumn Column>
uint32_t addRow(std::initializer_list<Cell<Column>> cells) {
    return addRow(zandrel::TableOf<Column>::table, numbered(cells));
}
template <zandrel::TableColumn Column>
uint32_t addRow(VORLAN_PC_DATABASE::CTable& table, std::initializer_list<Cell<Column>> cells) {
    return addRow(table, numbered(cells));
}

// The values of the given columns of a table's rows (every row, or those whose column `where`
// holds `value`), in row order: numbers in decimal, texts in UTF-8 (up to 65,535 characters). A failed get reads as
// one row holding "get failed: <result>".
using Cells = std::vector<std::string>;
std::vector<Cells> readCells(int table, const std::vector<uint32_t>& columns, const uint32_t* where = nullptr,
                             uint32_t value = 0);
// The same from a table of a data bank the test opened itself, its rows passing the groups.
std::vector<Cells> readCells(VORLAN_PC_DATABASE::CTable& table, const std::vector<uint32_t>& columns,
                             std::vector<VORLAN_PC_DATABASE::stGroup> groups = {});

// Every column of the table, from 0 on.
std::vector<uint32_t> allColumns(int table);
std::vector<uint32_t> allColumns(VORLAN_PC_DATABASE::CTable& table);

// A row's values joined by '|'.
std::string joined(const Cells& row);

// The named columns of every row, one text per row with the values joined by '|'.
template <zandrel::TableColumn Column>
std::vector<std::string> dumpTable(std::initializer_list<Column> columns) {
    std::vector<uint32_t> numbers;
    for (Column c : columns) numbers.push_back(zandrel::columnNumber(c));
    std::vector<std::string> lines;
    for (const Cells& row : readCells(zandrel::TableOf<Column>::table, numbers)) lines.push_back(joined(row));
    return lines;
}

// UTF-8 of a wide text, for readable expectations and failure output.
std::string utf8(const std::u16string& text);

}  // namespace ztest
