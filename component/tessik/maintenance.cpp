#include "maintenance.h"

#include "bank.h"

namespace tessik_detail::maintenance {

int integrityCheck(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>& problems) {
    return Access::bank(bank).storage().integrityCheck(problems);
}

int limitPages(VORLAN_PC_DATABASE::CDatabank* bank, long long pages) {
    return Access::bank(bank).storage().limitPages(pages);
}

}  // namespace tessik_detail::maintenance
