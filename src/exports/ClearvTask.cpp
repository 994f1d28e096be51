/*
 * Empties the notice's vTask without touching the database; a null notice also gives 1.
 */
#include <zandrel/zandrel.h>

#include "minutes/task_reading.h"

int ClearvTask(stNotice* notice) { return zandrel::clearvTask(notice); }
