#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranSummaryServerToLocal(stSummary* local, const stServerSummary* server) {
    zandrel::summaryFromServer(*server, local);
}
