#include "core/module_state.h"

namespace zandrel {

ModuleState& moduleState() {
    static ModuleState state;
    return state;
}

std::u16string_view currentUserName() { return std::u16string_view(moduleState().userName); }

VORLAN_PC_DATABASE::CDatabank* openDataBank() {
    ModuleState& s = moduleState();
    return s.dataBankOpen ? s.dataBank : nullptr;
}

}  // namespace zandrel
