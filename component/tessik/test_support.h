// Test support carried by the component: counts that a test may read, idle otherwise.
#pragma once

#include <tessik/tessik.h>

namespace tessik_detail::test {

// Statements compiled by the data bank's storage since it was opened.
TESSIK_API long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank);

}  // namespace tessik_detail::test
