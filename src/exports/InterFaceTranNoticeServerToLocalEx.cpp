/*
 * Fills a notice and a summary pointer from one server record, doing nothing if any argument is
 * null.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeServerToLocalEx(stNotice** notice, stSummary** summary, const stServerNoticeEx* server) {
    if (!notice || !summary || !server) return;
    zandrel::noticeFromServerEx(*server, notice, summary);
}
