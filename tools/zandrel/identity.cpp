/*
 * Gives each notice a UID: the text stored in its UID column or, when that is empty, one derived
 * from the user id, the notice id and the creation time. Lookup works the other way, one UID at a
 * time against the table or many through an index built in a single read. Both directions go
 * through the same derivation, so a change to its format also changes the UID of every notice that
 * has none stored.
 */
#include "identity.h"

#include <zandrel/zandrel.h>

#include <cstdio>
#include <map>

#include "errors.h"
#include "table_rows.h"
#include "text.h"

namespace zcli {
namespace {

// "2026-03-14 09:30:00" -> "20260314T093000"; the digits as they are, whatever the text holds.
std::string compactTime(const std::u16string& stored) {
    std::string time;
    for (char16_t c : stored) {
        if (c >= u'0' && c <= u'9')
            time += static_cast<char>(c);
        else if (c == u' ')
            time += 'T';
    }
    return time;
}

// User 7, notice 42, created "2026-03-14 09:30:00" gives "zandrel-7-42-20260314T093000@zandrel".
// The result stays the same only while the stored creation time does.
std::string derivedUid(uint32_t userId, uint32_t noticeId, const std::u16string& createdAt) {
    return "zandrel-" + std::to_string(userId) + "-" + std::to_string(noticeId) + "-" + compactTime(createdAt) +
           "@zandrel";
}

// The notice id a derived UID of this user names, when it has that form.
std::optional<uint32_t> derivedNoticeId(uint32_t userId, const std::string& uid) {
    // The closing dash keeps user 1 from matching a UID of user 12.
    std::string prefix = "zandrel-" + std::to_string(userId) + "-";
    if (uid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    unsigned long id = 0;
    int used = 0;
    // Only the leading number is parsed and what follows it is ignored, so the result is a
    // candidate that the caller has to confirm.
    if (std::sscanf(uid.c_str() + prefix.size(), "%lu%n", &id, &used) != 1 || used == 0 || id == 0 || id > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<uint32_t>(id);
}

// Rows are read by position in this order: [0] the id, [1] the creation time, [2] the stored UID.
const std::vector<uint32_t> kIdentityColumns{0, kCreatedColumn, kUidColumn};

}  // namespace

std::string uidFromColumns(uint32_t userId, uint32_t noticeId, const std::u16string& column13,
                           const std::u16string& createdAt) {
    return column13.empty() ? derivedUid(userId, noticeId, createdAt) : toUtf8(column13);
}

std::string noticeUid(uint32_t userId, uint32_t noticeId) {
    std::vector<Row> rows = readRows(userId, kNoticeTable, kIdentityColumns, 0, noticeId);
    if (rows.empty()) return "";
    return uidFromColumns(userId, noticeId, rows.front()[2].text, rows.front()[1].text);
}

// A stored UID wins; only when no row holds it is the text tried as a derived one.
std::optional<uint32_t> findNoticeByUid(uint32_t userId, const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    std::u16string wide = toUtf16(uid);
    db::CTable* notices = sessionBank(userId).table(kNoticeTable);
    std::vector<db::stGroup> groups{{{{kUidColumn, 0, wide.c_str(), 8, kNoticeTable}}, 0}};
    CTessikRecordSet rows;
    int got = notices->get({0}, db::stFilter{&groups, 0}, rows);
    if (got == 0) {
        uint32_t id = 0;
        rows.GetValue(notices->getField(0).name, &id, sizeof id);
        return id;
    }
    // 100 means no row matched; any other nonzero result throws, so a failed search isn't taken
    // for an absent notice.
    if (got != 100) throw refused("the notices could not be searched for " + uid + ": " + resultInWords(got));
    std::optional<uint32_t> named = derivedNoticeId(userId, uid);
    if (!named) return std::nullopt;
    std::vector<Row> row = readRows(userId, kNoticeTable, kIdentityColumns, 0, *named);
    // The candidate counts only if it has no stored UID, which would replace the derived one, and
    // if deriving again gives exactly this text, creation time included.
    if (row.empty() || !row.front()[2].text.empty() || derivedUid(userId, *named, row.front()[1].text) != uid)
        return std::nullopt;
    return named;
}

// Writes for the user GetUserID reports, not one the caller passes; true when the update returns
// 0.
bool storeNoticeUid(uint32_t noticeId, const std::string& uid) {
    uint32_t userId = 0;
    GetUserID(&userId);
    Value value;
    value.text = toUtf16(uid);
    return updateRow(userId, kNoticeTable, noticeId, {kUidColumn}, {value}) == 0;
}

// The UID follows the task's position, so a task that moves within its notice gets another one.
std::string taskUid(const std::string& noticeUid, std::size_t position) {
    return noticeUid + "-task-" + std::to_string(position);
}

// Groups ids by effective UID, stored or derived, and returns those held by two or more notices,
// in UID order.
std::vector<std::pair<std::string, std::vector<uint32_t>>> sharedUids(uint32_t userId) {
    std::map<std::string, std::vector<uint32_t>> all;
    for (const Row& row : readRows(userId, kNoticeTable, kIdentityColumns))
        all[uidFromColumns(userId, row[0].number, row[2].text, row[1].text)].push_back(row[0].number);
    std::vector<std::pair<std::string, std::vector<uint32_t>>> shared;
    for (auto& [uid, ids] : all)
        if (ids.size() > 1) shared.emplace_back(uid, std::move(ids));
    return shared;
}

// Reads the table once; notices stored or changed later are not seen by find.
UidIndex::UidIndex(uint32_t userId) {
    for (const Row& row : readRows(userId, kNoticeTable, kIdentityColumns))
        ids_.emplace(uidFromColumns(userId, row[0].number, row[2].text, row[1].text), row[0].number);
}

std::optional<uint32_t> UidIndex::find(const std::string& uid) const {
    auto found = ids_.find(uid);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

}  // namespace zcli
