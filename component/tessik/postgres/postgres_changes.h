// How a connection of the PostgreSQL engine hears of the commits of the engine's other
// connections to the same data bank without asking the server: every connection listens on the
// bank's channel, and every writing transaction notifies it, which the server delivers at its
// commit. What has come is read off the socket without waiting.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tessik_detail::pg {

// The statement that makes the session listen on the bank of that schema (not on a standby), and
// the one a writing transaction sends (inside it) to tell the others; notifyExpression is the
// same as an expression, for a statement that may hold only one.
std::string listenSql(std::string_view schemaName);
std::string notifySql(std::string_view schemaName);
std::string notifyExpression(std::string_view schemaName);

// The notifications that have come on the connection, read without waiting and released: how
// many there were.
uint64_t takeNotifications(PGconn* conn);

}  // namespace tessik_detail::pg
