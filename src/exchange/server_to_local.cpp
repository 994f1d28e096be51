/*
 * Turns server records into local ones through the shared field templates. The plain functions
 * write into the caller's record and append to its lists, while the Ex functions refill the
 * process-wide exchange records, so a later call of the same one changes what earlier pointers
 * show.
 */
#include "exchange/exchange.h"
#include "exchange/exchange_fields.h"
#include "exchange/exchange_records.h"

namespace zandrel {

// pairedText1 is filled only by the extended form.
void noticeFromServer(const stServerNotice& server, stNoticeInfo* local) {
    convertNoticeHead(server, local);
    convertNoticeBody(server, local, PairedText::leave);
}

void summaryFromServer(const stServerSummary& server, stSummary* local) { convertSummary(server, local); }

void taskFromServer(const stServerTask& server, stTask* local) {
    convertTaskHead(server, local);
    convertTaskBody(server, local);
    // Taken in this direction alone: taskToServer leaves the server's pairedText untouched.
    convertText(server.pairedText.firstText, &local->pairedText.firstText);
    local->pairedText.word = server.pairedText.word;
    convertTaskTail(server, local);
}

void noticeFromServerEx(const stServerNoticeEx& server, stNotice** notice, stSummary** summary) {
    ExchangeRecords& records = exchangeRecords();
    *notice = &records.notice;
    *summary = &records.summary;
    // appendConverted adds behind what a list holds, so without these clears the previous call's
    // contacts and accessories would come first.
    for (auto& contacts : records.notice.roleContacts) contacts.clear();
    records.notice.accessories.clear();
    records.notice.role5Contacts.clear();
    records.summary.accessories.clear();
    records.summary.contacts.clear();

    // Of the head fields extraText1 alone is written; the outs are already set, so they point at a
    // partly filled record if a conversion throws.
    convertText(server.extraText1, &records.notice.extraText1);
    convertNoticeBody(server, &records.notice, PairedText::convert);
    convertText(server.summaryContent, &records.summary.content);
    appendConverted(server.summaryContacts, &records.summary.contacts);
    appendConverted(server.summaryAccessories, &records.summary.accessories);
}

void taskFromServerEx(const stServerTaskEx& server, stTask** task) {
    stTask& exchangeTask = exchangeRecords().task;
    exchangeTask.role8Contacts.clear();
    exchangeTask.role7Contacts.clear();
    exchangeTask.accessories.clear();
    *task = &exchangeTask;

    convertText(server.extraText1, &exchangeTask.extraText1);
    exchangeTask.extraWord1 = server.extraWord1;  // 8 bits in the extended form, widened
    convertTaskBody(server, &exchangeTask);
    convertTaskTail(server, &exchangeTask);
}

}  // namespace zandrel
