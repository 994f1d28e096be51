// Adding and rewriting the tasks of a notice with their contacts (roles 7 and 8) and
// accessories (kind 2). Each export runs in one transaction of the data bank: on any failure
// the database holds what it held before the call.
#pragma once

#include <zandrel/records.h>

#include <cstdint>

namespace zandrel {

// 1 with the generated id in task->taskId; 0 on failure, taskId then as the caller passed it
// and nothing stored. A notice that does not exist (or cannot be read) fails like the add, and
// so does a null argument.
int addNewTask(const uint32_t* noticeId, stTask* task);
// Rewrites columns 5 to 10 of the task and replaces its child rows; columns 1 to 4 stay.
// Failures, a null task among them, reach the host only through the log.
void updateTask(const stTask* task, uint32_t taskId, uint32_t noticeId);

// The steps of updateTask without its transaction: true when the update and all six child
// calls succeeded.
bool updateTaskSteps(const stTask& task, uint32_t taskId, uint32_t noticeId);

}  // namespace zandrel
