/*
 * Passes the task pointer's address on, so the conversion can set the pointer itself.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskServerToLocalEx(stTask** task, const stServerTaskEx* server) {
    if (!task || !server) return;
    zandrel::taskFromServerEx(*server, task);
}
