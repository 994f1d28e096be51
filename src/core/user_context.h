// The current user and the open data bank.
#pragma once

#include <cstdint>

namespace zandrel {

// 0 when the name was stored; 1 for a null name or one of 30 or more characters, which leaves
// the name empty and matching no contact until a name is stored.
int setUserId(uint32_t userId, const char16_t* name);
uint32_t* getUserId(uint32_t* out);
int openDb();
int closeDb();

}  // namespace zandrel
