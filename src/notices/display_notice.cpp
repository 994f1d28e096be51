#include "notices/display_notice.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/table_access.h"
#include "notices/notice_loading.h"
#include "records/contact_storage.h"
#include "records/spare_nodes.h"

namespace zandrel {
namespace {

constexpr uint32_t kDisplayedRoles = 5;

// The display cache and the notice it holds.
struct DisplayState {
    stNotice cache;
    uint32_t rememberedId = 0;  // the notice of the last read that succeeded or found no row; 0: none
};

// Built at the first call, kept until unload.
DisplayState& displayState() {
    static DisplayState state;
    return state;
}

// 1 read, 100 no row, 0 failed (logged).
int readDisplayColumns(uint32_t noticeId, stNotice& notice) {
    using N = NoticeColumn;
    static const ColumnList<N> columns{N::text8, N::text9, N::text16, N::startTime, N::endTime, N::value5};
    Filter filter(kNoticeTable);
    filter.where(N::noticeId, &noticeId, kNumber);
    const ReadResult read = readRows(columns, filter, {u"GetDisplayNotice get Abend", u"GetDisplayNotice Abend"},
                                     OnThrow::stop, [&](auto& row) {
                                         readNoticeTexts(row, notice);
                                         row.number(N::value5, notice.value5);
                                     });
    switch (read) {
        case ReadResult::noRow: return 100;
        case ReadResult::read: return 1;
        case ReadResult::failed: return 0;
    }
    return 0;
}

int readDisplayContacts(uint32_t noticeId, stNotice& notice) {
    for (uint32_t role = 0; role < kDisplayedRoles; ++role) emptyKeepingNodes(notice.roleContacts[role]);
    for (uint32_t role = 0; role < kDisplayedRoles; ++role)
        if (GetContact(notice.roleContacts[role], noticeId, noticeId, role) != 1) return 0;
    return 1;
}

template <TableColumn Column>
constexpr int number(Column column) {
    return static_cast<int>(columnNumber(column));
}

// Texts of contacts may fill the whole buffer (its length in bytes), as GetContact reads them.
constexpr int kContactTextSize = 2 * TextBuffer::kCharacters;

// The display's two statements, decoded straight into the cache: the notice row's display
// columns, and the notice's own contacts, those of roles 0 to 4 kept as the index that holds
// them gives them (sorted into roles and row ids where it does not); counted as
// readDisplayColumns' and readDisplayContacts' calls count. 1 read, 100 no row; -1 where they
// cannot serve (no transaction, a fault armed, a failed statement): then nothing was read or
// counted, and the reader makes its calls. ownTransaction: the reader began the transaction,
// and ends it after these two statements.
int readDisplayDirect(uint32_t noticeId, stNotice& notice, bool ownTransaction) {
    using Call = VORLAN_PC_DATABASE::fault::Call;
    using tessik_detail::Match;
    using N = NoticeColumn;
    using C = ContactColumn;
    static const std::vector<int> rowColumns{number(N::text8),     number(N::text9),   number(N::text16),
                                             number(N::startTime), number(N::endTime), number(N::value5)};
    static const std::vector<int> contactColumns{number(C::role), number(C::contactId), number(C::value1),
                                                 number(C::userName), number(C::text7)};
    const uint64_t id = noticeId;
    // Built once: the host calls from one thread.
    static tessik_detail::Group byId{{{number(N::noticeId), Match::equal, {false, 0, {}}}}, false};
    byId.conditions[0].value.number = id;
    // The notice's own contacts, of every role: the index that holds them gives them in role
    // and row id order, and an alternative of roles would cost the engine more than the rows of
    // the other roles.
    static tessik_detail::Group owned{
        {{number(C::noticeId), Match::equal, {false, 0, {}}}, {number(C::ownerId), Match::equal, {false, 0, {}}}},
        false};
    owned.conditions[0].value.number = owned.conditions[1].value.number = id;
    db::CDatabank* bank = openDataBank();
    tessik_detail::DirectRows row, rows;
    // Both selects in one request where the engine sends them together: on a server each on its
    // own is a round trip. The contacts of a notice not found are not read.
    static std::vector<tessik_detail::SelectRequest> together(2);
    together[0].table = kNoticeTable;
    together[0].columns = &rowColumns;
    together[0].where.assign(1, byId);
    together[1].table = kContactTable;
    together[1].columns = &contactColumns;
    together[1].where.assign(1, owned);
    tessik_detail::DirectRows* const opened[] = {&row, &rows};
    int rcs[2] = {-1, -1};
    const bool sentTogether = tessik_detail::DirectRows::openTogether(bank, together, opened, rcs, ownTransaction);
    const int found = sentTogether ? rcs[0] : row.open(bank, kNoticeTable, rowColumns, std::span(&byId, 1), false);
    if (found != 0 && found != 100) return -1;

    // Every contact row first, so that a failure mid-way changes nothing.
    struct Contact {
        uint64_t role, id, value1;
        size_t name, nameLength, text7, text7Length;
        bool operator<(const Contact& o) const { return role != o.role ? role < o.role : id < o.id; }
    };
    static std::vector<Contact> contacts;
    static std::u16string texts;
    contacts.clear();
    texts.clear();
    if (found == 0) {
        int rc = sentTogether ? rcs[1] : rows.open(bank, kContactTable, contactColumns, std::span(&owned, 1), true);
        for (; rc == 0; rc = rows.next()) {
            Contact c{rows.number(0), rows.number(1), rows.number(2), texts.size(), 0, 0, 0};
            if (c.role >= kDisplayedRoles) continue;
            const std::u16string_view name = rows.text(3), text7 = rows.text(4);
            c.nameLength = cutLength(name, kContactTextSize, true);
            texts.append(name.data(), c.nameLength);
            c.text7 = texts.size();
            c.text7Length = cutLength(text7, kContactTextSize, true);
            texts.append(text7.data(), c.text7Length);
            contacts.push_back(c);
        }
        if (rc != 100) return -1;
    }

    tessik_detail::NoticeSnapshot::count(Call::get, kNoticeTable, 1);
    if (found == 100) return 100;
    // The notice row, found by its id, is the only one: the reader's next MoveNext ends the rows.
    tessik_detail::NoticeSnapshot::count(Call::moveNext, kNoticeTable, 1);
    tessik_detail::NoticeSnapshot::count(Call::readValue, kNoticeTable, static_cast<int>(rowColumns.size()));
    std::u16string* rowTexts[] = {&notice.text8, &notice.text9, &notice.text16, &notice.startTime, &notice.endTime};
    for (int i = 0; i < 5; ++i) {
        const std::u16string_view text = row.text(i);
        rowTexts[i]->assign(text.data(), cutLength(text, kNoticeTextSize, true));
    }
    notice.value5 = static_cast<uint32_t>(row.number(5));

    if (!std::is_sorted(contacts.begin(), contacts.end())) std::stable_sort(contacts.begin(), contacts.end());
    for (uint32_t role = 0; role < kDisplayedRoles; ++role) emptyKeepingNodes(notice.roleContacts[role]);
    for (const Contact& c : contacts) {
        NodeFeed<stContact> feed(notice.roleContacts[c.role]);
        stContact& contact = feed.fresh();
        contact.userName.assign(texts, c.name, c.nameLength);
        contact.text7.assign(texts, c.text7, c.text7Length);
        contact.value1 = static_cast<uint32_t>(c.value1);
        feed.append();
    }
    tessik_detail::NoticeSnapshot::count(Call::get, kContactTable, static_cast<int>(kDisplayedRoles));
    tessik_detail::NoticeSnapshot::count(Call::moveNext, kContactTable, static_cast<int>(contacts.size()));
    tessik_detail::NoticeSnapshot::count(Call::readValue, kContactTable, static_cast<int>(3 * contacts.size()));
    return 1;
}

}  // namespace

int getDisplayNotice(uint32_t noticeId, stNotice** out, int flag) {
    if (!out) return 0;
    DisplayState& state = displayState();
    stNotice& cache = state.cache;
    *out = &cache;
    if (flag != 0) {
        state.rememberedId = 0;
        return 1;
    }
    if (noticeId == state.rememberedId) return 1;
    // Only a read that succeeded may be answered from the cache again: after a failure the
    // cache holds part of this notice and part of the one before.
    state.rememberedId = 0;

    // Inside a caller's transaction the display reads in its snapshot, and is not the last read.
    db::CDatabank* bank = openDataBank();
    const bool ownTransaction = bank && !bank->inTransaction();
    ReadTransaction snapshot;
    if (readDisplayDirect(noticeId, cache, ownTransaction) < 0) {
        const int rc = readDisplayColumns(noticeId, cache);
        if (rc == 0 || (rc == 1 && readDisplayContacts(noticeId, cache) == 0)) return 0;
    }
    state.rememberedId = noticeId;
    return 1;
}

}  // namespace zandrel
