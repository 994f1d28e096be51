/*
 * Passes the id and output pointer on, returning the int without interpreting it.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int GetNoticeCancelClose(uint32_t noticeId, stNotice** out) { return zandrel::getNoticeCancelClose(noticeId, out); }
