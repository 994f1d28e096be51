// The stable identity (UID) of a notice, shared by every document format the tool reads and
// writes. A notice that came from outside keeps the identity it came with in the calendar table
// (calendar_store.h); any other notice's UID is derived from what is stored with it:
// zandrel-<user>-<notice>-<created YYYYMMDDTHHMMSS>@zandrel.
// A task's UID is its notice's UID, "-task-" and its 1-based place in the notice's task order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zcli {

// The notice table's column with the time the notice was added (written once, by the add).
constexpr uint32_t kCreatedColumn = 6;

// The UID of a notice: the stored one when not empty, else the derived form.
std::string uidOf(uint32_t userId, uint32_t noticeId, const std::string& stored, const std::u16string& createdAt);

// The UID of a notice of the user's database (the open session's user); "" when there is no
// such notice. Throws a refusal when the row cannot be read.
std::string noticeUid(uint32_t userId, uint32_t noticeId);

// The notice that UID names in the user's database: the one whose stored UID it is; else, for
// the derived form naming this user, the notice of that id whose created time matches and that
// stores no UID. Throws a refusal when the rows cannot be read.
std::optional<uint32_t> findNoticeByUid(uint32_t userId, const std::string& uid);

std::string taskUid(const std::string& noticeUid, std::size_t position);

// The UIDs that more than one notice of the user's database has, each with those notices' ids.
std::vector<std::pair<std::string, std::vector<uint32_t>>> sharedUids(uint32_t userId);

// Every UID of the user's database from one read of the notice table, for commands that look up
// many (import). add() records a notice written since.
class UidIndex {
public:
    explicit UidIndex(uint32_t userId);
    std::optional<uint32_t> find(const std::string& uid) const;
    void add(const std::string& uid, uint32_t noticeId) { ids_[uid] = noticeId; }

private:
    std::unordered_map<std::string, uint32_t> ids_;
};

}  // namespace zcli
