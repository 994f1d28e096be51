#include "postgres/postgres_changes.h"

#include "postgres/postgres_text.h"

namespace tessik_detail::pg {
namespace {

// The channel is named after the schema, so that a notice of one user's bank never reaches the
// readers of another's; as a literal, its quotes doubled.
std::string channelLiteral(std::string_view schemaName) {
    std::string out = "'";
    for (char c : schemaName) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string listenSql(std::string_view schemaName) {
    // A standby takes no LISTEN: a session set up there hears nothing (and so never trusts what
    // it read ahead).
    std::string sql = "DO $$BEGIN IF NOT pg_is_in_recovery() THEN LISTEN ";
    appendIdentifier(sql, schemaName);
    return sql + "; END IF; END$$";
}

std::string notifyAfterCommitSql(std::string_view schemaName) {
    return "DO $$BEGIN PERFORM pg_catalog.set_config('synchronous_commit','off',true);PERFORM pg_catalog.pg_notify(" +
           channelLiteral(schemaName) + ",'');EXCEPTION WHEN OTHERS THEN NULL;END$$";
}

uint64_t takeNotifications(PGconn* conn) {
    if (!conn || PQstatus(conn) != CONNECTION_OK) return 0;
    // Takes in what the socket holds; never waits (the connection is non-blocking).
    PQconsumeInput(conn);
    uint64_t count = 0;
    while (PGnotify* n = PQnotifies(conn)) {
        ++count;
        PQfreemem(n);
    }
    return count;
}

}  // namespace tessik_detail::pg
