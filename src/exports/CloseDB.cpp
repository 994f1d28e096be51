/*
 * Takes no arguments and returns the int from closeDb to the caller unchanged.
 */
#include <zandrel/zandrel.h>

#include "core/user_context.h"

int CloseDB() { return zandrel::closeDb(); }
