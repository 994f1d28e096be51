#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranSummaryLocalToServer(const stSummary* local, stServerSummary* server) {
    zandrel::summaryToServer(*local, server);
}
