// Built into a static library that only the tests and benchmarks link: the shipped component
// exports none of this. It reaches a data bank's inside through the component's headers (their
// inline parts, and read_ahead.cpp built in beside it) and its engine through the hooks the
// engine offers, and talks to a server itself for the databases the tests make and drop.
#include "testing/test_support.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "core/bank.h"
#include "postgres/postgres_text.h"
#include "testing/test_hooks.h"

namespace tessik_detail::test {

namespace {

StatementTestHooks* statementHooks(VORLAN_PC_DATABASE::CDatabank* bank) {
    return dynamic_cast<StatementTestHooks*>(&Access::bank(bank).storage());
}

FileTestHooks* fileHooks(VORLAN_PC_DATABASE::CDatabank* bank) {
    return dynamic_cast<FileTestHooks*>(&Access::bank(bank).storage());
}

ServerTestHooks* serverHooks(VORLAN_PC_DATABASE::CDatabank* bank) {
    return dynamic_cast<ServerTestHooks*>(&Access::bank(bank).storage());
}

// The connection string of url with the database replaced.
std::string withDatabase(const std::string& url, const std::string& database) {
    std::string out;
    auto add = [&](const char* keyword, const std::string& value) {
        out += out.empty() ? "" : " ";
        out += keyword;
        out += "='";
        for (char c : value) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += "'";
    };
    if (PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (o->val && std::strcmp(o->keyword, "dbname") != 0) add(o->keyword, o->val);
        PQconninfoFree(options);
    }
    add("dbname", database);
    return out;
}

// One statement on its own connection to the server of url.
int runOnce(const std::string& url, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) return code(Result::cannotOpen);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), &PQclear);
    return PQresultStatus(r.get()) == PGRES_COMMAND_OK ? code(Result::ok) : code(Result::failed);
}

}  // namespace

long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank) {
    StatementTestHooks* hooks = statementHooks(bank);
    return hooks ? hooks->statementsCompiled() : 0;
}

long long statementsHeld(VORLAN_PC_DATABASE::CDatabank* bank) {
    StatementTestHooks* hooks = statementHooks(bank);
    return hooks ? hooks->statementsHeld() : 0;
}

long long engineQueries(VORLAN_PC_DATABASE::CDatabank* bank) { return Access::bank(bank).engineQueries(); }

void useReadAhead(VORLAN_PC_DATABASE::CDatabank* bank, bool on) { Access::bank(bank).readAhead().enable(on); }

void useNoticeSnapshots(VORLAN_PC_DATABASE::CDatabank* bank, bool on) {
    NoticeCache& notices = Access::bank(bank).notices();
    notices.drop();
    notices.enabled = on;
}

void keepNoticesAcrossTransactions(VORLAN_PC_DATABASE::CDatabank* bank, bool on) {
    NoticeCache& notices = Access::bank(bank).notices();
    notices.drop();
    notices.acrossTransactions = on;
}

void keepListedDisplaysFor(VORLAN_PC_DATABASE::CDatabank* bank, long long milliseconds) {
    Access::bank(bank).listedDisplays().keepFor(std::chrono::milliseconds(milliseconds));
}

void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on) {
    if (StatementTestHooks* hooks = statementHooks(bank)) hooks->useSearchIndexes(on);
}

void recordStatements(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>* sink) {
    if (StatementTestHooks* hooks = statementHooks(bank)) hooks->recordStatements(sink);
}

// A server keeps no file: no layout of ours ever held version 1, and its disk has no cap of ours.
int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank) {
    FileTestHooks* hooks = fileHooks(bank);
    return hooks ? hooks->layOutEarlierVersion(1) : code(Result::misuse);
}

int layOutVersion2(VORLAN_PC_DATABASE::CDatabank* bank) {
    if (FileTestHooks* hooks = fileHooks(bank)) return hooks->layOutEarlierVersion(2);
    ServerTestHooks* hooks = serverHooks(bank);
    return hooks ? hooks->layOutEarlierVersion(2) : code(Result::misuse);
}

int layOutVersion3(VORLAN_PC_DATABASE::CDatabank* bank) {
    if (FileTestHooks* hooks = fileHooks(bank)) return hooks->layOutEarlierVersion(3);
    ServerTestHooks* hooks = serverHooks(bank);
    return hooks ? hooks->layOutEarlierVersion(3) : code(Result::misuse);
}

int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages) {
    FileTestHooks* hooks = fileHooks(bank);
    return hooks ? hooks->limitPages(pages) : code(Result::misuse);
}

bool watchBulk(VORLAN_PC_DATABASE::CDatabank* bank, void (*watch)(const char* phase, void* context), void* context) {
    FileTestHooks* hooks = fileHooks(bank);
    if (hooks) hooks->watchBulk(watch, context);
    return hooks != nullptr;
}

}  // namespace tessik_detail::test

namespace tessik_detail::test {

long long roundTrips(VORLAN_PC_DATABASE::CDatabank* bank) {
    auto* hooks = dynamic_cast<ServerTestHooks*>(&Access::bank(bank).storage());
    return hooks ? hooks->roundTrips() : -1;
}

std::string createServerDatabase(const std::string& url, const std::string& name) {
    std::string sql = "CREATE DATABASE ";
    pg::appendIdentifier(sql, name);
    return runOnce(url, sql) == code(Result::ok) ? withDatabase(url, name) : std::string();
}

int dropServerDatabase(const std::string& url, const std::string& name) {
    std::string sql = "DROP DATABASE IF EXISTS ";
    pg::appendIdentifier(sql, name);
    return runOnce(url, sql + " WITH (FORCE)");
}

}  // namespace tessik_detail::test
