#include "notices/notice_writing.h"

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

constexpr uint32_t kNoticeRoles = 5;

}  // namespace

int AddNoticeLists(const stNoticeInfo& notice, uint32_t noticeId) {
    for (uint32_t role = 0; role < kNoticeRoles; ++role)
        if (!AddContactEx(notice.roleContacts[role], noticeId, noticeId, role)) return 0;
    if (!AddContactEx(notice.role5Contacts, noticeId, noticeId, kNoticeRole5)) return 0;
    return AddAccessoryEx(notice.accessories, noticeId, noticeId, kNoticeAccessory);
}

int addNoticeSteps(stNotice& notice) {
    const std::u16string stamp = timeStamp(localNow());
    const std::vector<db::stFieldData> fields = {
        {1, kNumber, &notice.category},
        {3, kNumber, &notice.state},
        {4, kNumber, &notice.value4},
        {5, kNumber, &notice.value5},
        {8, kText, notice.text8.c_str()},
        {9, kText, notice.text9.c_str()},
        {16, kText, notice.text16.c_str()},
        {14, kText, notice.startTime.c_str()},
        {15, kText, notice.endTime.c_str()},
        {22, kWord, &notice.word22},
        {30, kWord, &notice.word30},
        {2, kText, notice.sendMark.c_str()},
        {6, kText, stamp.c_str()},
        {7, kText, stamp.c_str()},
        {17, kWord, &notice.pairedText1.word},
        {20, kText, notice.pairedText1.firstText.c_str()},
    };
    std::vector<db::stSequenceData> sequences;
    // An add that hands back no id cannot be finished: the row it made is unreachable.
    if (addRow(kNoticeTable, fields, sequences) != 0 || sequences.empty()) {
        WriteLog(u"AddNewNotice add  Abend");
        return 0;
    }
    notice.noticeId = sequences.front().value;
    if (!AddNoticeLists(notice, notice.noticeId)) {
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
        notice->noticeId = passedId;
        WriteLog(u"AddNewNotice Abend");
        return 0;
    }
    return 1;
}

int updateNoticeSteps(const stNotice& notice, uint32_t noticeId) {
    const std::u16string stamp = timeStamp(localNow());
    const std::vector<db::stFieldData> fields = {
        {8, kText, notice.text8.c_str()},
        {9, kText, notice.text9.c_str()},
        {16, kText, notice.text16.c_str()},
        {14, kText, notice.startTime.c_str()},
        {15, kText, notice.endTime.c_str()},
        {22, kWord, &notice.word22},
        {30, kWord, &notice.word30},
        {17, kWord, &notice.pairedText1.word},
        {20, kText, notice.pairedText1.firstText.c_str()},
        {7, kText, stamp.c_str()},
    };
    Filter filter(kNoticeTable);
    filter.where(0, &noticeId, kNumber);
    if (updateRows(kNoticeTable, filter, fields) != 0) {
        WriteLog(u"UpdateNotice update Abend");
        return 0;
    }
    // The erasers log their own failures; UpdateNotice adds no message of its own.
    for (uint32_t role = 0; role <= kNoticeRole5; ++role)
        if (!DeleteContactEx(noticeId, noticeId, role)) return 0;
    if (!DeleteAccessoryEx(noticeId, noticeId, kNoticeAccessory)) return 0;
    return AddNoticeLists(notice, noticeId);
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

bool RealDelete(int table, uint32_t noticeId, uint32_t column) {
    Filter filter(table);
    filter.where(column, &noticeId, kNumber);
    if (eraseRows(table, filter) != 0) {
        WriteLog(u"RealDelete erase Abend");
        return false;
    }
    return true;
}

int deleteNotice(uint32_t noticeId) {
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"RealDelete erase Abend");
        return 0;
    }
    // Every step runs whatever the others did, so each failing erase is logged.
    bool erased = RealDelete(kAccessoryTable, noticeId, 1);
    erased = RealDelete(kContactTable, noticeId, 2) && erased;
    erased = RealDelete(kTaskTable, noticeId, 2) && erased;
    erased = RealDelete(kNoticeTable, noticeId, 0) && erased;
    if (!erased) return 0;
    if (!transaction.commit()) {
        WriteLog(u"RealDelete erase Abend");
        return 0;
    }
    return 1;
}

}  // namespace zandrel
