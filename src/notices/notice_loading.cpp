#include "notices/notice_loading.h"

#include <cstring>
#include <iterator>

#include "core/log.h"
#include "core/table_access.h"
#include "minutes/summary.h"
#include "minutes/task_reading.h"
#include "records/contact_storage.h"
#include "records/spare_nodes.h"

namespace zandrel {
namespace {

// The notice cache GetNotice hands out: built at its first call, kept until unload.
stNotice& noticeCache() {
    static stNotice cache;
    return cache;
}

// The lists' nodes and the tasks go where the next load takes them back, their texts' room kept.
void emptyLists(stNotice& notice) {
    for (auto& contacts : notice.roleContacts) emptyKeepingNodes(contacts);
    emptyKeepingNodes(notice.role5Contacts);
    emptyKeepingNodes(notice.accessories);
    notice.vSummary.clear();
    emptyKeepingRoom(notice.vTask);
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
    using N = NoticeColumn;
    static const ColumnList<N> columns{N::noticeId, N::category, N::sendMark, N::state,      N::value4,
                                       N::value5,   N::text8,    N::text9,    N::text16,     N::startTime,
                                       N::endTime,  N::word30,   N::word22,   N::pairedWord, N::pairedText};
    stNotice& notice = noticeCache();
    *out = &notice;
    emptyLists(notice);

    // The row and all its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    bool childrenRead = true;
    auto readValues = [&](auto& row) {
        row.number(N::noticeId, notice.noticeId);
        row.number(N::category, notice.category);
        row.text(N::sendMark, kNoticeTextSize, notice.sendMark);
        row.number(N::state, notice.state);
        row.number(N::value4, notice.value4);
        row.number(N::value5, notice.value5);
        readNoticeTexts(row, notice);
        row.number(N::word30, notice.word30);
        row.number(N::word22, notice.word22);
        row.number(N::pairedWord, notice.pairedText1.word);
        row.text(N::pairedText, kNoticeTextSize, notice.pairedText1.firstText);
    };
    // A notice missing some of its children must not pass as read: a host that saved it back
    // would erase the missing rows.
    auto afterRow = [&] { childrenRead = loadChildren(notice, noticeId) && childrenRead; };
    const ReadResult read = readRows(columns, NoticeRows{kNoticeTable, noticeId},
                                     {u"GetNotice get Abend", u"GetNotice Abend"}, OnThrow::stop, readValues, afterRow);
    if (read != ReadResult::read) return NoticeRead::none;
    return childrenRead ? NoticeRead::whole : NoticeRead::rowOnly;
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
