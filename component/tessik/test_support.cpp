#include "test_support.h"

#include "bank.h"

namespace tessik_detail::test {

long long statementsCompiled(VORLAN_PC_DATABASE::CDatabank* bank) {
    return Access::bank(bank).storage().statementsCompiled();
}

}  // namespace tessik_detail::test
