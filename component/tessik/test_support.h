// Test support carried by the component: counts that a test may read, idle otherwise.
#pragma once

#include <tessik/tessik.h>

namespace tessik_detail::test {

// Statements compiled by the data bank's storage since it was opened.
TESSIK_API long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank);

// Whether comparisons 7 and 8 may use the search indexes of the open file (on after open).
TESSIK_API void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on);

// Rewrites the open file, rows kept, in the layout of the schema's first version, as older
// releases left it; the next open migrates it.
TESSIK_API int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank);

}  // namespace tessik_detail::test
