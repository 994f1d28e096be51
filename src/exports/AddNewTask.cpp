/*
 * Passes both pointers on unchecked, notice id first, and returns the int result.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_writing.h"

int AddNewTask(const uint32_t* noticeId, stTask* task) { return zandrel::addNewTask(noticeId, task); }
