// The file engine's schema as SQL text: the tables, the indexes of each layout version, and the
// migration from the first version.
#pragma once

#include <cstdint>
#include <string>

namespace tessik_detail::sqlite {

inline constexpr int kSchemaVersion = 3;

// The tables and indexes of a new file, its version set.
std::string createSchemaSql();
// From an earlier version (1 or 2): what it lacks, over the rows already there.
std::string migrateSql(int64_t from);
// Back to the first or second layout, the host's data kept: for tests of the migration.
std::string version1Sql();
std::string version2Sql();

}  // namespace tessik_detail::sqlite
