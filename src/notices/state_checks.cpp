#include "notices/state_checks.h"

#include <string_view>
#include <vector>

#include "core/module_state.h"
#include "core/table_access.h"
#include "fields/field_values.h"
#include "minutes/task_reading.h"
#include "notices/meeting_end.h"
#include "notices/notice_loading.h"

namespace zandrel {
namespace {

bool isOne(uint32_t state) { return state == 1; }
bool isOneOrThree(uint32_t state) { return state == 1 || state == 3; }

// The cache pointer goes to the caller's place, or to `local` when the caller gave none.
stNotice** placeFor(stNotice** out, stNotice*& local) { return out ? out : &local; }

bool userListed(const stNotice& notice) {
    return checkContactIn(notice.roleContacts[0]) || checkContactIn(notice.roleContacts[1]);
}

// Prunes the notice, its summary and its tasks to those whose state passes; 1 when any passed.
int keepPassing(stNotice& notice, bool (*passes)(uint32_t)) {
    int result = 0;
    if (passes(notice.state))
        result = 1;
    else
        notice.vNotice.clear();
    if (!notice.vSummary.empty()) {
        if (passes(notice.vSummary.front().state))
            result = 1;
        else
            notice.vSummary.clear();
    }
    eraseKeepingRoom(notice.vTask, [&](const stTask& task) { return !passes(task.state); });
    if (!notice.vTask.empty()) result = 1;
    return result;
}

int loadAndKeep(uint32_t noticeId, stNotice** out, bool (*passes)(uint32_t)) {
    if (getNotice(noticeId, out, 0) == 0) return 0;
    return keepPassing(**out, passes);
}

}  // namespace

int checkContactIn(const std::list<stContact>& contacts) {
    const std::optional<std::u16string_view> name = currentUserName();
    if (!name) return 0;
    for (const stContact& contact : contacts)
        if (contact.userName == *name) return 1;
    return 0;
}

int getNoticeEdit(uint32_t noticeId, stNotice** out) {
    stNotice* local = nullptr;
    out = placeFor(out, local);
    *out = nullptr;
    return loadAndKeep(noticeId, out, isOne);
}

int getNoticeSend(uint32_t noticeId, stNotice** out) {
    stNotice* local = nullptr;
    return loadAndKeep(noticeId, placeFor(out, local), isOneOrThree);
}

int getNoticeUpDate(uint32_t noticeId, stNotice** out) {
    stNotice* local = nullptr;
    out = placeFor(out, local);
    // The loads behind the end checks read the notice again: in one transaction they see the
    // same rows as the first, and the component answers them from the rows it read for it.
    ReadTransaction transaction;
    if (getNotice(noticeId, out, 0) == 0) return 0;
    stNotice& notice = **out;  // the cache: the meeting end check reloads it in place

    // Open unless the reload behind the end check fails: then the notice is not there to update.
    bool unloadable = false;
    auto meetingOpen = [&] {
        std::optional<bool> ended = meetingEnded(noticeId);
        unloadable = unloadable || !ended;
        return ended && !*ended;
    };
    int result = 0;
    if (notice.state == 3 && meetingOpen()) {
        result = 1;
    } else if ((notice.state == 2 || notice.state == 3 || notice.state == 4) && userListed(notice) && meetingOpen()) {
        result = 1;
    } else {
        notice.vNotice.clear();
    }
    if (unloadable) return 0;

    notice.vSummary.clear();
    eraseKeepingRoom(notice.vTask, [](const stTask& task) {
        const bool assigned = checkContactIn(task.role8Contacts) || checkContactIn(task.role7Contacts);
        return !(assigned && (task.state == 3 || task.state == 2) && task.byte10 != 10);
    });
    if (!notice.vTask.empty()) result = 1;
    return result;
}

int checkClose(uint32_t noticeId) {
    stNotice* notice = nullptr;
    // Both loads in one transaction: the close is judged on one moment of the notice, and the
    // second load is answered from the rows the first read.
    ReadTransaction transaction;
    if (getNoticeUpDate(noticeId, &notice) != 0) return 0;
    if (getNotice(noticeId, &notice, 0) == 0) return 0;
    return !notice->vNotice.empty() && !notice->vSummary.empty() ? 1 : 0;
}

int getNoticeCancelClose(uint32_t noticeId, stNotice** out) {
    stNotice* local = nullptr;
    out = placeFor(out, local);
    if (getNotice(noticeId, out, 0) == 0) return 0;
    return userListed(**out) ? 1 : 0;
}

int meetingIsSend(uint32_t noticeId) {
    std::u16string sendMark;
    getFieldValuesString(kNoticeTable, columnNumber(NoticeColumn::sendMark), columnNumber(NoticeColumn::noticeId),
                         static_cast<int>(noticeId), &sendMark);
    return sendMark.empty() ? 0 : 1;
}

}  // namespace zandrel
