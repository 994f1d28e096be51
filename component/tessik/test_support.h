// Test support carried by the component: counts that a test may read, idle otherwise.
#pragma once

#include <tessik/tessik.h>

#include <string>
#include <vector>

namespace tessik_detail::test {

// Statements compiled by the data bank's storage since it was opened.
TESSIK_API long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank);
// Compiled statements its engine holds for it now (prepared statements of the session on a server).
TESSIK_API long long statementsHeld(VORLAN_PC_DATABASE::CDatabank* bank);

// Statements the data bank sent its engine for table calls since it was opened: selects
// (reading ahead included), inserts, updates and erases.
TESSIK_API long long engineQueries(VORLAN_PC_DATABASE::CDatabank* bank);

// Whether gets inside a read transaction may be answered from rows read ahead (on by default).
TESSIK_API void useReadAhead(VORLAN_PC_DATABASE::CDatabank* bank, bool on);

// Whether comparisons 7 and 8 may use the search indexes of the open file (on after open).
TESSIK_API void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on);

// Appends the text of every statement the open file's engine starts to *sink, until called
// again with null: for benchmarks that run the same statements directly.
TESSIK_API void recordStatements(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>* sink);

// Rewrites the open file, rows kept, in the layout of the schema's first version, as older
// releases left it; the next open migrates it.
TESSIK_API int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank);

// Caps the open file at that many pages (0 lifts the cap), so that writes fail as on a full disk.
TESSIK_API int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages);

}  // namespace tessik_detail::test

namespace tessik_detail::test {

// Round trips to the server since the data bank's storage was made; -1 on the file engine.
TESSIK_API long long roundTrips(VORLAN_PC_DATABASE::CDatabank* bank);

// An empty database `name` made on the server that url names, as a connection string that
// names it; empty on failure. And its removal, whoever is still connected to it.
TESSIK_API std::string createServerDatabase(const std::string& url, const std::string& name);
TESSIK_API int dropServerDatabase(const std::string& url, const std::string& name);

}  // namespace tessik_detail::test
