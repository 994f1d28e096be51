#include "minutes/summary.h"

#include <exception>

#include "core/log.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// The minutes text: the buffer less one byte.
constexpr int kSummaryTextSize = 2047;

}  // namespace

int getSummary(std::vector<stSummary>* out, uint32_t noticeId) {
    if (!out) {
        WriteLog(u"GetSummary Abend");
        return 0;
    }
    // The row and its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    const std::vector<uint32_t> columns{0, 10, 11, 12};
    Filter filter(kNoticeTable);
    filter.where(0, &noticeId, kNumber);
    CTessikRecordSet rows;
    int rc = getRows(kNoticeTable, columns, filter, rows);
    if (rc == 100) return 1;
    if (rc != 0) {
        WriteLog(u"GetSummary get Abend");
        return 0;
    }
    const ColumnNames names(kNoticeTable, columns);
    TextBuffer text;
    int result = 1;
    stSummary summary;
    int end = 0;
    do {
        try {
            readNumber(rows, names[0], summary.noticeId);
            readNumber(rows, names[1], summary.state);
            readNumber(rows, names[2], summary.value11);
            text.read(rows, names[3], kSummaryTextSize, summary.content);
        } catch (const std::exception&) {
            WriteLog(u"GetSummary Abend");
            return 0;
        }
        if (summary.content.empty()) continue;
        // After a failed child read later rows no longer read theirs.
        if (result == 1 && (GetContact(summary.contacts, noticeId, noticeId, kSummaryRole) != 1 ||
                            GetAccessory(summary.accessories, noticeId, noticeId, kSummaryAccessory) != 1))
            result = 0;
        out->push_back(summary);
    } while (nextRow(rows, end));
    if (end != kNoFurtherRow) {
        WriteLog(u"GetSummary Abend");
        return 0;
    }
    return result;
}

int addNewSummary(const stSummary* summary, const uint32_t* noticeId) {
    if (!summary || !noticeId) {
        WriteLog(u"AddNewSummary Abend");
        return 0;
    }
    // Begun before the first table call, so that a failing step or commit leaves the row and
    // its child rows as they were.
    WriteTransaction transaction;
    if (transaction.notBegun()) {
        WriteLog(u"AddNewSummary Abend");
        return 0;
    }
    const std::vector<db::stFieldData> fields{
        {10, kNumber, &summary->state}, {11, kNumber, &summary->value11}, {12, kText, summary->content.c_str()}};
    Filter filter(kNoticeTable);
    filter.where(0, noticeId, kNumber);
    if (updateRows(kNoticeTable, filter, fields) != 0) {
        WriteLog(u"AddNewSummary update Abend");
        return 0;
    }
    const uint32_t id = *noticeId;
    bool replaced = DeleteContactEx(id, id, kSummaryRole) == 1 && DeleteAccessoryEx(id, id, kSummaryAccessory) == 1 &&
                    AddContactEx(summary->contacts, id, id, kSummaryRole) == 1 &&
                    AddAccessoryEx(summary->accessories, id, id, kSummaryAccessory) == 1;
    if (!replaced || !transaction.commit()) {
        WriteLog(u"AddNewSummary Abend");
        return 0;
    }
    return 1;
}

int clearvSummary(stNotice* notice) {
    if (notice) notice->vSummary.clear();
    return 1;
}

}  // namespace zandrel
