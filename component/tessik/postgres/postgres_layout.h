// The SQL of a user's schema as the server engine lays it out: its tables, their indexes and the
// store's cascade triggers. Built only from the schema's own names (schema: its name, quoted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/schema.h"

namespace tessik_detail::pg {

// The start time's prefix index covers its first characters only, so that no text is too long
// for an index entry.
constexpr size_t kPrefixIndexed = 100;

// The store's rows go with their notice or task in the statement that deletes it, whoever
// deletes it (a host's DeleteNotice as well): one trigger a statement, over the rows it deleted.
struct CascadeTrigger {
    const char* name;  // of the trigger and its function
    int table;         // whose rows go
    const char* parent;
    const char* key;  // the parent's id, a column of both
};
inline constexpr CascadeTrigger kCascadeTriggers[] = {
    {"calendar_of_notice", kCalendarTable, "notices", "notice_id"},
    {"task_calendar_of_task", kTaskCalendarTable, "tasks", "task_id"},
};

std::string qualified(const std::string& schema, std::string_view table);
std::string columnName(const TableDef& def, int column);
// The column folded as the comparisons fold it (ASCII letters only).
std::string lowered(const std::string& column);

// A column as its table's layout gives it: name, type, default and range.
std::string columnSql(const TableDef& def, size_t column);
// A table with every column, each checked to hold what its type takes.
std::string tableSql(const std::string& schema, const TableDef& def);
// The columns a later layout added to the store's tables, for a schema of version `from` that
// has the tables without them (ALTER TABLE with a constant default rewrites no row); dropped
// again (add false) for the tests' earlier layouts.
std::string addedColumnsSql(const std::string& schema, int64_t from, bool add);
// The body of a cascade trigger's function, which the schema's facts also compare.
std::string triggerBody(const std::string& schema, const CascadeTrigger& t);
// The store's tables' indexes and their cascade triggers (the tables themselves are tableSql's).
std::string storeTablesSql(const std::string& schema);
// The indexes of the hosts' tables; the text search index where pg_trgm's schema (quoted) is
// given.
std::string indexesSql(const std::string& schema, const std::string& trgm);

}  // namespace tessik_detail::pg
