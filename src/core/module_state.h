// The process-wide state every part of the library reads: the current user, the open data
// bank and the log switch.
#pragma once

#include <tessik/tessik.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zandrel {

inline constexpr char16_t kModuleName[] = u"Zandrel";
inline constexpr int kUserNameCapacity = 30;  // characters, terminator included

struct ModuleState {
    uint32_t userId = 0;
    char16_t userName[kUserNameCapacity] = {};
    bool userNameRefused = false;  // the last SetUserID refused its name
    uint8_t logSwitch = 0;
    VORLAN_PC_DATABASE::CDatabank* dataBank = nullptr;
    bool dataBankOpen = false;  // the last OpenDB succeeded and no CloseDB followed
};

ModuleState& moduleState();

// The name given to SetUserID; nullopt after SetUserID refused its name, which no contact
// carries (an empty name would match the contacts without one).
std::optional<std::u16string_view> currentUserName();

// The data bank, or nullptr when none is open.
VORLAN_PC_DATABASE::CDatabank* openDataBank();

}  // namespace zandrel
