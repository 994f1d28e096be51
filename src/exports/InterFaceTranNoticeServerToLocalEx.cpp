#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeServerToLocalEx(stNotice** notice, stSummary** summary, const stServerNoticeEx* server) {
    zandrel::noticeFromServerEx(*server, notice, summary);
}
