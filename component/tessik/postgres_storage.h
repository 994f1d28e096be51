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

// Round trips to the server since the storage was made; -1 for another engine.
int64_t postgresRoundTrips(Storage& storage);

}  // namespace tessik_detail

namespace tessik_detail::pg {

// For tests: a new database on the server of url, as a connection string naming it (empty on
// failure); and its removal.
std::string createDatabase(const std::string& url, const std::string& name);
int dropDatabase(const std::string& url, const std::string& name);

}  // namespace tessik_detail::pg
