/*
 * Adds single notice, task and contact rows by pairing each argument with its column and passing
 * the list to addRow, instantiated for that table's column enum. Columns not listed get no value
 * here, and addRow's result goes back to the caller unchanged.
 */
#include "support/checks_notices.h"

#include "support/rows.h"

namespace ztest {

uint32_t addNoticeRow(const RawNotice& n) {
    using N = NoticeColumn;
    return addRow<N>({{N::state, n.state},
                      {N::endTime, n.endTime},
                      {N::summaryContent, n.summary},
                      {N::summaryState, n.summaryState},
                      {N::sendMark, n.sendMark}});
}

uint32_t addTaskRow(uint32_t noticeId, uint32_t state, uint8_t byte10) {
    using T = TaskColumn;
    return addRow<T>({{T::noticeId, noticeId}, {T::state, state}, {T::byte10, byte10}});
}

uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, const std::u16string& userName) {
    using C = ContactColumn;
    return addRow<C>({{C::noticeId, noticeId}, {C::ownerId, ownerId}, {C::role, role}, {C::userName, userName}});
}

}  // namespace ztest
