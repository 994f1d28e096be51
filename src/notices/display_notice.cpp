#include "notices/display_notice.h"

#include <exception>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

constexpr int kTextSize = 1023;
constexpr uint32_t kDisplayedRoles = 5;

// Built at the first call, kept until unload.
stNotice& displayCache() {
    static stNotice cache;
    return cache;
}

// The notice the cache was last asked to hold; 0 holds none.
uint32_t rememberedId = 0;

// 1 read, 100 no row, 0 failed (logged).
int readDisplayColumns(uint32_t noticeId, stNotice& notice) {
    const std::vector<uint32_t> columns{8, 9, 16, 14, 15, 5};
    Filter filter(kNoticeTable);
    filter.where(0, &noticeId, kNumber);
    CTessikRecordSet rows;
    int rc = getRows(kNoticeTable, columns, filter, rows);
    if (rc == 100) return 100;
    if (rc != 0) {
        WriteLog(u"GetDisplayNotice get Abend");
        return 0;
    }
    const ColumnNames names(kNoticeTable, columns);
    TextBuffer text;
    int end = 0;
    do {
        try {
            text.read(rows, names[0], kTextSize, notice.text8);
            text.read(rows, names[1], kTextSize, notice.text9);
            text.read(rows, names[2], kTextSize, notice.text16);
            text.read(rows, names[3], kTextSize, notice.startTime);
            text.read(rows, names[4], kTextSize, notice.endTime);
            readNumber(rows, names[5], notice.value5);
        } catch (const std::exception&) {
            WriteLog(u"GetDisplayNotice Abend");
            return 0;
        }
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) {
        WriteLog(u"GetDisplayNotice Abend");
        return 0;
    }
    return 1;
}

int readDisplayContacts(uint32_t noticeId, stNotice& notice) {
    for (uint32_t role = 0; role < kDisplayedRoles; ++role) notice.roleContacts[role].clear();
    for (uint32_t role = 0; role < kDisplayedRoles; ++role)
        if (GetContact(notice.roleContacts[role], noticeId, noticeId, role) != 1) return 0;
    return 1;
}

}  // namespace

int getDisplayNotice(uint32_t noticeId, stNotice** out, int flag) {
    if (!out) return 0;
    stNotice& cache = displayCache();
    *out = &cache;
    if (flag != 0) {
        rememberedId = 0;
        return 1;
    }
    if (noticeId == rememberedId) return 1;
    // Only a read that succeeded may be answered from the cache again: after a failure the
    // cache holds part of this notice and part of the one before.
    rememberedId = 0;

    ReadTransaction snapshot;
    int rc = readDisplayColumns(noticeId, cache);
    if (rc == 0 || (rc == 1 && readDisplayContacts(noticeId, cache) == 0)) return 0;
    rememberedId = noticeId;
    return 1;
}

}  // namespace zandrel
