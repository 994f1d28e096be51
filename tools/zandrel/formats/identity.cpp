/*
 * Works out which UID a notice answers to and, the other way, which notice a UID names. A UID
 * stored in the calendar table wins; without one, the UID is rebuilt from user id, notice id and
 * created time, so nothing has to be saved for it. Single lookups query the store on each call,
 * while the duplicate check and the index share one joined pass over all notices.
 */
#include "formats/identity.h"

#include <zandrel/zandrel.h>

#include <cstdio>
#include <map>

#include <zandrel/store.h>
#include "formats/calendar_store.h"
#include "host/errors.h"
#include "host/text.h"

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

// User 3, notice 12, created "2026-03-14 09:30:00" gives zandrel-3-12-20260314T093000@zandrel. A
// change to this form changes the UID of each notice that stores none.
std::string derivedUid(uint32_t userId, uint32_t noticeId, const std::u16string& createdAt) {
    return "zandrel-" + std::to_string(userId) + "-" + std::to_string(noticeId) + "-" + compactTime(createdAt) +
           "@zandrel";
}

// The notice id a derived UID of this user names, when it has that form.
std::optional<uint32_t> derivedNoticeId(uint32_t userId, const std::string& uid) {
    // The closing hyphen keeps user 1 from matching a UID of user 12.
    std::string prefix = "zandrel-" + std::to_string(userId) + "-";
    if (uid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    unsigned long id = 0;
    int used = 0;
    // Only the leading number is parsed, and whatever follows it is ignored, so the result is a
    // candidate that the caller must confirm.
    if (std::sscanf(uid.c_str() + prefix.size(), "%lu%n", &id, &used) != 1 || used == 0 || id == 0 || id > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<uint32_t>(id);
}

// The order matters: callers take the id from row[0] and the created time from row[1].
const std::vector<uint32_t> kIdentityColumns{0, kCreatedColumn};

}  // namespace

std::string uidOf(uint32_t userId, uint32_t noticeId, const std::string& stored, const std::u16string& createdAt) {
    return stored.empty() ? derivedUid(userId, noticeId, createdAt) : stored;
}

std::string noticeUid(uint32_t userId, uint32_t noticeId) {
    std::vector<store::Row> rows = store::readRows(userId, store::Table::notices, kIdentityColumns, 0, noticeId);
    if (rows.empty()) return "";
    return uidOf(userId, noticeId, readCalendar(userId, noticeId).uid, rows.front()[1].text);
}

std::optional<uint32_t> findNoticeByUid(uint32_t userId, const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    if (std::optional<uint32_t> stored = noticeWithStoredUid(userId, uid)) return stored;
    std::optional<uint32_t> named = derivedNoticeId(userId, uid);
    if (!named) return std::nullopt;
    std::vector<store::Row> row = store::readRows(userId, store::Table::notices, kIdentityColumns, 0, *named);
    // A notice with a stored UID no longer answers to its derived one. Comparing the whole rebuilt
    // text also rejects another created time, "012" for 12, or trailing characters.
    if (row.empty() || !readCalendar(userId, *named).uid.empty() ||
        derivedUid(userId, *named, row.front()[1].text) != uid)
        return std::nullopt;
    return named;
}

std::string taskUid(const std::string& noticeUid, std::size_t position) {
    return noticeUid + "-task-" + std::to_string(position);
}

namespace {

// Every notice's UID, in ascending notice id.
std::vector<std::pair<uint32_t, std::string>> allUids(uint32_t userId) {
    std::map<uint32_t, StoredCalendar> stored = readCalendars(userId);
    std::vector<std::pair<uint32_t, std::string>> uids;
    for (const store::Row& row : store::readRows(userId, store::Table::notices, kIdentityColumns)) {
        auto found = stored.find(row[0].number);
        uids.emplace_back(row[0].number,
                          uidOf(userId, row[0].number, found == stored.end() ? "" : found->second.uid, row[1].text));
    }
    return uids;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint32_t>>> sharedUids(uint32_t userId) {
    std::map<std::string, std::vector<uint32_t>> all;
    for (auto& [id, uid] : allUids(userId)) all[uid].push_back(id);
    std::vector<std::pair<std::string, std::vector<uint32_t>>> shared;
    // The map's order makes the result sorted by UID.
    for (auto& [uid, ids] : all)
        if (ids.size() > 1) shared.emplace_back(uid, std::move(ids));
    return shared;
}

UidIndex::UidIndex(uint32_t userId) {
    // emplace keeps the first entry, so a shared UID finds the notice listed first; add()
    // overwrites instead.
    for (auto& [id, uid] : allUids(userId)) ids_.emplace(std::move(uid), id);
}

std::optional<uint32_t> UidIndex::find(const std::string& uid) const {
    auto found = ids_.find(uid);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

}  // namespace zcli
