/*
 * Appends one task to out only if its read succeeds; earlier elements stay.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_reading.h"

int GetvTask(const uint32_t* taskId, const uint32_t* noticeId, std::vector<stTask>* out) {
    return zandrel::getvTask(taskId, noticeId, out);
}
