/*
 * Passes the output pointer on and returns whatever pointer getUserId gives back.
 */
#include <zandrel/zandrel.h>

#include "core/user_context.h"

uint32_t* GetUserID(uint32_t* out) { return zandrel::getUserId(out); }
