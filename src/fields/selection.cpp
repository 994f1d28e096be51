#include "fields/selection.h"

#include <set>
#include <span>
#include <string_view>

#include "core/log.h"
#include "core/module_state.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// The two texts of the last ConstructSelectCondition, which every later listing searches for.
struct SelectionTexts {
    std::u16string first;   // a start-time prefix
    std::u16string second;  // a text that one of three columns contains
};

// Lives from the first use to unload; every constructSelectCondition replaces both texts.
SelectionTexts& selectionTexts() {
    static SelectionTexts texts;
    return texts;
}

// The values of notice column 1 that each category admits, in the order they are asked for.
constexpr uint32_t kCategory1[] = {0, 1};
constexpr uint32_t kCategory2[] = {1};
constexpr uint32_t kCategory3[] = {0};
constexpr uint32_t kCategory4[] = {3};
constexpr uint32_t kCategory5[] = {0, 2};

std::span<const uint32_t> categoryValues(int category) {
    switch (category) {
        case 1: return kCategory1;
        case 2: return kCategory2;
        case 3: return kCategory3;
        case 4: return kCategory4;
        case 5: return kCategory5;
        default: return {};
    }
}

// The role a user holds in the contact rows of the meetings category 5 lists.
constexpr uint32_t kListedRole = kTaskRole7;

// The search texts are handed to the component as values, so `%`, quotes and the like in them
// match themselves. The category group holds only the category's conditions: a search is
// narrowed to the asked category, and a category without conditions admits every row.
void buildNoticeFilter(Filter& filter, int category) {
    const std::u16string& first = selectionTexts().first;
    const std::u16string& second = selectionTexts().second;
    using N = NoticeColumn;
    if (!first.empty()) {
        filter.group(1).where(N::startTime, first.c_str(), kText, kStartsWith);
    } else if (!second.empty()) {
        filter.group(1);
        for (N column : {N::text8, N::text16, N::text9}) filter.where(column, second.c_str(), kText, kContains);
    }
    filter.group(1);
    for (const uint32_t& value : categoryValues(category)) filter.where(N::category, &value, kNumber);
}

// Reads the one id column of every row; a row whose read throws is logged and skipped. False
// when no row matched or the get failed (logged), or the rows ended in an error (logged with
// the row message; the ids before it are kept).
template <TableColumn Column, class Keep>
bool readIds(Column column, const Filter& filter, const ReadMessages& messages, Keep keep) {
    const ColumnList<Column> columns{column};
    return readRows(columns, filter, messages, OnThrow::skip, [&](auto& row) {
               uint32_t id = 0;
               row.number(column, id);
               keep(id);
           }) == ReadResult::read;
}

// False when no row matched or the get failed (logged). Rows that end in an error keep the ids
// read before it (logged), and category 5 still narrows them.
bool readNoticeIds(std::vector<uint32_t>& ids, int category) {
    Filter filter(kNoticeTable);
    buildNoticeFilter(filter, category);
    return readIds(NoticeColumn::noticeId, filter, {u"GetAllID get Abend1", u"GetAllID Abend1"},
                   [&](uint32_t id) { ids.push_back(id); }) ||
           !ids.empty();
}

// The notices in which the current user holds a role-7 contact row. False when the contact
// table could not be read (logged; also when its rows ended in an error) or holds no such row.
bool readListedNotices(std::set<uint32_t>& notices) {
    using C = ContactColumn;
    const std::optional<std::u16string_view> name = currentUserName();
    if (!name) return false;
    const std::u16string user(*name);
    Filter filter(kContactTable);
    filter.group(0).where(C::userName, user.c_str(), kText).where(C::role, &kListedRole, kNumber4);
    return readIds(C::noticeId, filter, {u"GetAllID get Abend2", u"GetAllID Abend2"},
                   [&](uint32_t id) { notices.insert(id); });
}

void narrowToListedNotices(std::vector<uint32_t>& ids) {
    std::set<uint32_t> listed;
    if (!readListedNotices(listed)) {
        ids.clear();
        return;
    }
    std::set<uint32_t> kept;
    for (uint32_t id : ids)
        if (listed.count(id)) kept.insert(id);
    ids.assign(kept.begin(), kept.end());
}

}  // namespace

void constructSelectCondition(const std::u16string& first, const std::u16string& second) {
    selectionTexts() = {first, second};
}

void getAllId(std::vector<uint32_t>* ids, int category) {
    if (!ids) return;
    ids->clear();
    db::CDatabank* bank = openDataBank();
    const bool ownTransaction = bank && !bank->inTransaction();
    ReadTransaction snapshot;
    // A list view shows the notices listed next: their display rows go with the listing (on a
    // server, in its round trip), and their displays are answered from them while current.
    if (ownTransaction) tessik_detail::NoticeSnapshot::readDisplaysWithListing(bank);
    if (readNoticeIds(*ids, category) && category == 5) narrowToListedNotices(*ids);
}

void getAllMeetingCount(int* count) {
    if (!count) return;
    *count = 0;
    static const ColumnList<NoticeColumn> columns{NoticeColumn::noticeId};
    const Filter everyRow(kNoticeTable);
    int counted = 0;
    // A count cut short by an error is no count of the notices: it logs the get's message.
    if (readRows(columns, everyRow, {u"GetAllID get Abend", u"GetAllID get Abend"}, OnThrow::stop,
                 [&](auto&) { ++counted; }) == ReadResult::read)
        *count = counted;
}

}  // namespace zandrel
