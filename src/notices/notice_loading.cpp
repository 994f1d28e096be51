#include "notices/notice_loading.h"

#include <cstring>
#include <exception>
#include <iterator>

#include "core/log.h"
#include "core/table_access.h"
#include "minutes/summary.h"
#include "minutes/task_reading.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// Notice texts are read with this size, in bytes, as the host has always received them.
constexpr int kNoticeTextSize = 1023;

stNotice& noticeCache() {
    static stNotice cache;
    return cache;
}

void emptyLists(stNotice& notice) {
    for (auto& contacts : notice.roleContacts) contacts.clear();
    notice.role5Contacts.clear();
    notice.accessories.clear();
    notice.vSummary.clear();
    notice.vTask.clear();
    notice.vNotice.resize(1);
}

// Every child is read even after one failed, so that the cache holds all that could be read.
bool loadChildren(stNotice& notice, uint32_t noticeId) {
    int failed = 0;
    for (uint32_t role = 0; role < std::size(notice.roleContacts); ++role)
        failed += GetContact(notice.roleContacts[role], noticeId, noticeId, role) != 1;
    failed += GetAccessory(notice.accessories, noticeId, noticeId, kNoticeAccessory) != 1;
    failed += getSummary(&notice.vSummary, noticeId) != 1;
    failed += getAllTask(notice.vTask, noticeId) != 1;
    return failed == 0;
}

}  // namespace

NoticeRead loadNotice(uint32_t noticeId, stNotice** out) {
    stNotice& notice = noticeCache();
    *out = &notice;
    emptyLists(notice);

    // The row and all its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    const std::vector<uint32_t> columns{0, 1, 2, 3, 4, 5, 8, 9, 16, 14, 15, 30, 22, 17, 20};
    Filter filter(kNoticeTable);
    filter.where(0, &noticeId, kNumber);
    CTessikRecordSet rows;
    int rc = getRows(kNoticeTable, columns, filter, rows);
    if (rc == 100) return NoticeRead::none;
    if (rc != 0) {
        WriteLog(u"GetNotice get Abend");
        return NoticeRead::none;
    }
    const ColumnNames names(kNoticeTable, columns);
    TextBuffer text;
    NoticeRead result = NoticeRead::whole;
    int end = 0;
    do {
        try {
            readNumber(rows, names[0], notice.noticeId);
            readNumber(rows, names[1], notice.category);
            text.read(rows, names[2], kNoticeTextSize, notice.sendMark);
            readNumber(rows, names[3], notice.state);
            readNumber(rows, names[4], notice.value4);
            readNumber(rows, names[5], notice.value5);
            text.read(rows, names[6], kNoticeTextSize, notice.text8);
            text.read(rows, names[7], kNoticeTextSize, notice.text9);
            text.read(rows, names[8], kNoticeTextSize, notice.text16);
            text.read(rows, names[9], kNoticeTextSize, notice.startTime);
            text.read(rows, names[10], kNoticeTextSize, notice.endTime);
            readNumber(rows, names[11], notice.word30);
            readNumber(rows, names[12], notice.word22);
            readNumber(rows, names[13], notice.pairedText1.word);
            text.read(rows, names[14], kNoticeTextSize, notice.pairedText1.firstText);
        } catch (const std::exception&) {
            WriteLog(u"GetNotice Abend");
            return NoticeRead::none;
        }
        // A notice missing some of its children must not pass as read: a host that saved it
        // back would erase the missing rows.
        if (!loadChildren(notice, noticeId)) result = NoticeRead::rowOnly;
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) {
        WriteLog(u"GetNotice Abend");
        return NoticeRead::none;
    }
    return result;
}

int getNotice(uint32_t noticeId, stNotice** out, int cachedOnly) {
    if (!out) {
        WriteLog(u"GetNotice Abend");
        return 0;
    }
    if (cachedOnly == 1) {
        *out = &noticeCache();
        return 1;
    }
    return loadNotice(noticeId, out) == NoticeRead::whole ? 1 : 0;
}

int getNoticePoint(stNotice** out) {
    if (out) *out = &noticeCache();
    return 1;
}

int getNoticeTaskCount(uint32_t noticeId) {
    stNotice* notice = nullptr;
    if (getNotice(noticeId, &notice, 0) == 0) return 0;
    return static_cast<int>(notice->vTask.size());
}

int getNoticeSummaryCount(uint32_t noticeId) {
    stNotice* notice = nullptr;
    if (getNotice(noticeId, &notice, 0) == 0) return 0;
    return static_cast<int>(notice->vSummary.size());
}

stNotice* getInfoById(uint32_t, stNotice* out) {
    if (out) std::memset(static_cast<void*>(out), 0, sizeof(stNotice));
    return out;
}

}  // namespace zandrel
