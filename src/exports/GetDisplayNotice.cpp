/*
 * Passes the id, output pointer and flag through without checking or changing them.
 */
#include <zandrel/zandrel.h>

#include "notices/display_notice.h"

int GetDisplayNotice(uint32_t noticeId, stNotice** out, int flag) {
    return zandrel::getDisplayNotice(noticeId, out, flag);
}
