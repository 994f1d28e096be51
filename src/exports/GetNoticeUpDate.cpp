/*
 * Forwards the id and output pointer; the int result comes back as is.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int GetNoticeUpDate(uint32_t noticeId, stNotice** out) { return zandrel::getNoticeUpDate(noticeId, out); }
