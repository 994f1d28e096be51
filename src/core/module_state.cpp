/*
 * Keeps one lazily built state, whose flags decide whether the stored name or bank is handed out.
 */
#include "core/module_state.h"

namespace zandrel {

ModuleState& moduleState() {
    static ModuleState state;
    return state;
}

std::optional<std::u16string_view> currentUserName() {
    const ModuleState& s = moduleState();
    if (s.userNameRefused) return std::nullopt;
    // Points into the state's own buffer; nothing is copied.
    return std::u16string_view(s.userName);
}

VORLAN_PC_DATABASE::CDatabank* openDataBank() {
    ModuleState& s = moduleState();
    return s.dataBankOpen ? s.dataBank : nullptr;
}

}  // namespace zandrel
