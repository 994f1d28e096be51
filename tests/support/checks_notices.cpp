/*
 * Turns plain arguments into the row types of the shared row helpers and returns the number each
 * helper gives back.
 */
#include "support/checks_notices.h"

#include "support/listing_rows.h"
#include "support/rows.h"

namespace ztest {

uint32_t addNoticeRow(const RawNotice& n) {
    NoticeRow row;
    row.state = n.state;
    row.endTime = n.endTime;
    row.summary = n.summary;
    row.summaryState = n.summaryState;
    row.sendMark = n.sendMark;
    return addNoticeRow(row);
}

uint32_t addTaskRow(uint32_t noticeId, uint32_t state, uint8_t byte10) {
    using T = TaskColumn;
    return addRow<T>({{T::noticeId, noticeId}, {T::state, state}, {T::byte10, byte10}});
}

uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, const std::u16string& userName) {
    // Passing a built ContactRow picks the helper's overload; the four loose arguments would call
    // this function again.
    return addContactRow(ContactRow{noticeId, ownerId, role, userName, u"", 0});
}

}  // namespace ztest
