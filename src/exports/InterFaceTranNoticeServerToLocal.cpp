#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranNoticeServerToLocal(stNoticeInfo* local, const stServerNotice* server) {
    zandrel::noticeFromServer(*server, local);
}
