// The current user and the open data bank.
#pragma once

#include <cstdint>

namespace zandrel {

int setUserId(uint32_t userId, const char16_t* name);
uint32_t* getUserId(uint32_t* out);
int openDb();
int closeDb();

}  // namespace zandrel
