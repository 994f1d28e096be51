// Conversions between the local records (wide text) and the server records (narrow text).
#pragma once

#include <zandrel/records.h>
#include <zandrel/server_records.h>

namespace zandrel {

// Local to server: fields overwritten, lists appended to; the rest of the server record keeps
// what it held. No library state: safe on several threads for distinct records.
void noticeToServer(const stNoticeInfo& local, stServerNotice* server);
void summaryToServer(const stSummary& local, stServerSummary* server);
void taskToServer(const stTask& local, stServerTask* server);

// Server to local, the same way round.
void noticeFromServer(const stServerNotice& server, stNoticeInfo* local);
void summaryFromServer(const stServerSummary& server, stSummary* local);
void taskFromServer(const stServerTask& server, stTask* local);

// Fill the process-wide exchange records, their lists emptied first, and point the outs at
// them. One thread at a time.
void noticeFromServerEx(const stServerNoticeEx& server, stNotice** notice, stSummary** summary);
void taskFromServerEx(const stServerTaskEx& server, stTask** task);

}  // namespace zandrel
