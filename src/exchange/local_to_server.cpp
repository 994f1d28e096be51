#include "exchange/exchange.h"
#include "exchange/exchange_fields.h"

namespace zandrel {

void noticeToServer(const stNoticeInfo& local, stServerNotice* server) {
    convertNoticeHead(local, server);
    convertNoticeBody(local, server, PairedText::convert);
}

void summaryToServer(const stSummary& local, stServerSummary* server) { convertSummary(local, server); }

// The task's pairedText is not sent: the server's keeps what the host put there.
void taskToServer(const stTask& local, stServerTask* server) {
    convertTaskHead(local, server);
    convertTaskBody(local, server);
    convertTaskTail(local, server);
}

}  // namespace zandrel
