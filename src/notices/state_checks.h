// Whether the current user may edit, send, update, cancel or close a notice. The three pruning
// checks load the notice into the notice cache and cut it down to the parts that pass; the database
// is never changed here.
#pragma once

#include <zandrel/records.h>

#include <cstdint>
#include <list>

namespace zandrel {

// 1 when the current user's name equals, case and length alike, a contact's userName; 0 for
// every contact after SetUserID refused its name.
int checkContactIn(const std::list<stContact>& contacts);

// Each sets *out to the notice cache (when out is given) and returns 1 when something was kept:
// vNotice emptied when the notice itself does not pass, vSummary when its summary does not, failing
// tasks removed with the later ones moving up. 0 when the notice cannot be loaded.
int getNoticeEdit(uint32_t noticeId, stNotice** out);
int getNoticeSend(uint32_t noticeId, stNotice** out);
// Always empties vSummary. Reloads the cache in the middle through the meeting end check.
int getNoticeUpDate(uint32_t noticeId, stNotice** out);

// 0 whenever getNoticeUpDate gives 1; otherwise 1 when the reloaded notice has a summary.
int checkClose(uint32_t noticeId);
// 1 when the current user is in the notice's role 0 or role 1 contacts; nothing is pruned.
int getNoticeCancelClose(uint32_t noticeId, stNotice** out);
// 1 when the notice's send mark (column 2) is not empty.
int meetingIsSend(uint32_t noticeId);

}  // namespace zandrel
