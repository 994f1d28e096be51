// Notice and contact rows written straight through the component, in the column layouts the
// library reads, for the listing, display and state-check tests.
#pragma once

#include <cstdint>
#include <string>

namespace ztest {

struct NoticeRow {
    uint32_t category = 0;
    std::u16string startTime;  // column 14
    std::u16string text8;
    std::u16string text16;
    std::u16string text9;
    std::u16string endTime;     // column 15
    std::u16string pairedText;  // column 20, never searched
    uint32_t value5 = 0;
    uint32_t value4 = 0;
    // What the state checks read (checks_notices.h).
    uint32_t state = 0;
    std::u16string summary{};  // no summary while empty
    uint32_t summaryState = 0;
    std::u16string sendMark{};
};

// Returns the new notice id (0 on failure).
uint32_t addNoticeRow(const NoticeRow& row);

struct ContactRow {
    uint32_t noticeId = 0;
    uint32_t ownerId = 0;
    uint32_t role = 0;
    std::u16string userName;
    std::u16string text7;
    uint32_t value1 = 0;
};

// Returns the new contact row id (0 on failure).
uint32_t addContactRow(const ContactRow& row);

}  // namespace ztest
