// The file engine's schema as SQL text: the tables, the indexes of each layout version, and the
// migration from the first version.
#pragma once

#include <string>

namespace tessik_detail::sqlite {

inline constexpr int kSchemaVersion = 2;

// The tables and indexes of a new file, its version set.
std::string createSchemaSql();
// From version 1: the new indexes over the rows already there.
std::string migrateSql();
// Back to the first layout, data kept: for tests of the migration.
std::string version1Sql();

}  // namespace tessik_detail::sqlite
