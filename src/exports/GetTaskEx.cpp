/*
 * Points *out at one shared task record, which the next call overwrites.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_reading.h"

int GetTaskEx(const uint32_t* taskId, const uint32_t* noticeId, stTask** out) {
    return zandrel::getTaskEx(taskId, noticeId, out);
}
