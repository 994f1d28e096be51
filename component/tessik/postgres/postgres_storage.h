// The PostgreSQL engine, which registers itself with the engine factory: user `userId`'s data
// bank as the schema tessik_user_<userId> of the database that a libpq URL or connection
// string names.
#pragma once

#include "core/engines.h"
