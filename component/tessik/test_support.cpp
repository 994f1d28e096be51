/*
 * Lets tests read counts from an open data bank and change its behaviour. Access::bank leads to
 * the bank's internals; statement and file calls then look for a hook interface on its storage.
 * Without one, counts read 0, switches do nothing and int calls return misuse. The last functions
 * go to the Postgres helpers instead.
 */
#include "test_support.h"

#include "bank.h"
#include "postgres_storage.h"
#include "test_hooks.h"

namespace tessik_detail::test {

namespace {

// The pointer form of dynamic_cast yields null, not an exception, when the engine lacks these
// hooks, so callers must test it.
StatementTestHooks* statementHooks(VORLAN_PC_DATABASE::CDatabank* bank) {
    return dynamic_cast<StatementTestHooks*>(&Access::bank(bank).storage());
}

FileTestHooks* fileHooks(VORLAN_PC_DATABASE::CDatabank* bank) {
    return dynamic_cast<FileTestHooks*>(&Access::bank(bank).storage());
}

}  // namespace

long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank) {
    StatementTestHooks* hooks = statementHooks(bank);
    // A 0 may also mean the engine has no hooks, so it doesn't prove that nothing was compiled.
    return hooks ? hooks->statementsCompiled() : 0;
}

long long statementsHeld(VORLAN_PC_DATABASE::CDatabank* bank) {
    StatementTestHooks* hooks = statementHooks(bank);
    return hooks ? hooks->statementsHeld() : 0;
}

// Counted by the bank itself, so no hook is needed.
long long engineQueries(VORLAN_PC_DATABASE::CDatabank* bank) { return Access::bank(bank).engineQueries(); }

void useReadAhead(VORLAN_PC_DATABASE::CDatabank* bank, bool on) { Access::bank(bank).readAhead().enable(on); }

void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on) {
    if (StatementTestHooks* hooks = statementHooks(bank)) hooks->useSearchIndexes(on);
}

void recordStatements(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>* sink) {
    // Without hooks the sink stays untouched.
    if (StatementTestHooks* hooks = statementHooks(bank)) hooks->recordStatements(sink);
}

// A server keeps no file: no layout of ours ever held version 1, and its disk has no cap of ours.
int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank) {
    FileTestHooks* hooks = fileHooks(bank);
    return hooks ? hooks->layOutVersion1() : code(Result::misuse);
}

int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages) {
    FileTestHooks* hooks = fileHooks(bank);
    return hooks ? hooks->limitPages(pages) : code(Result::misuse);
}

}  // namespace tessik_detail::test

namespace tessik_detail::test {

long long roundTrips(VORLAN_PC_DATABASE::CDatabank* bank) { return postgresRoundTrips(Access::bank(bank).storage()); }

// Needs no open bank, only the server's url.
std::string createServerDatabase(const std::string& url, const std::string& name) {
    return pg::createDatabase(url, name);
}

int dropServerDatabase(const std::string& url, const std::string& name) { return pg::dropDatabase(url, name); }

}  // namespace tessik_detail::test
