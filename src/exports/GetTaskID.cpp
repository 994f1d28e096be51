/*
 * Has no effect: the function it calls has an empty body.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_reading.h"

void GetTaskID() { zandrel::getTaskId(); }
