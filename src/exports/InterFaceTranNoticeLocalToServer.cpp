/*
 * Converts a local notice to server form; a null argument leaves everything untouched.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeLocalToServer(const stNoticeInfo* local, stServerNotice* server) {
    if (!local || !server) return;
    zandrel::noticeToServer(*local, server);
}
