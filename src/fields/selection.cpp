#include "fields/selection.h"

#include <exception>
#include <set>
#include <span>
#include <string_view>

#include "core/log.h"
#include "core/module_state.h"
#include "core/table_access.h"
#include "records/contact_storage.h"

namespace zandrel {
namespace {

// Held from load to unload; every constructSelectCondition replaces both.
std::u16string& firstSelectionText() {
    static std::u16string text;
    return text;
}

std::u16string& secondSelectionText() {
    static std::u16string text;
    return text;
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
    const std::u16string& first = firstSelectionText();
    const std::u16string& second = secondSelectionText();
    if (!first.empty()) {
        filter.group(1).where(14, first.c_str(), kText, kStartsWith);
    } else if (!second.empty()) {
        filter.group(1);
        for (uint32_t column : {8u, 16u, 9u}) filter.where(column, second.c_str(), kText, kContains);
    }
    filter.group(1);
    for (const uint32_t& value : categoryValues(category)) filter.where(1, &value, kNumber);
}

// Reads the one requested id column of every row; a row whose read throws is logged and skipped.
// False (logged with the same message) when the rows ended in an error; the ids before it are kept.
template <class Keep>
bool readIdColumn(CTessikRecordSet& rows, int table, uint32_t column, std::u16string_view message, Keep keep) {
    ColumnNames names(table, {column});
    int end = 0;
    do {
        try {
            uint32_t id = 0;
            readNumber(rows, names[0], id);
            keep(id);
        } catch (const std::exception&) {
            WriteLog(message);
        }
    } while (nextRow(rows, end));
    if (end == kNoFurtherRow) return true;
    WriteLog(message);
    return false;
}

// False when no row matched or the get failed (logged). Rows that end in an error keep the ids
// read before it (logged), and category 5 still narrows them.
bool readNoticeIds(std::vector<uint32_t>& ids, int category) {
    const std::vector<uint32_t> columns{0};
    Filter filter(kNoticeTable);
    buildNoticeFilter(filter, category);
    CTessikRecordSet rows;
    int rc = getRows(kNoticeTable, columns, filter, rows);
    if (rc != 0) {
        if (rc != 100) WriteLog(u"GetAllID get Abend1");
        return false;
    }
    readIdColumn(rows, kNoticeTable, 0, u"GetAllID Abend1", [&](uint32_t id) { ids.push_back(id); });
    return true;
}

// The notices in which the current user holds a role-7 contact row. False when the contact
// table could not be read (logged; also when its rows ended in an error) or holds no such row.
bool readListedNotices(std::set<uint32_t>& notices) {
    const std::vector<uint32_t> columns{2};
    const std::optional<std::u16string_view> name = currentUserName();
    if (!name) return false;
    const std::u16string user(*name);
    Filter filter(kContactTable);
    filter.group(0).where(6, user.c_str(), kText).where(5, &kListedRole, kNumber4);
    CTessikRecordSet rows;
    int rc = getRows(kContactTable, columns, filter, rows);
    if (rc != 0) {
        if (rc != 100) WriteLog(u"GetAllID get Abend2");
        return false;
    }
    return readIdColumn(rows, kContactTable, 2, u"GetAllID Abend2", [&](uint32_t id) { notices.insert(id); });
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
    firstSelectionText() = first;
    secondSelectionText() = second;
}

void getAllId(std::vector<uint32_t>* ids, int category) {
    if (!ids) return;
    ids->clear();
    ReadTransaction snapshot;
    if (readNoticeIds(*ids, category) && category == 5) narrowToListedNotices(*ids);
}

void getAllMeetingCount(int* count) {
    if (!count) return;
    *count = 0;
    const std::vector<uint32_t> columns{0};
    Filter everyRow(kNoticeTable);
    CTessikRecordSet rows;
    int rc = getRows(kNoticeTable, columns, everyRow, rows);
    if (rc == 100) return;
    if (rc != 0) {
        WriteLog(u"GetAllID get Abend");
        return;
    }
    int end = 0;
    int counted = 0;
    do ++counted;
    while (nextRow(rows, end));
    // A count cut short by an error is no count of the notices.
    if (end != kNoFurtherRow) {
        WriteLog(u"GetAllID get Abend");
        return;
    }
    *count = counted;
}

}  // namespace zandrel
