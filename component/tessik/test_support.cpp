#include "test_support.h"

#include "bank.h"
#include "postgres_storage.h"

namespace tessik_detail::test {

long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank) {
    return Access::bank(bank).storage().statementsCompiled();
}

long long engineQueries(VORLAN_PC_DATABASE::CDatabank* bank) { return Access::bank(bank).engineQueries(); }

void useReadAhead(VORLAN_PC_DATABASE::CDatabank* bank, bool on) { Access::bank(bank).readAhead().enable(on); }

void useSearchIndexes(VORLAN_PC_DATABASE::CDatabank* bank, bool on) {
    Access::bank(bank).storage().useSearchIndexes(on);
}

void recordStatements(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>* sink) {
    Access::bank(bank).storage().recordStatements(sink);
}

int layOutVersion1(VORLAN_PC_DATABASE::CDatabank* bank) { return Access::bank(bank).storage().layOutVersion1(); }

int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages) {
    return Access::bank(bank).storage().limitPages(pages);
}

}  // namespace tessik_detail::test

namespace tessik_detail::test {

long long roundTrips(VORLAN_PC_DATABASE::CDatabank* bank) { return postgresRoundTrips(Access::bank(bank).storage()); }

std::string createServerDatabase(const std::string& url, const std::string& name) {
    return pg::createDatabase(url, name);
}

int dropServerDatabase(const std::string& url, const std::string& name) { return pg::dropDatabase(url, name); }

}  // namespace tessik_detail::test
