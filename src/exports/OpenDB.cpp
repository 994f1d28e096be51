/*
 * Takes no arguments and passes openDb's int result back to the caller.
 */
#include <zandrel/zandrel.h>

#include "core/user_context.h"

int OpenDB() { return zandrel::openDb(); }
