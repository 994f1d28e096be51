/*
 * Adds single rows through addRow and dumps whole tables as text through dumpTable, so a test can
 * set up what a reader is to find and compare what a writer left. The add functions take just the
 * columns their tests vary. failOnce arms one fault for the calls that follow, and the last two
 * functions build records in memory without touching the database.
 */
#include "support/reading_rows.h"

#include "support/rows.h"

namespace ztest {

std::vector<std::string> contactRows() {
    using C = ContactColumn;
    // The order of this list is the order of the fields in a dumped line, which expected strings
    // rely on.
    return dumpTable({C::noticeId, C::ownerId, C::role, C::value1, C::userName, C::text7});
}

std::vector<std::string> accessoryRows() {
    using A = AccessoryColumn;
    return dumpTable({A::noticeId, A::ownerId, A::kind, A::text5, A::value6, A::text7, A::value8});
}

uint32_t addNoticeRow(const std::u16string& text8, const std::u16string& summary) {
    return addRow<NoticeColumn>({{NoticeColumn::text8, text8}, {NoticeColumn::summaryContent, summary}});
}

uint32_t addTaskRow(uint32_t noticeId, const std::u16string& text1) {
    return addRow<TaskColumn>({{TaskColumn::noticeId, noticeId}, {TaskColumn::text1, text1}});
}

uint32_t addContactRow(uint32_t noticeId, uint32_t ownerId, uint32_t role, uint32_t value1,
                       const std::u16string& userName, const std::u16string& text7) {
    using C = ContactColumn;
    return addRow<C>({{C::noticeId, noticeId},
                      {C::ownerId, ownerId},
                      {C::role, role},
                      {C::value1, value1},
                      {C::userName, userName},
                      {C::text7, text7}});
}

uint32_t addAccessoryRow(uint32_t noticeId, uint32_t ownerId, uint32_t kind, const std::u16string& text5,
                         uint32_t value6) {
    using A = AccessoryColumn;
    // text7 and value8 are not set here, though accessoryRows dumps them too.
    return addRow<A>(
        {{A::noticeId, noticeId}, {A::ownerId, ownerId}, {A::kind, kind}, {A::text5, text5}, {A::value6, value6}});
}

void failOnce(VORLAN_PC_DATABASE::fault::Call call, int table, int nth) {
    // The reset comes first, as after arm it would clear the new fault as well. Counting starts
    // afresh here, so nth 1 is the next matching call.
    VORLAN_PC_DATABASE::fault::reset();
    // MoveNext's 1 would stand for a further row: it fails with an error of the engine.
    VORLAN_PC_DATABASE::fault::arm(call, table, nth, call == VORLAN_PC_DATABASE::fault::Call::moveNext ? 11 : 1);
}

stContact contact(uint32_t value1, const std::u16string& userName) {
    stContact c;
    c.value1 = value1;
    c.userName = userName;
    return c;
}

stAccessory accessory(const std::u16string& text5, const std::u16string& text7, uint32_t value6) {
    stAccessory a;
    a.text5 = text5;
    a.text7 = text7;
    a.value6 = value6;
    return a;
}

}  // namespace ztest
