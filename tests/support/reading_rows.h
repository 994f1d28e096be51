// Fixtures for the readers' tests: rows added and dumped straight through the component, so
// that what a reader returns and what a writer left behind are checked against the file itself.
#pragma once

#include <tessik/tessik.h>
#include <zandrel/records.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/rows.h"

namespace ztest {

// Contact rows as "notice|owner|role|value1|userName|text7"; accessory rows as
// "notice|owner|kind|text5|value6|text7|value8".
std::vector<std::string> contactRows();
std::vector<std::string> accessoryRows();

// Rows added through the component (addRow of rows.h); each returns the generated id.
uint32_t addNoticeRow(const std::u16string& text8 = u"", const std::u16string& summary = u"");
uint32_t addTaskRow(uint32_t noticeId, const std::u16string& text1 = u"");
uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, uint32_t value1,
                       const std::u16string& userName, const std::u16string& text7 = u"");
uint32_t addAccessoryRow(uint32_t noticeId, uint32_t ownerId, uint32_t kind, const std::u16string& text5,
                         uint32_t value6);

stContact contact(uint32_t value1, const std::u16string& userName);
stAccessory accessory(const std::u16string& text5, const std::u16string& text7, uint32_t value6);

// Fresh counters and no armed fault but this one: the nth call of that kind on that table fails
// (a MoveNext with the engine's error 11, a damaged page).
void failOnce(VORLAN_PC_DATABASE::fault::Call call, int table, int nth);

}  // namespace ztest
