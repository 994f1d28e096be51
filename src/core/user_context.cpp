/*
 * Keeps the current user and that user's data bank in the shared module state. setUserId has to
 * come before openDb, which picks the database by the stored id; closeDb then works on the object
 * openDb left there. The open flag turns true only when open() returns 0.
 */
#include "core/user_context.h"

#include <algorithm>
#include <string_view>

#include "core/log.h"
#include "core/module_state.h"
#include "core/narrow_text_loops.h"

namespace zandrel {

int setUserId(uint32_t userId, const char16_t* name) {
    ModuleState& s = moduleState();
    s.logSwitch = 1;
    s.userId = userId;
    std::fill(std::begin(s.userName), std::end(s.userName), u'\0');
    // Refuse rather than cut: a cut name could match another person's contacts.
    s.userNameRefused = !name || std::u16string_view(name).size() >= static_cast<size_t>(kUserNameCapacity);
    if (s.userNameRefused) return 1;
    std::u16string_view text(name);
    // The copy writes no terminator: the zero fill above supplies it and clears the tail of a
    // longer earlier name.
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
    // Cleared before the null check, so a missing database cannot leave the flag of an earlier one
    // set.
    s.dataBankOpen = false;
    if (!s.dataBank) return 1;
    int rc = s.dataBank->open();
    s.dataBankOpen = rc == 0;
    // The host's writes would land where nobody reads any more: refused, and said where to look.
    if (rc == VORLAN_PC_DATABASE::code(VORLAN_PC_DATABASE::Result::moved)) {
        std::string why = s.dataBank->refusal() + " (user " + std::to_string(s.userId) + ")";
        std::u16string line(why.size() + narrow_loops::kWideSlack, u'\0');
        line.resize(narrow_loops::wideFromUtf8<narrow_loops::kLanes>(why, line.data()));
        WriteLog(u"OpenDB refused: " + line);
    }
    return rc;
}

int closeDb() {
    ModuleState& s = moduleState();
    if (!s.dataBank) return 1;
    s.dataBankOpen = false;
    return s.dataBank->close();
}

}  // namespace zandrel
