/*
 * Returns the count for one notice id exactly as the inner call reports it.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_loading.h"

int GetNoticeSummaryCount(uint32_t noticeId) { return zandrel::getNoticeSummaryCount(noticeId); }
