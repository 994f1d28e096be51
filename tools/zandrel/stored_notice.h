// Notices whole, as the component stores them: the library's readers cut texts past 1,023
// characters, load at most 30 tasks and never role 5 contacts, and no export writes a contact's
// text7. Export, import and the read-back after a write go through here, inside the command's
// WriteScope when one is open.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records_json.h"

namespace zcli {

// Every notice of the user in ascending id (only that one, when given), with its uid, its
// contacts of roles 0 to 5, its files, its summary (when any of its columns or rows holds
// something) and all its tasks. A stored value no document field can carry is a refusal.
std::vector<NoticeDocument> readStoredNotices(uint32_t userId, std::optional<uint32_t> only = std::nullopt);

// The document as two databases can compare it: without uid and the ids the database gives,
// without a summary that holds nothing.
Json comparable(const NoticeDocument& document);

// Adds the notice with its summary, tasks, contact texts and uid (stored when not empty). The
// caller holds a WriteScope. taskIds receives the new task ids. Throws on the first failure.
uint32_t addNoticeDocument(uint32_t userId, NoticeDocument& document, std::vector<uint32_t>* taskIds = nullptr);

// Makes notice id hold exactly the document, in place: every stored column, the summary, the
// tasks in their order (tasks past the document's last are removed with their rows). Reads the
// notice back and refuses when it differs. The caller holds a WriteScope.
void rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document);

// The library's writers, each refused with the line the library logged. updateTask follows
// UpdateTask, which reports a failure only in the log, with a read-back of the task: refused when
// the log names a failure, when the stored task differs from what was written, and when neither
// can tell.
void writeSummary(const stSummary& summary, uint32_t noticeId);
uint32_t addTask(stTask& task, uint32_t noticeId);
void updateTask(uint32_t userId, const stTask& task, uint32_t taskId, uint32_t noticeId);

// Gives the contact rows of a notice the text7 of the lists they were written from, in the order
// the rows were added. owner is the notice id for roles 0 to 6, the task id for roles 7 and 8.
struct ContactList {
    uint32_t owner;
    uint32_t role;
    const std::list<stContact>* contacts;
};
void writeContactTexts(uint32_t userId, uint32_t noticeId, const std::vector<ContactList>& lists);
// The lists of a notice, its summary and tasks (tasks by their taskId).
std::vector<ContactList> contactListsOf(const stNotice& notice, uint32_t noticeId);

}  // namespace zcli
