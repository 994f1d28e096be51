// Test support for the server exchange: field-by-field comparison of local and server records,
// naming the fields that differ, and fully populated records to convert.
#pragma once

#include <zandrel/records.h>
#include <zandrel/server_records.h>

#include <string>

// Element equality, for comparing lists.
bool operator==(const stContact& a, const stContact& b);
bool operator==(const stServerContact& a, const stServerContact& b);
bool operator==(const stAccessory& a, const stAccessory& b);
bool operator==(const stServerAccessory& a, const stServerAccessory& b);

namespace ztest {

// The names of the fields in which a and b differ, blank-separated; empty when equal.
std::string differences(const stNoticeInfo& a, const stNoticeInfo& b);
std::string differences(const stSummary& a, const stSummary& b);
std::string differences(const stTask& a, const stTask& b);
std::string differences(const stServerNotice& a, const stServerNotice& b);
std::string differences(const stServerSummary& a, const stServerSummary& b);
std::string differences(const stServerTask& a, const stServerTask& b);
std::string differences(const stServerNoticeEx& a, const stServerNoticeEx& b);
std::string differences(const stServerTaskEx& a, const stServerTaskEx& b);

// Every field set, each to a value of its own, all numbers non-zero; no value of a server
// record equals the one in the same place of a local record. Texts are ASCII unless
// `extra` is given: it is appended to every text (to carry characters of other sets).
// Contacts have userName != text7 and value1 != 0; accessories accessoryId != 0; the notice's
// extraByte1 != extraByte2. Each list of the notice holds `perList` elements.
stNotice fullNotice(const std::u16string& extra = u"", int perList = 2);
stSummary fullSummary(const std::u16string& extra = u"");
stTask fullTask(const std::u16string& extra = u"");
stServerNotice fullServerNotice(const std::string& extra = "");
stServerSummary fullServerSummary(const std::string& extra = "");
stServerTask fullServerTask(const std::string& extra = "");
stServerNoticeEx fullServerNoticeEx(const std::string& extra = "");
stServerTaskEx fullServerTaskEx(const std::string& extra = "");

}  // namespace ztest
