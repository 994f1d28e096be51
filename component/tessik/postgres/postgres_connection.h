// The server engine's connection and what the server says on it: the time limits a connection
// gets, the url's own settings, and the component's result and words for the server's answers.
// Pure functions over libpq's types, without a connection of their own.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessik_detail::pg {

// The time limits a connection gets where its url and the environment set none (tessik.h):
// keyword and value pairs for PQconnectdbParams, those of a failover cluster's url (several
// hosts) shorter, and only the host that takes writes.
void addConnectionDefaults(bool severalHosts, std::vector<const char*>& keywords, std::vector<const char*>& values);
// Whether the url names more than one host, as the url of a failover cluster does.
bool namesSeveralHosts(const std::string& url);
// The url without the engine's own setting tessik_pool=session|transaction, which libpq does
// not know; *transaction: it names a pooler in transaction mode.
std::string withoutPoolMode(const std::string& url, bool* transaction);

// The component's result for a server's error, by its SQLSTATE.
int resultOfState(std::string_view state);
// The one place where the server's outcomes become the component's results: a lost connection
// is an I/O error, and a server's error is named by its SQLSTATE.
int resultCode(PGconn* conn, const PGresult* r);
// A failed statement's error in the server's words, for a host to show ("" where libpq, not the
// server, spoke).
std::string serverWords(const PGresult* r);
// Why a connection or the open on it failed, in words, from libpq's or the server's message.
std::string failureInWords(const char* message);

}  // namespace tessik_detail::pg
