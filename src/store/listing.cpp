// A list's notices: what it orders and picks by, and the rest of only the notices it shows.
#include <zandrel/store.h>

#include <map>
#include <set>

#include "core/columns.h"

namespace zandrel::store {
namespace {

using N = NoticeColumn;
using C = ContactColumn;

// Given this many notices or more, a list reads the whole table in one statement rather than
// naming each: the same rows come back at less cost than conditions on nearly every row.
constexpr std::size_t kNamedAtMost = 200;

// Roles 0 to 4 are the notice's own people; the higher roles belong to its tasks.
constexpr uint32_t kNoticeRoles = 5;

std::vector<uint32_t> columnsFor(ListedParts parts) {
    std::vector<uint32_t> columns{columnNumber(N::noticeId), columnNumber(N::startTime)};
    if (parts != ListedParts::start)
        for (N column : {N::text8, N::text9, N::text16}) columns.push_back(columnNumber(column));
    if (parts == ListedParts::shown)
        for (N column : {N::endTime, N::value5}) columns.push_back(columnNumber(column));
    return columns;
}

// A read of each row of the table, or of only those whose `column` is one of the ids (none of
// none).
RowRead readOf(Table table, std::vector<uint32_t> columns, uint32_t column, const std::vector<uint32_t>* ids,
               std::function<void(const Row&)> take) {
    if (!ids || ids->size() >= kNamedAtMost) return {table, std::move(columns), -1, {}, std::move(take)};
    return {table, std::move(columns), static_cast<int>(column), *ids, std::move(take)};
}

}  // namespace

std::vector<ListedNotice> listedNotices(uint32_t userId, const std::vector<uint32_t>* ids, ListedParts parts) {
    // Where the whole table is read for many ids, only the ids asked for are kept.
    std::set<uint32_t> wanted;
    if (ids) wanted.insert(ids->begin(), ids->end());
    std::map<uint32_t, ListedNotice> found;
    std::vector<RowRead> reads;
    reads.push_back(readOf(Table::notices, columnsFor(parts), columnNumber(N::noticeId), ids, [&](const Row& row) {
        if (ids && !wanted.count(row[0].number)) return;
        ListedNotice& notice = found[row[0].number];
        notice.noticeId = row[0].number;
        notice.startTime = row[1].text;
        if (parts == ListedParts::start) return;
        notice.title = row[2].text;
        notice.topic = row[3].text;
        notice.place = row[4].text;
        if (parts != ListedParts::shown) return;
        notice.endTime = row[5].text;
        notice.value5 = row[6].number;
    }));
    // By role, then row id: the rows come in row id, and each role's names are kept apart. The
    // contacts are read with the notices, and those of notices not found are left aside after.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<std::u16string>> names;  // by notice and role
    if (parts == ListedParts::shown) {
        const std::vector<uint32_t> columns{columnNumber(C::noticeId), columnNumber(C::ownerId), columnNumber(C::role),
                                            columnNumber(C::userName)};
        reads.push_back(readOf(Table::contacts, columns, columnNumber(C::noticeId), ids, [&](const Row& row) {
            if (row[0].number == row[1].number && row[2].number < kNoticeRoles && (!ids || wanted.count(row[0].number)))
                names[{row[0].number, row[2].number}].push_back(row[3].text);
        }));
    }
    forEachRowOfEach(userId, reads);
    for (auto& [key, roleNames] : names) {
        auto notice = found.find(key.first);
        if (notice == found.end()) continue;
        std::vector<std::u16string>& contacts = notice->second.contacts;
        contacts.insert(contacts.end(), roleNames.begin(), roleNames.end());
    }
    std::vector<ListedNotice> notices;
    notices.reserve(found.size());
    for (auto& [id, notice] : found) notices.push_back(std::move(notice));
    return notices;
}

}  // namespace zandrel::store
