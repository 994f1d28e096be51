/*
 * Hands the id, output pointer and cachedOnly on as given and returns the int.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_loading.h"

int GetNotice(uint32_t noticeId, stNotice** out, int cachedOnly) {
    return zandrel::getNotice(noticeId, out, cachedOnly);
}
