// The tables of a user's meeting database, as the component's callers number them: the host's
// four, and the store's own (kCalendarTable, kTaskCalendarTable), which the library's table
// exports do not reach.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tessik_detail {

enum class ColumnType : uint8_t { u8, u16, u32, text };

struct ColumnDef {
    std::string_view name;  // the storage's column name, a readable word
    ColumnType type;
    // The layout version that added the column to a table that was there before; 0 when it came
    // with its table. An older bank gains it, empty, at its next open that lays out.
    int since = 0;
};

struct TableDef {
    std::string_view name;
    std::vector<ColumnDef> columns;  // index = column number; column 0 is the row id
};

// Where a row of each table names the notice it belongs to (the notice table: its own id), its
// owner (the notice itself or one of its tasks) and the list it is in (contacts: role;
// accessories: kind); -1 where it has none. The readers that keep a notice's rows go by these.
struct TableKeys {
    int notice, owner, list;
};
inline constexpr TableKeys kTableKeys[] = {
    {0, -1, -1}, {2, -1, -1}, {2, 3, 5}, {1, 2, 3}, {1, -1, -1}, {2, 1, -1},
};

// nullptr for a table number the schema does not have.
const TableDef* tableDef(int table);
constexpr int kTableCount = 6;
constexpr int kHostTableCount = 4;
constexpr int kCalendarTable = 4, kTaskCalendarTable = 5;
// The layout the store's two tables came with (version 3 of both engines' schemas).
constexpr int kStoreTablesSince = 3;
static_assert(std::size(kTableKeys) == kTableCount);

// The largest value a column of that type holds.
uint64_t maxValue(ColumnType type);

// The column's name as a caller sees it (getField).
std::u16string wideName(std::string_view name);

}  // namespace tessik_detail
