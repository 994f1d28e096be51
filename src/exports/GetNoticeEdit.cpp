/*
 * Leaves both the id and the output pointer to getNoticeEdit and relays its int.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int GetNoticeEdit(uint32_t noticeId, stNotice** out) { return zandrel::getNoticeEdit(noticeId, out); }
