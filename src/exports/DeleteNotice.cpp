/*
 * Forwards the id by value and returns the deletion's int result unchanged.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_writing.h"

int DeleteNotice(uint32_t noticeId) { return zandrel::deleteNotice(noticeId); }
