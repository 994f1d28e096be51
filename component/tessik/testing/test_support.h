// Test support for the component's tests and benchmarks: counts that a test may read, switches,
// and the server databases a test makes and drops. A static library that only they link; the
// shipped component carries none of it.
#pragma once

#include <tessik/tessik.h>

#include <string>
#include <vector>

namespace tessik_detail::test {

// Statements compiled by the data bank's storage since it was opened.
long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank);
// Compiled statements its engine holds for it now (prepared statements of the session on a server).
long long statementsHeld(VORLAN_PC_DATABASE::CDatabank* bank);

// Statements the data bank sent its engine for table calls since it was opened: selects
// (reading ahead included), inserts, updates and erases.
long long engineQueries(VORLAN_PC_DATABASE::CDatabank* bank);

// Whether gets inside a read transaction may be answered from rows read ahead (on by default).
void useReadAhead(VORLAN_PC_DATABASE::CDatabank* bank, bool on);

// Whether the library's readers may fill their records from a notice decoded whole inside a
// read transaction, or the display from its own two statements (on by default); off, they make
// every component call.
TESSIK_API void useNoticeSnapshots(VORLAN_PC_DATABASE::CDatabank* bank, bool on);
// Whether a decoded notice serves later transactions while the file is unchanged (on by default).
TESSIK_API void keepNoticesAcrossTransactions(VORLAN_PC_DATABASE::CDatabank* bank, bool on);
// How long the display rows a listing read ahead stand while nothing is heard of a writer (a
// second by default); 0: a display never takes them.
void keepListedDisplaysFor(VORLAN_PC_DATABASE::CDatabank* bank, long long milliseconds);

// Whether comparisons 7 and 8 may use the search indexes of the open file (on after open).
void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on);

// Appends the text of every statement the open file's engine starts to *sink, until called
// again with null: for benchmarks that run the same statements directly.
void recordStatements(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>* sink);

// Rewrites the open file, rows kept, in the layout of the schema's first version, as older
// releases left it; the next open migrates it.
int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank);
// The same for the second version, on either engine: the store's table is gone.
int layOutVersion2(VORLAN_PC_DATABASE::CDatabank* bank);
// The same for the third, on either engine: the task calendar without its later columns.
int layOutVersion3(VORLAN_PC_DATABASE::CDatabank* bank);

// Caps the open file at that many pages (0 lifts the cap), so that writes fail as on a full disk.
int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages);

// Calls watch(phase, context) at each step of a bulk write on the open file as it reaches it
// (the phases: FileTestHooks::watchBulk); null stops it. False on an engine without files.
bool watchBulk(VORLAN_PC_DATABASE::CDatabank* bank, void (*watch)(const char* phase, void* context), void* context);

}  // namespace tessik_detail::test

namespace tessik_detail::test {

// Round trips to the server since the data bank's storage was made; -1 on the file engine.
long long roundTrips(VORLAN_PC_DATABASE::CDatabank* bank);

// An empty database `name` made on the server that url names, as a connection string that
// names it; empty on failure. And its removal, whoever is still connected to it.
std::string createServerDatabase(const std::string& url, const std::string& name);
int dropServerDatabase(const std::string& url, const std::string& name);

}  // namespace tessik_detail::test
