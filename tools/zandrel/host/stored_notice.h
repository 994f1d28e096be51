// Notices whole, as the component stores them: the library's readers cut texts past 1,023
// characters, load at most 30 tasks and never role 5 contacts, and no export writes a contact's
// text7. Export, import and the read-back after a write go through here, inside the command's
// WriteScope when one is open, else in a read transaction of their own (one snapshot).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/records_json.h"

namespace zcli {

// Every notice of the user in ascending id (only that one, when given), with its uid, its
// contacts of roles 0 to 5, its files, its summary (when any of its columns or rows holds
// something) and all its tasks, handed to take one at a time as it is read: all of them from
// one snapshot, none kept. A stored value no document field can carry, and an engine error met
// while reading, are refusals naming what could not be read.
void forEachStoredNotice(uint32_t userId, const std::function<void(NoticeDocument&)>& take,
                         std::optional<uint32_t> only = std::nullopt);
// The same notices, all at once.
std::vector<NoticeDocument> readStoredNotices(uint32_t userId, std::optional<uint32_t> only = std::nullopt);

// The document as two databases can compare it: without uid and the ids the database gives,
// without a summary that holds nothing.
Json comparable(const NoticeDocument& document);
Json comparable(const stTask& task);
// The JSON pointer of the first place where the two differ, with both values; none when equal.
struct Difference {
    std::string path;
    Json stored, wanted;
};
std::optional<Difference> firstDifference(const Json& stored, const Json& wanted);

// A taskId named twice in one document is an input error.
void checkTaskIds(const stNotice& notice);

// Adds the notice with its summary, tasks, contact texts and uid (stored when not empty). The
// caller holds a WriteScope. taskIds receives the new task ids. Throws on the first failure.
uint32_t addNoticeDocument(uint32_t userId, NoticeDocument& document, std::vector<uint32_t>* taskIds = nullptr);

// What became of the stored tasks of a notice that was rewritten.
struct TaskTally {
    std::size_t added = 0, updated = 0, unchanged = 0, kept = 0, removed = 0;
    TaskTally& operator+=(const TaskTally& other);
};
struct RewriteRules {
    bool prune = false;              // remove the stored tasks the document does not name
    bool summaryWhenAbsent = false;  // a document without "summary" leaves the stored one alone
};
// Makes notice id hold the document, in place: every stored column, the summary, and its tasks
// matched by taskId within the notice (a task with none, or with an id the notice does not have,
// is added; a stored task the document does not name is kept, or removed under rules.prune).
// Reads the notice back and refuses, naming the field, when it differs. The caller holds a
// WriteScope; stored is the notice as read in it before.
TaskTally rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document, const NoticeDocument& stored,
                        RewriteRules rules);
void rewriteNotice(uint32_t userId, uint32_t id, NoticeDocument& document);

// The writers of one part, each refused with the line the library logged; the contacts go in
// with their text7. updateTask writes the whole task (UpdateTask leaves text1, state and value4
// alone, and reports a failure only in the log) and reads it back: refused when the log names a
// failure, when the stored task differs from what was written (naming the field), and when
// neither can tell.
void writeSummary(uint32_t userId, stSummary& summary, uint32_t noticeId);
uint32_t addTask(uint32_t userId, stTask& task, uint32_t noticeId);
void updateTask(uint32_t userId, stTask& task, uint32_t taskId, uint32_t noticeId);

}  // namespace zcli
