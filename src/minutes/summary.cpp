#include "minutes/summary.h"

#include "core/log.h"
#include "core/table_access.h"
#include "core/write_plan.h"
#include "records/contact_storage.h"
#include "records/spare_nodes.h"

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
    using N = NoticeColumn;
    static const ColumnList<N> columns{N::noticeId, N::summaryState, N::summaryValue11, N::summaryContent};
    // The row and its child rows from one moment, also while another process writes.
    ReadTransaction transaction;
    int result = 1;
    stSummary summary;
    auto readValues = [&](auto& row) {
        row.number(N::noticeId, summary.noticeId);
        row.number(N::summaryState, summary.state);
        row.number(N::summaryValue11, summary.value11);
        row.text(N::summaryContent, kSummaryTextSize, summary.content);
    };
    auto afterRow = [&] {
        if (summary.content.empty()) return;
        // After a failed child read later rows no longer read theirs.
        if (result == 1 && (GetContact(summary.contacts, noticeId, noticeId, kSummaryRole) != 1 ||
                            GetAccessory(summary.accessories, noticeId, noticeId, kSummaryAccessory) != 1))
            result = 0;
        out->push_back(summary);
    };
    const ReadResult read =
        readRows(columns, NoticeRows{kNoticeTable, noticeId}, {u"GetSummary get Abend", u"GetSummary Abend"},
                 OnThrow::stop, readValues, afterRow);
    if (read == ReadResult::failed) return 0;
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
    using N = NoticeColumn;
    const std::vector<db::stFieldData> fields{field(N::summaryState, kNumber, &summary->state),
                                              field(N::summaryValue11, kNumber, &summary->value11),
                                              field(N::summaryContent, kText, summary->content.c_str())};
    Filter filter(kNoticeTable);
    filter.where(N::noticeId, noticeId, kNumber);
    // The row and its lists replaced, sent together.
    const uint32_t id = *noticeId;
    WritePlan plan;
    plan.update(kNoticeTable, filter, fields, u"AddNewSummary update Abend");
    planContactErase(plan, id, id, kSummaryRole);
    planAccessoryErase(plan, id, id, kSummaryAccessory);
    planContacts(plan, summary->contacts, id, id, kSummaryRole);
    planAccessories(plan, summary->accessories, id, id, kSummaryAccessory);
    plan.run();
    const size_t failed = plan.logFailures();
    if (failed == 0) return 0;
    if (failed != plan.size() || !transaction.commit()) {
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
