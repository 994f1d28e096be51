#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskServerToLocalEx(stTask** task, const stServerTaskEx* server) {
    zandrel::taskFromServerEx(*server, task);
}
