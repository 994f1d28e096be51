/*
 * Fills the local task from the server one, reversing the arguments for the inner call.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskServerToLocal(stTask* local, const stServerTask* server) {
    if (!local || !server) return;
    zandrel::taskFromServer(*server, local);
}
