// Maintenance of a user's file, for the programs that look after it (checks, copies, versions).
// These calls sit beside the tables' contract of <tessik/tessik.h>: a host that only reads and
// writes meetings does not need them.
#pragma once

#include <tessik/tessik.h>

#include <string>
#include <utility>
#include <vector>

namespace VORLAN_PC_DATABASE::maintenance {

// The storage engine's check of the whole open file: 0 with problems empty when it is sound,
// 0 with the problems found (in the engine's words, each led by the table it is in where the
// engine can tell; a file so damaged that the check stops gives what it found and why it
// stopped), non-zero when the check could not run (file not open, I/O error).
TESSIK_API int integrityCheck(CDatabank* bank, std::vector<std::string>& problems);

// Begins a transaction of the bank that holds the write lock from its start, before anything is
// read: other writers wait until it ends, so what it reads stays true until it commits. For a
// step that must find rows and change them from one view (doctor's repair). It ends as any
// transaction does, with the bank's commit() or rollback(). 0 on success; a lock another
// program keeps longer than the engine waits is a non-zero result and no transaction.
TESSIK_API int beginWriting(CDatabank* bank);

// Writes a copy of the open file to a new file at path, with mode 0600, consistent as of one
// moment even while other processes write. An existing path (a link included) is refused and
// left alone; on failure nothing is left at path. 0 on success.
TESSIK_API int backup(CDatabank* bank, const std::string& path);

// Replaces the content of the open file by the copy at `copy`, once the copy is whole (its size
// is what its header gives), has passed the engine's integrity check and carries this schema
// (problems then says why it did not, and nothing is changed). It holds the write lock from
// before it writes the current content to a new file at keepOld, as backup() does, until the
// copy's content is in: a write of another program lands before (and is in keepOld) or after.
// 0 on success.
TESSIK_API int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld,
                       std::vector<std::string>& problems);

// The storage engines the component carries, each as its name and the version of the engine's
// library in use (for example {"SQLite", "3.46.1"}).
TESSIK_API std::vector<std::pair<std::string, std::string>> engineVersions();

}  // namespace VORLAN_PC_DATABASE::maintenance
