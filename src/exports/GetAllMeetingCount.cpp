/*
 * Counts all notices regardless of the search texts; a failed read gives 0.
 */
#include <zandrel/zandrel.h>

#include "fields/selection.h"

void GetAllMeetingCount(int* count) { zandrel::getAllMeetingCount(count); }
