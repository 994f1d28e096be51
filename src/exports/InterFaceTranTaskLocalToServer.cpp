#include <zandrel/zandrel.h>

#include "exchange/exchange.h"

void InterFaceTranTaskLocalToServer(const stTask* local, stServerTask* server) {
    zandrel::taskToServer(*local, server);
}
