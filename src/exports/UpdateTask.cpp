/*
 * Forwards the task with its task id, then notice id; callers get no result.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_writing.h"

void UpdateTask(const stTask* task, uint32_t taskId, uint32_t noticeId) { zandrel::updateTask(task, taskId, noticeId); }
