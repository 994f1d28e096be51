/*
 * Converts a local summary to server form, silently returning when either pointer is null.
 */
#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranSummaryLocalToServer(const stSummary* local, stServerSummary* server) {
    if (!local || !server) return;
    zandrel::summaryToServer(*local, server);
}
