/*
 * Sends a listing together with two further selects, decodes the notice rows and their contacts
 * into two row stores, and later replays them through in-memory cursors to
 * NoticeSnapshot::takeDisplay, as if an engine had answered. A read fills the stores and sets
 * kept_ last, so a partial fill is never served. The caller asks holds() before give(), because
 * give() looks at kept_ but not at age or at changes heard.
 */
#include "core/listed_displays.h"

#include <algorithm>

#include "core/schema.h"

namespace tessik_detail {
namespace {

// More contacts than the listed notices' own of every role have; beyond them nothing is kept.
constexpr size_t kMostListedContacts = kMostListed * 4096;

// The columns read of the listed notices: a display's (NoticeSnapshot::displayShapeOf), and the
// one that tells whose they are, the notice row's id first, a contact's notice last.
const DecodedRows::Shape& listedShape(int table) {
    // Built once and static, because the requests and cursors point at these column lists rather
    // than copying them.
    static const auto shapes = [] {
        DecodedRows::Shape all[2];
        for (int t : {0, 2}) {
            DecodedRows::Shape& s = all[t / 2];
            const DecodedRows::Shape& display = NoticeSnapshot::displayShapeOf(t);
            if (t == 0) s.columns.push_back(0), s.text.push_back(false);
            s.columns.insert(s.columns.end(), display.columns.begin(), display.columns.end());
            s.text.insert(s.text.end(), display.text.begin(), display.text.end());
            if (t == 2) s.columns.push_back(kTableKeys[2].notice), s.text.push_back(false);
        }
        return std::pair(all[0], all[1]);
    }();
    return table == 0 ? shapes.first : shapes.second;
}

// Kept rows as a select of a display's columns answers them: standing on the first.
class ListedCursor final : public Cursor {
public:
    // Rows and columns are held by reference, so the cursor must not outlive them; `at` must name
    // at least one row, since reading starts without a step().
    ListedCursor(const DecodedRows& rows, const std::vector<int>& columns, std::vector<uint32_t> at)
        : rows_(rows), columns_(columns), at_(std::move(at)) {}
    int step() override { return ++next_ < at_.size() ? 0 : 100; }
    // The index is a position in the select, while the cells lie by table column: for contacts,
    // index 0 reads column 5.
    uint64_t integer(int index) override { return rows_.number(at_[next_], columns_[static_cast<size_t>(index)]); }
    std::u16string_view text(int index) override {
        return rows_.text(at_[next_], columns_[static_cast<size_t>(index)]);
    }

private:
    const DecodedRows& rows_;
    const std::vector<int>& columns_;
    std::vector<uint32_t> at_;
    size_t next_ = 0;
};

}  // namespace

bool ListedDisplays::read(Storage& storage, const std::vector<int>& columns, std::span<const Group> where,
                          std::unique_ptr<Cursor>& out, int* rc, int64_t* queries) {
    kept_ = false;
    // Heard before the listing is sent: a commit heard while it is answered counts as a change.
    uint64_t heard = 0;
    if (!storage.changesHeard(&heard)) return false;
    SelectRequest listing, rows, contacts;
    listing.table = 0;
    listing.columns = &columns;
    listing.where.assign(where.begin(), where.end());
    rows.table = 0;
    rows.columns = &listedShape(0).columns;
    contacts.table = 2;
    contacts.columns = &listedShape(2).columns;
    uint64_t version = 0;
    if (!storage.selectListingAlone(listing, kMostListed, rows, contacts, &version)) return false;
    *queries += 3;
    out = std::move(listing.cursor);
    *rc = listing.rc;
    // An empty listing (100) goes on and is kept; any other code is the caller's answer, with
    // nothing kept.
    if (*rc != 0 && *rc != 100) return true;
    DecodedRows::Taking taking;
    taking.most = kMostListed;
    // Too many rows also fail the fill, with -1; the listing already handed out still stands, so
    // the result is true.
    if (rows_.fill(tableDef(0)->columns.size(), rows.cursor, rows.rc, listedShape(0), taking) != 0) return true;
    taking.most = kMostListedContacts;
    if (contacts_.fill(tableDef(2)->columns.size(), contacts.cursor, contacts.rc, listedShape(2), taking) != 0)
        return true;
    // holds() searches by id. The contacts must be sorted before owned_ records their positions,
    // and this also gives each notice's contacts in ascending id.
    rows_.sortById();
    contacts_.sortById();
    owned_.clear();
    for (size_t r = 0; r < contacts_.size(); ++r)
        owned_.emplace_back(contacts_.number(r, kTableKeys[2].notice), static_cast<uint32_t>(r));
    std::sort(owned_.begin(), owned_.end());
    heard_ = heard;
    version_ = version;
    readAt_ = std::chrono::steady_clock::now();
    kept_ = true;
    return true;
}

bool ListedDisplays::holds(Storage& storage, uint32_t notice) {
    if (!kept_) return false;
    uint64_t heard = 0;
    // A count that cannot be had is treated like a change; once dropped, the rows stay so until
    // the next read().
    if (std::chrono::steady_clock::now() - readAt_ >= fresh_ || !storage.changesHeard(&heard) || heard != heard_) {
        kept_ = false;
        return false;
    }
    // With ids 3, 7, 9, looking for 8 ends at low = 2, whose id 9 differs: false, yet the rows
    // stay kept for other notices.
    size_t low = 0, high = rows_.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (rows_.number(mid, 0) < notice)
            low = mid + 1;
        else
            high = mid;
    }
    return low < rows_.size() && rows_.number(low, 0) == notice;
}

bool ListedDisplays::give(uint32_t notice, NoticeSnapshot& into, uint64_t* version) {
    size_t row = 0;
    while (row < rows_.size() && rows_.number(row, 0) != notice) ++row;
    if (!kept_ || row == rows_.size()) return false;
    std::vector<uint32_t> owned;
    // Row 0 makes this the smallest possible pair for the notice, so the search lands on its first
    // contact.
    auto first = std::lower_bound(owned_.begin(), owned_.end(), std::pair<uint64_t, uint32_t>(notice, 0));
    for (auto it = first; it != owned_.end() && it->first == notice; ++it) owned.push_back(it->second);
    std::unique_ptr<Cursor> rowCursor = std::make_unique<ListedCursor>(
        rows_, NoticeSnapshot::displayShapeOf(0).columns, std::vector<uint32_t>{static_cast<uint32_t>(row)});
    // A notice without contacts is still answered: 100 means no rows, and the null cursor is then
    // never stepped.
    const int contactsRc = owned.empty() ? 100 : 0;
    std::unique_ptr<Cursor> contactCursor;
    if (!owned.empty())
        contactCursor =
            std::make_unique<ListedCursor>(contacts_, NoticeSnapshot::displayShapeOf(2).columns, std::move(owned));
    // The fill there copies the cells and texts, so the snapshot does not depend on these stores
    // afterwards; it also leaves out contacts whose role is not displayed.
    if (into.takeDisplay(notice, rowCursor, 0, contactCursor, contactsRc) != 0) return false;
    *version = version_;
    return true;
}

}  // namespace tessik_detail
