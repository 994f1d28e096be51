/*
 * Takes the notice id by value and returns the check's int as it comes.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int CheckClose(uint32_t noticeId) { return zandrel::checkClose(noticeId); }
