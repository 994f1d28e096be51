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
// 0 with the problems found, non-zero when the check could not run (file not open, I/O error).
TESSIK_API int integrityCheck(CDatabank* bank, std::vector<std::string>& problems);

// Writes a copy of the open file to a new file at path, with mode 0600, consistent as of one
// moment even while other processes write. An existing path (a link included) is refused and
// left alone; on failure nothing is left at path. 0 on success.
TESSIK_API int backup(CDatabank* bank, const std::string& path);

// Replaces the content of the open file by the copy at `copy`, once the copy has passed the
// engine's integrity check and carries this schema (problems then says why it did not, and
// nothing is changed). Before it replaces anything it writes the current content to a new
// file at keepOld, as backup() does. 0 on success.
TESSIK_API int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld,
                       std::vector<std::string>& problems);

// What lets others than the user reach the open data bank, each as a sentence: on a server, a
// connecting role that owns other users' data banks too (one role shared by several people),
// that other roles are members of, or that is a superuser. 0 with none on files.
TESSIK_API int isolationWarnings(CDatabank* bank, std::vector<std::string>& warnings);

// The storage engines the component carries, each as its name and the version of the engine's
// library in use (for example {"SQLite", "3.46.1"}).
TESSIK_API std::vector<std::pair<std::string, std::string>> engineVersions();

}  // namespace VORLAN_PC_DATABASE::maintenance
