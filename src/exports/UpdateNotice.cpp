/*
 * Takes the target row's id separately from the notice and forwards both in that order.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_writing.h"

int UpdateNotice(const stNotice* notice, uint32_t noticeId) { return zandrel::updateNotice(notice, noticeId); }
