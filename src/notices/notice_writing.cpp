#include "notices/notice_writing.h"

#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/table_access.h"
#include "core/write_plan.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// Roles 0 to 4 are indexes into roleContacts; role 5 has its own list, role5Contacts.
constexpr uint32_t kNoticeRoles = 5;

// The texts, times and words an update rewrites, in the order both writers give them.
void appendEditableColumns(const stNotice& notice, std::vector<db::stFieldData>& fields) {
    using N = NoticeColumn;
    fields.insert(fields.end(), {
                                    field(N::text8, kText, notice.text8.c_str()),
                                    field(N::text9, kText, notice.text9.c_str()),
                                    field(N::text16, kText, notice.text16.c_str()),
                                    field(N::startTime, kText, notice.startTime.c_str()),
                                    field(N::endTime, kText, notice.endTime.c_str()),
                                    field(N::word22, kWord, &notice.word22),
                                    field(N::word30, kWord, &notice.word30),
                                });
}

// The six contact lists (roles 0 to 5) and the accessories (kind 0) of the notice, as steps;
// idsFrom as planContacts.
void planNoticeLists(WritePlan& plan, const stNoticeInfo& notice, const uint32_t& noticeId, int idsFrom) {
    static constexpr uint32_t kRoles[] = {0, 1, 2, 3, 4};
    for (const uint32_t& role : kRoles)
        planContacts(plan, notice.roleContacts[role], noticeId, noticeId, role, idsFrom);
    static constexpr uint32_t kRole5 = kNoticeRole5;
    static constexpr uint32_t kKind = kNoticeAccessory;
    planContacts(plan, notice.role5Contacts, noticeId, noticeId, kRole5, idsFrom);
    planAccessories(plan, notice.accessories, noticeId, noticeId, kKind, idsFrom);
}

}  // namespace

// The id is passed twice, as notice and as owner, which tells the notice's own rows from those of
// its tasks, stored with the task id as owner. The first failure ends the work and leaves the rows
// added so far, so the caller must not commit after a 0.
int AddNoticeLists(const stNoticeInfo& notice, uint32_t noticeId) {
    for (uint32_t role = 0; role < kNoticeRoles; ++role)
        if (!AddContactEx(notice.roleContacts[role], noticeId, noticeId, role)) return 0;
    if (!AddContactEx(notice.role5Contacts, noticeId, noticeId, kNoticeRole5)) return 0;
    return AddAccessoryEx(notice.accessories, noticeId, noticeId, kNoticeAccessory);
}

int addNoticeSteps(stNotice& notice) {
    using N = NoticeColumn;
    const std::u16string stamp = timeStamp(localNow());
    std::vector<db::stFieldData> fields = {
        field(N::category, kNumber, &notice.category),
        field(N::state, kNumber, &notice.state),
        field(N::value4, kNumber, &notice.value4),
        field(N::value5, kNumber, &notice.value5),
    };
    appendEditableColumns(notice, fields);
    fields.insert(fields.end(), {
                                    field(N::sendMark, kText, notice.sendMark.c_str()),
                                    field(N::createdAt, kText, stamp.c_str()),
                                    field(N::changedAt, kText, stamp.c_str()),
                                    field(N::pairedWord, kWord, &notice.pairedText1.word),
                                    field(N::pairedText, kText, notice.pairedText1.firstText.c_str()),
                                });
    // The notice's row and its lists, sent together: the lists take the id the row is given.
    WritePlan plan;
    const uint32_t unknownYet = 0;
    plan.add(kNoticeTable, std::move(fields), u"AddNewNotice add  Abend");
    planNoticeLists(plan, notice, unknownYet, 0);
    plan.run();
    // An add that hands back no id cannot be finished: the row it made is unreachable.
    const auto& row = plan.step(0);
    if (!row.ran || row.rc != 0 || row.sequences.empty()) {
        WriteLog(u"AddNewNotice add  Abend");
        return 0;
    }
    notice.noticeId = row.sequences.front().value;
    if (plan.logFailures() != plan.size()) {
        WriteLog(u"AddNewNotice Abend");
        return 0;
    }
    return 1;
}

int addNewNotice(stNotice* notice) {
    if (!notice) {
        WriteLog(u"AddNewNotice add  Abend");
        return 0;
    }
    // Only a committed add hands back its id: a rolled-back one is given to the next add.
    const uint32_t passedId = notice->noticeId;
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"AddNewNotice Abend");
        return 0;
    }
    if (!addNoticeSteps(*notice)) {
        notice->noticeId = passedId;
        return 0;
    }
    if (!transaction.commit()) {
        // A notice that may be stored keeps its id, by which the caller can look for it.
        if (!transaction.outcomeUnknown()) notice->noticeId = passedId;
        WriteLog(u"AddNewNotice Abend");
        return 0;
    }
    return 1;
}

int updateNoticeSteps(const stNotice& notice, uint32_t noticeId) {
    using N = NoticeColumn;
    const std::u16string stamp = timeStamp(localNow());
    std::vector<db::stFieldData> fields;
    appendEditableColumns(notice, fields);
    fields.insert(fields.end(), {
                                    field(N::pairedWord, kWord, &notice.pairedText1.word),
                                    field(N::pairedText, kText, notice.pairedText1.firstText.c_str()),
                                    field(N::changedAt, kText, stamp.c_str()),
                                });
    Filter filter(kNoticeTable);
    filter.where(N::noticeId, &noticeId, kNumber);
    // The row, the lists erased and written anew, sent together; each step that fails logs
    // what its own call logs (UpdateNotice adds no message of its own after the row).
    WritePlan plan;
    plan.update(kNoticeTable, filter, fields, u"UpdateNotice update Abend");
    for (uint32_t role = 0; role <= kNoticeRole5; ++role) planContactErase(plan, noticeId, noticeId, role);
    planAccessoryErase(plan, noticeId, noticeId, kNoticeAccessory);
    planNoticeLists(plan, notice, noticeId, -1);
    plan.run();
    return plan.logFailures() == plan.size() ? 1 : 0;
}

int updateNotice(const stNotice* notice, uint32_t noticeId) {
    if (!notice) {
        WriteLog(u"UpdateNotice update Abend");
        return 0;
    }
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"UpdateNotice update Abend");
        return 0;
    }
    if (!updateNoticeSteps(*notice, noticeId)) return 0;
    if (!transaction.commit()) {
        WriteLog(u"UpdateNotice update Abend");
        return 0;
    }
    return 1;
}

namespace {

// Erases the rows of the column's table whose column equals noticeId; its failure is logged.
template <TableColumn Column>
void planRealDelete(WritePlan& plan, Column noticeColumn, uint32_t noticeId) {
    constexpr int table = TableOf<Column>::table;
    Filter filter(table);
    filter.where(noticeColumn, &noticeId, kNumber);
    plan.group(false);
    plan.erase(table, filter, u"RealDelete erase Abend");
}

}  // namespace

int deleteNotice(uint32_t noticeId) {
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"RealDelete erase Abend");
        return 0;
    }
    // Every step runs whatever the others did, so each failing erase is logged.
    WritePlan plan;
    planRealDelete(plan, AccessoryColumn::noticeId, noticeId);
    planRealDelete(plan, ContactColumn::noticeId, noticeId);
    planRealDelete(plan, TaskColumn::noticeId, noticeId);
    planRealDelete(plan, NoticeColumn::noticeId, noticeId);
    plan.commitsRightAfter(transaction);
    plan.run();
    const bool erased = plan.logFailures() == plan.size();
    if (!erased) return 0;
    if (!transaction.commit()) {
        WriteLog(u"RealDelete erase Abend");
        return 0;
    }
    return 1;
}

}  // namespace zandrel
