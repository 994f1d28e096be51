#include <tessik/maintenance.h>

#include "bank.h"

namespace VORLAN_PC_DATABASE::maintenance {

using tessik_detail::Access;

int integrityCheck(CDatabank* bank, std::vector<std::string>& problems) {
    return bank ? Access::bank(bank).storage().integrityCheck(problems) : code(Result::misuse);
}

int beginWriting(CDatabank* bank) {
    if (!bank) return code(Result::misuse);
    tessik_detail::Bank& inside = Access::bank(bank);
    if (int begun = inside.begin(); begun != 0) return begun;
    // The engine's transaction starts now, as it would for a first statement that writes.
    if (int started = inside.prepareStatement(true); started != 0) {
        inside.rollback();
        return started;
    }
    return code(Result::ok);
}

int backup(CDatabank* bank, const std::string& path) {
    return bank ? Access::bank(bank).storage().backupTo(path) : code(Result::misuse);
}

int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld, std::vector<std::string>& problems) {
    return bank ? Access::bank(bank).storage().restoreFrom(copy, keepOld, problems) : code(Result::misuse);
}

std::vector<std::pair<std::string, std::string>> engineVersions() {
    return {{"SQLite", tessik_detail::sqliteVersion()}, {"PostgreSQL client", tessik_detail::postgresClientVersion()}};
}

}  // namespace VORLAN_PC_DATABASE::maintenance
