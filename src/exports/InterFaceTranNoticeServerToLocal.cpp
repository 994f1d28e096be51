/*
 * Takes the destination first, but the inner conversion takes the source first.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeServerToLocal(stNoticeInfo* local, const stServerNotice* server) {
    if (!local || !server) return;
    zandrel::noticeFromServer(*server, local);
}
