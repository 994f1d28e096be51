/*
 * Returns the pointer that getInfoById gives back, which callers receive without any check here.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_loading.h"

stNotice* GetInfoByID(uint32_t noticeId, stNotice* out) { return zandrel::getInfoById(noticeId, out); }
