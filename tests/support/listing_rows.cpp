/*
 * Turns the two row structs into column and value pairs for addRow and passes its result back
 * unchanged.
 */
#include "support/listing_rows.h"

#include "support/rows.h"

namespace ztest {

uint32_t addNoticeRow(const NoticeRow& row) {
    using N = NoticeColumn;
    // Fields a test leaves alone are written too, as 0 or empty text, rather than left out of the
    // row.
    return addRow<N>({{N::category, row.category},
                      {N::value4, row.value4},
                      {N::value5, row.value5},
                      {N::text8, row.text8},
                      {N::text9, row.text9},
                      {N::startTime, row.startTime},
                      {N::endTime, row.endTime},
                      {N::text16, row.text16},
                      {N::pairedText, row.pairedText},
                      {N::state, row.state},
                      {N::summaryContent, row.summary},
                      {N::summaryState, row.summaryState},
                      {N::sendMark, row.sendMark}});
}

uint32_t addContactRow(const ContactRow& row) {
    using C = ContactColumn;
    // The ids are stored as given: nothing here checks that noticeId names an existing notice, so
    // a test can also write a contact without one.
    return addRow<C>({{C::value1, row.value1},
                      {C::noticeId, row.noticeId},
                      {C::ownerId, row.ownerId},
                      {C::role, row.role},
                      {C::userName, row.userName},
                      {C::text7, row.text7}});
}

}  // namespace ztest
