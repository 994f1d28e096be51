#include "postgres/postgres_connection.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <tessik/tessik.h>

namespace tessik_detail::pg {
namespace {

using VORLAN_PC_DATABASE::code;
using VORLAN_PC_DATABASE::Result;

// The time limits a connection gets unless its url or the environment sets them (tessik.h).
constexpr const char* kConnectionDefaults[][3] = {
    {"connect_timeout", "PGCONNECT_TIMEOUT", "10"},
    {"keepalives", nullptr, "1"},
    {"keepalives_idle", nullptr, "10"},
    {"keepalives_interval", nullptr, "5"},
    {"keepalives_count", nullptr, "3"},
    {"tcp_user_timeout", nullptr, "30000"},
};
// Those of a url that names several hosts, a failover cluster: a host that stopped answering
// is given up within seconds, so that the writes go on on the one promoted.
constexpr const char* kFailoverDefaults[][3] = {
    {"connect_timeout", "PGCONNECT_TIMEOUT", "3"},
    {"keepalives", nullptr, "1"},
    {"keepalives_idle", nullptr, "2"},
    {"keepalives_interval", nullptr, "1"},
    {"keepalives_count", nullptr, "2"},
    {"tcp_user_timeout", nullptr, "4000"},
    // Only the host that takes writes, on each new connection too: never a standby.
    {"target_session_attrs", "PGTARGETSESSIONATTRS", "read-write"},
};
}  // namespace

void addConnectionDefaults(bool severalHosts, std::vector<const char*>& keywords, std::vector<const char*>& values) {
    auto add = [&](const auto& table) {
        for (const auto& d : table) {
            if (d[1] && std::getenv(d[1])) continue;
            keywords.push_back(d[0]);
            values.push_back(d[2]);
        }
    };
    if (severalHosts)
        add(kFailoverDefaults);
    else
        add(kConnectionDefaults);
}

// Whether the url names more than one host, as the url of a failover cluster does.
bool namesSeveralHosts(const std::string& url) {
    bool several = false;
    if (PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (o->val && (std::strcmp(o->keyword, "host") == 0 || std::strcmp(o->keyword, "hostaddr") == 0))
                several |= std::strchr(o->val, ',') != nullptr;
        PQconninfoFree(options);
    }
    return several;
}

// The component's result for a server's error, by its SQLSTATE.
int resultOfState(std::string_view state) {
    // Conditions that a class does not name well enough, then whole classes (the first two
    // characters).
    static constexpr std::pair<std::string_view, Result> kConditions[] = {
        {"0A000", Result::notOffered},       // feature_not_supported
        {"22001", Result::tooBig},           // string_data_right_truncation
        {"25006", Result::readOnly},         // read_only_sql_transaction: a standby, or read-only set
        {"25P02", Result::transactionLost},  // in_failed_sql_transaction
        {"3F000", Result::foreignSchema},    // invalid_schema_name: the schema is gone
        {"40002", Result::constraint},       // transaction_integrity_constraint_violation
        {"40003", Result::ioError},          // statement_completion_unknown
        {"42501", Result::denied},           // insufficient_privilege
        {"42P01", Result::foreignSchema},    // undefined_table
        {"42703", Result::foreignSchema},    // undefined_column
        {"53200", Result::noMemory},         // out_of_memory
        {"53300", Result::busy},             // too_many_connections
        {"55006", Result::busy},             // object_in_use
        {"55P03", Result::busy},             // lock_not_available: lock_timeout
        {"57014", Result::interrupted},      // query_canceled: statement_timeout
        {"XX001", Result::damaged},          // data_corrupted
        {"XX002", Result::damaged},          // index_corrupted
    };
    static constexpr std::pair<std::string_view, Result> kClasses[] = {
        {"08", Result::ioError},        // connection exception
        {"0A", Result::notOffered},     // feature not supported
        {"0L", Result::denied},         // invalid grantor
        {"0P", Result::denied},         // a role the server does not know or take
        {"22", Result::mismatch},       // data exception: a value the column does not take
        {"23", Result::constraint},     // integrity constraint violation
        {"28", Result::authorization},  // the login itself was refused
        {"40", Result::busy},           // transaction rollback: serialization failure, deadlock
        {"53", Result::full},           // insufficient resources: disk full and the like
        {"54", Result::tooBig},         // program limit exceeded
        {"57", Result::ioError},        // operator intervention: shutdown, the database dropped
        {"58", Result::ioError},        // system error: I/O
    };
    for (const auto& [condition, result] : kConditions)
        if (state == condition) return code(result);
    for (const auto& [prefix, result] : kClasses)
        if (state.starts_with(prefix)) return code(result);
    // Syntax errors and other statements the server does not take (class 42 but the above),
    // internal errors and the rest: the engine failed.
    return code(Result::failed);
}

// The one place where the server's outcomes become the component's results: a lost connection
// is an I/O error, and a server's error is named by its SQLSTATE.
int resultCode(PGconn* conn, const PGresult* r) {
    if (r) {
        ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return code(Result::ok);
    }
    if (!conn || PQstatus(conn) != CONNECTION_OK || !r) return code(Result::ioError);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state ? resultOfState(state) : code(Result::ioError);
}

// A failed statement's error in the server's words, for a host to show: its primary message
// alone (the detail and the context may quote the row), and its SQLSTATE. A data exception's
// message quotes the value the server did not take after its colon: that part is left out.
std::string serverWords(const PGresult* r) {
    // What libpq says of a connection it lost has no SQLSTATE: not the server's words.
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!primary || !*primary || !state || !*state) return {};
    std::string words = primary;
    if (std::string_view(state).starts_with("22"))
        if (size_t colon = words.find(": "); colon != std::string::npos) words.resize(colon);
    for (char& c : words)
        if (c == '\n' || c == '\t') c = ' ';
    words += std::string(" (SQLSTATE ") + state + ")";
    return words;
}

// Why a connection or the open on it failed, for the open's refusal: what that means, then the
// server's (or a pooler's in front of it) own words, its FATAL or ERROR line, or libpq's.
std::string failureInWords(const char* message) {
    std::string all = message ? message : "";
    std::string said;
    for (const char* level : {"FATAL:", "ERROR:"})
        if (size_t at = all.find(level); at != std::string::npos) {
            said = all.substr(at + std::strlen(level), all.find('\n', at) - at - std::strlen(level));
            break;
        }
    const bool server = !said.empty();
    if (!server) said = all;
    for (char& c : said)
        if (c == '\n' || c == '\t') c = ' ';
    said.erase(0, said.find_first_not_of(' '));
    while (!said.empty() && said.back() == ' ') said.pop_back();
    if (said.empty()) return {};
    auto has = [&](const char* words) { return said.find(words) != std::string::npos; };
    std::string meaning;
    if (has("too many clients") || has("connection slots are reserved") || has("too many connections"))
        meaning = "the server has no free connection (too many clients)";
    else if (has("max_client_conn") || has("no more connections allowed"))
        meaning = "the connection pooler takes no more clients";
    else if (has("query_wait_timeout"))
        meaning = "the connection pooler had no free server connection in time";
    else if (has("pgbouncer") || has("server_login_retry"))
        meaning = "the connection pooler could not connect to the server";
    else if (!server)
        meaning = "the server could not be reached, or refused the connection";
    return (meaning.empty() ? std::string("the server said \"") : meaning + ": \"") + said + "\"";
}

// The url without the engine's own setting tessik_pool=session|transaction, which libpq does
// not know: a keyword=value word of its own, or a parameter of a URI. `transaction`: the url
// names a pooler in transaction mode, whose server connections serve another client between
// transactions.
std::string withoutPoolMode(const std::string& url, bool* transaction) {
    static constexpr std::string_view kKey = "tessik_pool=";
    std::string out = url;
    bool pooled = false;
    const bool uri = url.starts_with("postgresql://") || url.starts_with("postgres://");
    for (size_t at = 0; (at = out.find(kKey, at)) != std::string::npos;) {
        const bool starts = uri ? at > 0 && (out[at - 1] == '?' || out[at - 1] == '&') : at == 0 || out[at - 1] == ' ';
        size_t end = out.find(uri ? '&' : ' ', at);
        if (end == std::string::npos) end = out.size();
        const std::string value = out.substr(at + kKey.size(), end - at - kKey.size());
        if (!starts || (value != "session" && value != "transaction")) {
            at += kKey.size();
            continue;
        }
        pooled = value == "transaction";
        // The word and one separator go: the one after it, else the one before.
        size_t from = at, to = end;
        if (to < out.size())
            ++to;
        else if (from > 0 && (out[from - 1] == ' ' || out[from - 1] == '&' || (uri && out[from - 1] == '?')))
            --from;
        out.erase(from, to - from);
        at = from;
    }
    if (transaction) *transaction = pooled;
    return out;
}

}  // namespace tessik_detail::pg
