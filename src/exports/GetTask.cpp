/*
 * Reads one task with its child lists; 1 is also returned when no row matches.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_reading.h"

int GetTask(const uint32_t* taskId, const uint32_t* noticeId, stTask* out) {
    return zandrel::getTask(taskId, noticeId, out);
}
