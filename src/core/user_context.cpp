/*
 * Keeps the current user's id and name in the shared module state, and opens or closes the data
 * bank picked by that id, so setUserId must come before openDb.
 */
#include "core/user_context.h"

#include <algorithm>
#include <string_view>

#include "core/module_state.h"

namespace zandrel {

int setUserId(uint32_t userId, const char16_t* name) {
    ModuleState& s = moduleState();
    s.logSwitch = 1;
    s.userId = userId;
    // Zeroing the whole array ends a shorter name and leaves nothing of an earlier one when the
    // new name is refused.
    std::fill(std::begin(s.userName), std::end(s.userName), u'\0');
    // Refuse rather than cut: a cut name could match another person's contacts.
    s.userNameRefused = !name || std::u16string_view(name).size() >= static_cast<size_t>(kUserNameCapacity);
    if (s.userNameRefused) return 1;
    std::u16string_view text(name);
    std::copy(text.begin(), text.end(), s.userName);
    return 0;
}

uint32_t* getUserId(uint32_t* out) {
    if (out) *out = moduleState().userId;
    return out;
}

int openDb() {
    ModuleState& s = moduleState();
    s.dataBank = CMeetingDatabase::getObject(s.userId);
    s.dataBankOpen = false;
    if (!s.dataBank) return 1;
    int rc = s.dataBank->open();
    // After a failed open the pointer stays set, so closeDb still calls close.
    s.dataBankOpen = rc == 0;
    return rc;
}

int closeDb() {
    ModuleState& s = moduleState();
    if (!s.dataBank) return 1;
    s.dataBankOpen = false;
    return s.dataBank->close();
}

}  // namespace zandrel
