/*
 * Returns the int for the given notice id without separating errors from counts.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_loading.h"

int GetNoticeTaskCount(uint32_t noticeId) { return zandrel::getNoticeTaskCount(noticeId); }
