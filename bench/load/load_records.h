// Records the programs against a server make by the hundred: contacts, tasks, texts.
#pragma once

#include <zandrel/zandrel.h>

#include <cstdint>
#include <string>

namespace zload {

inline std::u16string text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline stContact contact(uint32_t n) {
    stContact c;
    c.extraValue1 = n;
    c.userName = text("person " + std::to_string(n));
    return c;
}

inline stTask task(uint32_t n) {
    stTask t;
    t.text1 = text("follow-up " + std::to_string(n));
    for (uint32_t i = 0; i < 2; ++i) {
        t.role7Contacts.push_back(contact(n + i));
        t.role8Contacts.push_back(contact(n + 10 + i));
    }
    t.accessories.push_back({text("file.txt"), text("/shared/file.txt"), n});
    return t;
}

// A notice with the given title, contactsPerRole contacts in each of roles 0 to 4 and that many
// accessories.
inline stNotice notice(const std::u16string& title, uint32_t n, uint32_t contactsPerRole, uint32_t accessories) {
    stNotice s;
    s.text8 = title;
    s.text16 = text("the agenda of the meeting, with some length to it, number " + std::to_string(n));
    s.startTime = text("2026-12-22 10:00");
    s.endTime = text("2026-12-22 11:00");
    for (auto& role : s.roleContacts)
        for (uint32_t i = 0; i < contactsPerRole; ++i) role.push_back(contact(n * 10 + i));
    for (uint32_t i = 0; i < accessories; ++i) s.accessories.push_back({text("a.doc"), text("/shared/a.doc"), i});
    return s;
}

}  // namespace zload
