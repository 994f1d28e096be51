/*
 * Relays the id and output pointer to getNoticeSend and returns its int unchanged.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int GetNoticeSend(uint32_t noticeId, stNotice** out) { return zandrel::getNoticeSend(noticeId, out); }
