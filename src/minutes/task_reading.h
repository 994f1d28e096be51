// Reading tasks (table 1) with their contacts of roles 7 and 8 and their accessories of kind 2.
#pragma once

#include <zandrel/records.h>

#include <cstdint>
#include <vector>

namespace zandrel {

// Tasks of one notice that a whole-notice read loads; later ones are skipped unread.
inline constexpr size_t kTasksPerNotice = 30;

// Loads the task with that id of that notice into *out, appending to its three lists without
// emptying them. 1 also when no row matches (then *out is untouched); 0 when the row or a child
// list could not be read (logged; the fields read so far stay). A null argument gives 0.
int getTask(const uint32_t* taskId, const uint32_t* noticeId, stTask* out);

// getTask into a fresh record appended to *out; on 0, *out is unchanged.
int getvTask(const uint32_t* taskId, const uint32_t* noticeId, std::vector<stTask>* out);

// The task cache: *out points at it for the rest of the process. Its three lists are emptied,
// then getTask fills it; the result is getTask's. A missing task leaves the other fields as the
// previous read left them.
int getTaskEx(const uint32_t* taskId, const uint32_t* noticeId, stTask** out);

// Empties tasks, keeping the records, their texts' room and their lists' nodes, for the loads
// that follow.
void emptyKeepingRoom(std::vector<stTask>& tasks);

// Erases the tasks that fail, as std::erase_if does, their records kept as emptyKeepingRoom
// keeps them.
void eraseKeepingRoom(std::vector<stTask>& tasks, bool (*erase)(const stTask&, const void*), const void* context);
template <class Erase>
void eraseKeepingRoom(std::vector<stTask>& tasks, const Erase& erase) {
    eraseKeepingRoom(
        tasks, [](const stTask& task, const void* e) { return (*static_cast<const Erase*>(e))(task); }, &erase);
}

// Empties notice->vTask. Always 1.
int clearvTask(stNotice* notice);

// Kept for the host's import table: it does nothing.
void getTaskId();

// Appends the first kTasksPerNotice tasks of the notice, in row order. 1 also without tasks; 0
// when the ids could not be listed (nothing appended) or a task failed to load (the tasks before
// it stay appended).
int getAllTask(std::vector<stTask>& out, uint32_t noticeId);

}  // namespace zandrel
