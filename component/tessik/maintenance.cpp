#include "maintenance.h"

#include "bank.h"

namespace tessik_detail::maintenance {

int integrityCheck(VORLAN_PC_DATABASE::CDatabank* bank, std::vector<std::string>& problems) {
    return Access::bank(bank).storage().integrityCheck(problems);
}

}  // namespace tessik_detail::maintenance
