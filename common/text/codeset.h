// The narrow codeset: the one the process's locale environment names (LC_ALL, LC_CTYPE, LANG),
// whatever locale the process itself has set, as a host in the "C" locale still expects its
// server texts in its users' codeset. Shared by the library and the tool. Header only.
#pragma once

#include <langinfo.h>
#include <locale.h>

#include <string>
#include <string_view>

namespace unicode {

// The name iconv knows the codeset by ("UTF-8", "GB18030", "ANSI_X3.4-1968", ...). Reads the
// environment at each call.
inline std::string environmentCodeset() {
    constexpr const char* kAscii = "ANSI_X3.4-1968";
    locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!environment) return kAscii;
    const char* name = nl_langinfo_l(CODESET, environment);
    std::string codeset = name && *name ? name : kAscii;
    freelocale(environment);
    return codeset;
}

inline bool isUtf8Codeset(std::string_view codeset) {
    std::string upper;
    for (char ch : codeset) upper += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return upper == "UTF-8" || upper == "UTF8";
}

}  // namespace unicode
