#include "notices/display_notice.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "notices/notice_loading.h"
#include "records/contact_storage.h"
#include "records/spare_nodes.h"

namespace zandrel {
namespace {

constexpr uint32_t kDisplayedRoles = 5;

// The display cache and the notice it holds.
struct DisplayState {
    stNotice cache;
    uint32_t rememberedId = 0;  // the notice of the last read that succeeded or found no row; 0: none
};

// Built at the first call, kept until unload.
DisplayState& displayState() {
    static DisplayState state;
    return state;
}

// 1 read, 100 no row, 0 failed (logged).
int readDisplayColumns(uint32_t noticeId, stNotice& notice) {
    using N = NoticeColumn;
    static const ColumnList<N> columns{N::text8, N::text9, N::text16, N::startTime, N::endTime, N::value5};
    const ReadResult read =
        readRows(columns, NoticeRows{kNoticeTable, noticeId},
                 {u"GetDisplayNotice get Abend", u"GetDisplayNotice Abend"}, OnThrow::stop, [&](auto& row) {
                     readNoticeTexts(row, notice);
                     row.number(N::value5, notice.value5);
                 });
    switch (read) {
        case ReadResult::noRow: return 100;
        case ReadResult::read: return 1;
        case ReadResult::failed: return 0;
    }
    return 0;
}

int readDisplayContacts(uint32_t noticeId, stNotice& notice) {
    for (uint32_t role = 0; role < kDisplayedRoles; ++role) emptyKeepingNodes(notice.roleContacts[role]);
    for (uint32_t role = 0; role < kDisplayedRoles; ++role)
        if (GetContact(notice.roleContacts[role], noticeId, noticeId, role) != 1) return 0;
    return 1;
}

}  // namespace

int getDisplayNotice(uint32_t noticeId, stNotice** out, int flag) {
    if (!out) return 0;
    DisplayState& state = displayState();
    stNotice& cache = state.cache;
    *out = &cache;
    if (flag != 0) {
        state.rememberedId = 0;
        return 1;
    }
    if (noticeId == state.rememberedId) return 1;
    // Only a read that succeeded may be answered from the cache again: after a failure the
    // cache holds part of this notice and part of the one before.
    state.rememberedId = 0;

    // Inside a caller's transaction the display reads in its snapshot, and is not the last read.
    db::CDatabank* bank = openDataBank();
    const bool ownTransaction = bank && !bank->inTransaction();
    ReadTransaction snapshot;
    // The row and the contacts the readers below take, decoded together where the component
    // can (on a server, one round trip with the transaction's begin and end); they are then
    // answered from them.
    tessik_detail::NoticeSnapshot::readForDisplay(bank, noticeId, ownTransaction);
    const int rc = readDisplayColumns(noticeId, cache);
    if (rc == 0 || (rc == 1 && readDisplayContacts(noticeId, cache) == 0)) return 0;
    state.rememberedId = noticeId;
    return 1;
}

}  // namespace zandrel
