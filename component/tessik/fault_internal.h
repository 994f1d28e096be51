// The component's side of the fault hooks: every hookable call reports itself here.
#pragma once

#include <tessik/tessik.h>

namespace tessik_detail {

// Counts the call; true when an armed fault fires on it, with the result to give in *result.
bool faultFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result);

}  // namespace tessik_detail
