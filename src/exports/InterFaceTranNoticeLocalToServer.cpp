#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeLocalToServer(const stNoticeInfo* local, stServerNotice* server) {
    zandrel::noticeToServer(*local, server);
}
