// Adding, updating and deleting notices with their contacts and accessories. Each export is
// all or nothing: it runs in one transaction of the data bank and leaves the database as it
// found it when any step fails.
#pragma once

#include <zandrel/records.h>

#include <cstdint>

namespace zandrel {

// 1 with the generated id in notice->noticeId; 0 on failure, noticeId then as the caller passed
// it and nothing stored. A null notice fails like the add.
int addNewNotice(stNotice* notice);
// Rewrites the editable columns and the contacts of roles 0 to 5 and the accessories of kind 0;
// category, state, value4, value5, sendMark, role 6 and the tasks stay as they are. A null
// notice fails like the update.
int updateNotice(const stNotice* notice, uint32_t noticeId);
// Removes the notice with its accessories, contacts and tasks. 0 when an erase failed (the
// notice is then whole), 1 otherwise, also for an id without rows.
int deleteNotice(uint32_t noticeId);

// The steps of addNewNotice and updateNotice without their transaction: they stop at the first
// failing step and leave what they wrote to the caller's transaction.
int addNoticeSteps(stNotice& notice);
int updateNoticeSteps(const stNotice& notice, uint32_t noticeId);

// Writes the six contact lists (roles 0 to 5) and the accessories (kind 0) under noticeId,
// stopping at the first failure. 1 or 0.
int AddNoticeLists(const stNoticeInfo& notice, uint32_t noticeId);

}  // namespace zandrel
