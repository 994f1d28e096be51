// The process-wide state every part of the library reads: the current user, the open data
// bank and the log switch.
//
// The rest of the library's process-wide state is owned, one object each, by the part that
// uses it; each is built at its first use and lives until unload unless its comment says more:
//   noticeCache()       notices/notice_loading.cpp   the notice GetNotice hands out
//   displayState()      notices/display_notice.cpp   the display cache and its remembered id
//   taskCache()         minutes/task_reading.cpp     the task GetTaskEx hands out
//   selectionTexts()    fields/selection.cpp         the texts of ConstructSelectCondition
//   tableAccessState()  core/table_access.cpp        filter room and column names (never destroyed)
//   exchangeRecords()   exchange/exchange_records.cpp  the extended conversions' records, from load
//   logFile             core/log.cpp                 the log, open from its first line to process end
// None of it is locked: the host calls the library from one thread at a time (the plain
// exchange conversions, which touch none of it, excepted).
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
