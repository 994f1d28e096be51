// The file engine's schema as SQL text: the tables, the indexes of each layout version, and the
// migration from the first version.
#pragma once

#include <cstdint>
#include <string>

namespace tessik_detail::sqlite {

inline constexpr int kSchemaVersion = 4;

// The tables and indexes of a new file, its version set.
std::string createSchemaSql();
// From an earlier version (1 to 3): what it lacks, over the rows already there.
std::string migrateSql(int64_t from);
// Back to the first, second or third layout, the host's data kept: for tests of the migration.
std::string version1Sql();
std::string version2Sql();
std::string version3Sql();

// A large write into a bank that holds little. Its start drops the secondary indexes and the
// search table's add trigger inside the transaction, so that the rows go in alone; its finish,
// in the same transaction, lays them out again over every row (the same text as a new file's),
// and the search fill, ?1 the highest notice id from before the start, gives the search table
// the notices added meanwhile in one statement.
std::string bulkStartSql();
std::string bulkFinishSql();
std::string bulkFillSearchSql();
// Whether the table keeps its indexes and triggers through a bulk write (the store's own tables,
// which an import reads by a column for each notice): reading it by any column needs nothing laid
// out first.
bool indexedThroughBulk(int table);
// The column of the notice a row of the table belongs to, by which a bulk write keeps the rows
// found (the hosts' child tables); -1 for the other tables.
int bulkNoticeColumn(int table);
// The notices a bank holds, and the highest notice id (0 when none).
std::string noticeCountSql();
std::string highestNoticeSql();

}  // namespace tessik_detail::sqlite
