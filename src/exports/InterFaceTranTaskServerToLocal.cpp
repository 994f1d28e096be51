#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskServerToLocal(stTask* local, const stServerTask* server) {
    zandrel::taskFromServer(*server, local);
}
