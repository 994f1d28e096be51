/*
 * Takes no notice id: the output pointer is the only thing passed on.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_loading.h"

int GetNoticePoint(stNotice** out) { return zandrel::getNoticePoint(out); }
