/*
 * Passes maintenance calls on to the storage behind a bank, answering misuse for a null one.
 */
#include <tessik/maintenance.h>

#include "bank.h"

namespace VORLAN_PC_DATABASE::maintenance {

using tessik_detail::Access;

// A null bank leaves problems untouched, so an empty list means a sound file only together with
// result 0.
int integrityCheck(CDatabank* bank, std::vector<std::string>& problems) {
    return bank ? Access::bank(bank).storage().integrityCheck(problems) : code(Result::misuse);
}

int backup(CDatabank* bank, const std::string& path) {
    return bank ? Access::bank(bank).storage().backupTo(path) : code(Result::misuse);
}

int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld, std::vector<std::string>& problems) {
    if (!bank) return code(Result::misuse);
    // The file's content is replaced through this connection: what it kept decoded goes.
    Access::bank(bank).notices().drop();
    // Runs after the drop, so the decoded notices are gone even when the restore fails.
    return Access::bank(bank).storage().restoreFrom(copy, keepOld, problems);
}

std::vector<std::pair<std::string, std::string>> engineVersions() {
    return {{"SQLite", tessik_detail::sqliteVersion()}, {"PostgreSQL client", tessik_detail::postgresClientVersion()}};
}

}  // namespace VORLAN_PC_DATABASE::maintenance
