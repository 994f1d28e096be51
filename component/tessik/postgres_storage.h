// The PostgreSQL engine: user `userId`'s data bank as the schema tessik_user_<userId> of the
// database that the libpq connection string `url` names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage.h"

namespace tessik_detail {

std::unique_ptr<Storage> makePostgresStorage(const std::string& url, uint32_t userId);

// The data bank as messages name it: the server's database and the schema, never a password.
std::string describePostgres(const std::string& url, uint32_t userId);

}  // namespace tessik_detail
