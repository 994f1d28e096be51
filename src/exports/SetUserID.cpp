/*
 * Hands the user id and name on together and returns the int result unchanged.
 */
#include <zandrel/zandrel.h>

#include "core/user_context.h"

int SetUserID(uint32_t userId, const char16_t* name) { return zandrel::setUserId(userId, name); }
