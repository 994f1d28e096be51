/*
 * Converts a local task to server form; a null on either side skips it.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskLocalToServer(const stTask* local, stServerTask* server) {
    if (!local || !server) return;
    zandrel::taskToServer(*local, server);
}
