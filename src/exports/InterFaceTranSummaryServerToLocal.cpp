/*
 * Swaps the argument order for the inner call, which wants the server record first.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranSummaryServerToLocal(stSummary* local, const stServerSummary* server) {
    if (!local || !server) return;
    zandrel::summaryFromServer(*server, local);
}
