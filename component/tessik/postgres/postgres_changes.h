// How a connection of the PostgreSQL engine hears of the commits of the engine's other
// connections to the same data bank without asking the server: every connection listens on the
// bank's channel, and every writing transaction notifies it once it committed. What has come is
// read off the socket without waiting.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tessik_detail::pg {

// The statement that makes the session listen on the bank of that schema (not on a standby).
std::string listenSql(std::string_view schemaName);
// What a writing transaction's commit is followed by, in the same request: the others told, in a
// transaction of its own that waits for no disk and no standby (the server lets one notifier
// commit at a time) and never fails (a full notification queue only leaves them unheard).
std::string notifyAfterCommitSql(std::string_view schemaName);

// The notifications that have come on the connection, read without waiting and released: how
// many there were.
uint64_t takeNotifications(PGconn* conn);

}  // namespace tessik_detail::pg
