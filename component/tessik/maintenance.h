// Maintenance of a user's file, for support tools: not part of the tables' contract.
#pragma once

#include <tessik/tessik.h>

#include <string>
#include <vector>

namespace tessik_detail::maintenance {

// The storage engine's check of the whole open file. 0 with problems empty when it is sound;
// 0 with the problems found; non-zero when the check could not run (no open file, I/O error).
TESSIK_API int integrityCheck(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>& problems);

// Test support: caps the open file at that many pages (0 lifts the cap), so that writes fail
// as on a full disk.
TESSIK_API int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages);

}  // namespace tessik_detail::maintenance
