#include "core/notice_snapshot.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bank.h"
#include "core/fault_internal.h"
#include "core/listed_displays.h"
#include "core/record_values.h"

namespace tessik_detail {
namespace {

// The notice row's columns its readers take: its id, category, send mark, state, values 4 and
// 5, texts 8 and 9, the minutes (10 to 12), start, end, text 16, the paired word and text, words
// 22 and 30. The others (times of add and change, the identity from outside, the unused) are not
// read; a reader that takes one gets 0 or an empty text.
constexpr int kNoticeRowRead[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 14, 15, 16, 17, 20, 22, 30};

// More rows than any notice has: beyond them the readers ask the tables get by get.
constexpr size_t kMostRows = 4096;

// The columns asked of the engine: those kept (see keptColumns), less a child row's notice,
// which the filter gives, and of the notice row those that a reader of a whole notice takes;
// and which of them are texts.
using ReadShape = DecodedRows::Shape;

const ReadShape& readShape(int table) {
    static const auto shapes = [] {
        std::vector<ReadShape> all(kHostTableCount);
        for (int t = 0; t < kHostTableCount; ++t)
            for (int c : keptColumns(t)) {
                if (t > 0 && c == kTableKeys[t].notice) continue;
                if (t == 0 && !std::binary_search(std::begin(kNoticeRowRead), std::end(kNoticeRowRead), c)) continue;
                all[t].columns.push_back(c);
                all[t].text.push_back(tableDef(t)->columns[c].type == ColumnType::text);
            }
        return all;
    }();
    return shapes[table];
}

// The notice row's columns a display reads: value 5, the texts 8, 9 and 16, start and end.
const ReadShape& displayShape() {
    static const ReadShape shape = [] {
        ReadShape s;
        for (int c : {5, 8, 9, 14, 15, 16}) {
            s.columns.push_back(c);
            s.text.push_back(tableDef(0)->columns[c].type == ColumnType::text);
        }
        return s;
    }();
    return shape;
}

// The contacts' columns a display reads of the notice's own contacts (its notice and owner the
// filter gives): the role first, which decides whether the row is kept.
constexpr uint64_t kDisplayedRoles = 5;
const ReadShape& displayContactShape() {
    static const ReadShape shape = [] {
        ReadShape s;
        for (int c : {5, 0, 1, 6, 7}) {
            s.columns.push_back(c);
            s.text.push_back(tableDef(2)->columns[c].type == ColumnType::text);
        }
        return s;
    }();
    return shape;
}

// Copies the n characters up to their first zero to out, which has room for n, and gives how
// many it copied: sixteen at a time, each chunk looked at before it is stored, the last few in
// a chunk that overlaps the one before (whose characters held no zero). One pass over the text,
// where a scan for the zero and then a copy took two.
size_t copyToZero(const char16_t* text, size_t n, char16_t* out) {
#if defined(__SSE2__)
    if (n >= 8) {
        const __m128i zero = _mm_setzero_si128();
        auto load = [&](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)); };
        auto store = [&](size_t i, __m128i chunk) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), chunk); };
        auto hasZero = [&](__m128i chunk) { return _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, zero)) != 0; };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = load(i), b = load(i + 8);
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)))) break;
            store(i, a);
            store(i + 8, b);
        }
        bool zeroAhead = i + 16 <= n;  // the loop stopped at a chunk with a zero
        if (!zeroAhead && i + 8 <= n) {
            const __m128i a = load(i);
            zeroAhead = hasZero(a);
            if (!zeroAhead) {
                store(i, a);
                i += 8;
            }
        }
        if (!zeroAhead) {
            if (i == n) return n;
            const __m128i last = load(n - 8);
            if (!hasZero(last)) {
                store(n - 8, last);
                return n;
            }
        }
        const size_t end = i + zeroAt(text + i, n - i);
        std::copy(text + i, text + end, out + i);
        return end;
    }
#endif
    const size_t end = zeroAt(text, n);
    std::copy(text, text + end, out);
    return end;
}

}  // namespace

int NoticeSnapshot::readTable(Storage& storage, int table, int64_t* queries) {
    const ReadShape& shape = readShape(table);
    Group group;
    group.conditions.push_back({kTableKeys[table].notice, Match::equal, {false, notice_, {}}});
    std::unique_ptr<Cursor> cursor;
    ++*queries;
    int rc = table == 0 ? storage.select(table, shape.columns, std::span<const Group>(&group, 1), cursor)
                        : storage.selectAnyOrder(table, shape.columns, std::span<const Group>(&group, 1), cursor);
    return fillTable(table, cursor, rc, shape);
}

bool NoticeSnapshot::readAll(Storage& storage, int64_t* queries, int* rc, uint64_t* aloneVersion) {
    // In the order GetNotice's readers ask for them, so that a child table the server fails to
    // read fails the reader it failed before, the tables asked for before it being read.
    static constexpr int kOrder[kHostTableCount] = {0, 2, 3, 1};
    // Built once, their room kept: the host calls from one thread.
    static SelectRequest requests[kHostTableCount];
    for (int k = 0; k < kHostTableCount; ++k) {
        const int t = kOrder[k];
        if (requests[k].where.empty()) {
            requests[k].table = t;
            requests[k].columns = &readShape(t).columns;
            requests[k].where.resize(1);
            requests[k].where[0].conditions.push_back({kTableKeys[t].notice, Match::equal, {false, 0, {}}});
        }
        requests[k].where[0].conditions[0].value.number = notice_;
        requests[k].cursor.reset();
        requests[k].rc = 0;
    }
    if (aloneVersion ? !storage.selectManyAlone(requests, aloneVersion) : !storage.selectMany(requests)) return false;
    *queries += kHostTableCount;
    *rc = fillTable(0, requests[0].cursor, requests[0].rc, readShape(0));
    read_[0] = *rc == 0;
    bool failed = false;
    for (int k = 1; k < kHostTableCount && *rc == 0; ++k) {
        const int t = kOrder[k];
        // Met when a reader asks for the table, as reading it then would have met it; those
        // after a failure were refused as the failed transaction refuses them.
        int met = failed ? requests[k].rc : fillTable(t, requests[k].cursor, requests[k].rc, readShape(t));
        if (failed && met == 0) met = code(Result::transactionLost);
        failed = failed || met != 0;
        read_[t] = met == 0;
        failed_[t] = met;
        // Alone, no table may be read later in the transaction the others were read in.
        if (aloneVersion && met != 0) *rc = met;
    }
    // The answers not read hold the engine's statements: released now, not at the next read.
    for (SelectRequest& request : requests) request.cursor.reset();
    return true;
}

bool NoticeSnapshot::readAlone(Storage& storage, uint32_t notice, int64_t* queries, uint64_t* version, int* rc) {
    forget();
    notice_ = notice;
    *rc = 0;
    if (!readAll(storage, queries, rc, version)) return false;
    if (*rc != 0)
        forget();
    else
        valid_ = readNow = true;
    return true;
}

int DecodedRows::fill(size_t width, std::unique_ptr<Cursor>& cursor, int rc, const Shape& shape, const Taking& taking) {
    width_ = width;
    count_ = 0;
    const size_t n = shape.columns.size();
    held_ = texts_mask_ = 0;
    for (int key : taking.keyColumns)
        if (key >= 0) held_ |= uint64_t{1} << key;
    for (size_t i = 0; i < n; ++i) {
        held_ |= uint64_t{1} << shape.columns[i];
        if (shape.text[i]) texts_mask_ |= uint64_t{1} << shape.columns[i];
    }
    // The cells and texts keep their room from the rows taken before: they grow, by doubling,
    // only where these rows need more, and only what they take in is written.
    size_t used = 0;  // characters of texts_ taken
    for (; rc == 0; rc = cursor->step()) {
        uint64_t decides = 0;
        if (taking.belowAt >= 0 && (decides = cursor->integer(taking.belowAt)) >= taking.below) continue;
        if (count_ == taking.most) {
            rc = -1;
            break;
        }
        if (cells_.size() < (count_ + 1) * width) cells_.resize(std::max(2 * cells_.size(), (count_ + 1) * width));
        uint64_t* row = cells_.data() + count_ * width;
        std::fill_n(row, width, uint64_t{0});
        for (int k = 0; k < 2; ++k)
            if (taking.keyColumns[k] >= 0) row[taking.keyColumns[k]] = taking.keyValues[k];
        for (size_t i = 0; i < n; ++i) {
            const int column = shape.columns[i];
            if (!shape.text[i]) {
                row[column] = static_cast<int>(i) == taking.belowAt ? decides : cursor->integer(static_cast<int>(i));
                continue;
            }
            const std::u16string_view text = cursor->text(static_cast<int>(i));
            if (texts_.size() < used + text.size()) texts_.resize(std::max(2 * texts_.size(), used + text.size()));
            char16_t* at = texts_.data() + used;
            size_t length = text.size();
            if (taking.cutAtZero)
                length = copyToZero(text.data(), length, at);
            else
                std::copy(text.begin(), text.end(), at);
            row[column] = static_cast<uint64_t>(used) << 32 | length;
            used += length;
        }
        ++count_;
    }
    cursor.reset();
    return rc == 100 ? 0 : rc;
}

void DecodedRows::sortById() {
    auto id = [&](uint32_t r) { return cells_[r * width_]; };
    order_.resize(count_);
    for (size_t r = 0; r < count_; ++r) order_[r] = static_cast<uint32_t>(r);
    auto byId = [&](uint32_t a, uint32_t b) { return id(a) < id(b); };
    if (std::is_sorted(order_.begin(), order_.end(), byId)) return;
    std::sort(order_.begin(), order_.end(), byId);
    sorted_.resize(std::max(sorted_.size(), count_ * width_));
    for (size_t r = 0; r < count_; ++r)
        std::copy_n(cells_.begin() + order_[r] * width_, width_, sorted_.begin() + r * width_);
    cells_.swap(sorted_);
}

int NoticeSnapshot::fillTable(int table, std::unique_ptr<Cursor>& cursor, int rc, const DecodedRows::Shape& shape,
                              bool ownDisplayed) {
    DecodedRows& rows = rows_[table];
    DecodedRows::Taking taking;
    taking.cutAtZero = true;
    taking.most = kMostRows;
    taking.keyColumns[0] = kTableKeys[table].notice;
    taking.keyValues[0] = notice_;
    if (ownDisplayed) {
        // The notice's own contacts of the displayed roles: the role comes first in the shape.
        taking.keyColumns[1] = kTableKeys[table].owner;
        taking.keyValues[1] = notice_;
        taking.belowAt = 0;
        taking.below = kDisplayedRoles;
    }
    rc = rows.fill(tableDef(table)->columns.size(), cursor, rc, shape, taking);
    if (rc != 0) return rc;
    if (kTableKeys[table].list < 0) {
        rows.sortById();
        return 0;
    }

    // A list's rows are read by owner and role or kind, each list in ascending row id: the
    // engine's index gives them so, else they are sorted.
    auto& entries = lists_[table - 2];
    auto& listRows = listRows_[table - 2];
    entries.clear();
    listRows.clear();
    for (size_t r = 0; r < rows.size(); ++r)
        entries.push_back({rows.number(r, kTableKeys[table].owner), rows.number(r, kTableKeys[table].list),
                           rows.number(r, 0), static_cast<uint32_t>(r)});
    if (!std::is_sorted(entries.begin(), entries.end())) std::sort(entries.begin(), entries.end());
    for (const Entry& e : entries) listRows.push_back(e.row);
    return 0;
}

bool NoticeSnapshot::readDisplay(Storage& storage, uint32_t notice, int64_t* queries, uint64_t* aloneVersion, int* rc) {
    forget();
    notice_ = notice;
    *rc = 0;
    // Built once, their room kept: the host calls from one thread.
    static SelectRequest requests[2];
    if (requests[0].where.empty()) {
        requests[0].table = 0;
        requests[0].columns = &displayShape().columns;
        requests[0].where.resize(1);
        requests[0].where[0].conditions.push_back({0, Match::equal, {false, 0, {}}});
        requests[1].table = 2;
        requests[1].columns = &displayContactShape().columns;
        requests[1].where.resize(1);
        requests[1].where[0].conditions.push_back({kTableKeys[2].notice, Match::equal, {false, 0, {}}});
        requests[1].where[0].conditions.push_back({kTableKeys[2].owner, Match::equal, {false, 0, {}}});
    }
    for (SelectRequest& request : requests) {
        for (Condition& c : request.where[0].conditions) c.value.number = notice;
        request.cursor.reset();
        request.rc = 0;
    }
    if (aloneVersion ? storage.selectManyAlone(requests, aloneVersion) : storage.selectMany(requests)) {
        *queries += 2;
    } else if (aloneVersion) {
        return false;
    } else {
        // One after the other; the contacts of a notice not found are not read.
        ++*queries;
        requests[0].rc = storage.select(0, *requests[0].columns, requests[0].where, requests[0].cursor);
        if (requests[0].rc == 0) {
            ++*queries;
            requests[1].rc = storage.selectAnyOrder(2, *requests[1].columns, requests[1].where, requests[1].cursor);
        } else {
            requests[1].rc = 100;
        }
    }
    *rc = takeDisplay(notice, requests[0].cursor, requests[0].rc, requests[1].cursor, requests[1].rc);
    return true;
}

int NoticeSnapshot::takeDisplay(uint32_t notice, std::unique_ptr<Cursor>& row, int rowRc,
                                std::unique_ptr<Cursor>& contacts, int contactsRc) {
    forget();
    notice_ = notice;
    int rc = fillTable(0, row, rowRc, displayShape());
    if (rc == 0) rc = fillTable(2, contacts, contactsRc, displayContactShape(), true);
    contacts.reset();  // not read where the row was not found or failed
    if (rc != 0) {
        forget();
        return rc;
    }
    valid_ = true;
    readNow = true;
    displayOnly_ = true;
    read_[2] = true;
    return 0;
}

const DecodedRows::Shape& NoticeSnapshot::displayShapeOf(int table) {
    return table == 0 ? displayShape() : displayContactShape();
}

int NoticeSnapshot::read(Storage& storage, uint32_t notice, int table, int64_t* queries, bool whole) {
    // A display's part of the notice gives way to the whole where more is asked of it.
    if (valid_ && notice_ == notice && displayOnly_ && (whole || table == 1 || table == 3)) forget();
    if (!valid_ || notice_ != notice) {
        forget();
        notice_ = notice;
        // Where the engine sends them together, the row and every child table at once: the
        // readers of a notice ask for most of them, and each on its own would be a round trip.
        int rc = 0;
        if (!readAll(storage, queries, &rc)) rc = readTable(storage, 0, queries);
        if (rc != 0) {
            forget();
            return rc;
        }
        valid_ = readNow = true;
    }
    if (table > 0 && table < kHostTableCount && !read_[table]) {
        if (int rc = failed_[table]) {
            forget();
            return rc;
        }
        if (int rc = readTable(storage, table, queries)) {
            forget();
            return rc;
        }
        read_[table] = true;
    }
    return 0;
}

std::span<const uint32_t> NoticeSnapshot::list(int table, uint64_t owner, uint64_t which) const {
    const auto& entries = lists_[table - 2];
    const Entry low{owner, which, 0, 0};
    // A whole notice's readers ask for its lists in order: the next begins where the last ended.
    size_t& hint = listHint_[table - 2];
    auto first = entries.begin() + static_cast<std::ptrdiff_t>(std::min(hint, entries.size()));
    if (!((first == entries.begin() || *(first - 1) < low) && (first == entries.end() || !(*first < low))))
        first = std::lower_bound(entries.begin(), entries.end(), low);
    auto last = first;
    while (last != entries.end() && last->owner == owner && last->which == which) ++last;
    hint = static_cast<size_t>(last - entries.begin());
    const auto& rows = listRows_[table - 2];
    return std::span<const uint32_t>(rows.data() + (first - entries.begin()), static_cast<size_t>(last - first));
}

long NoticeSnapshot::task(uint64_t taskId) const {
    const DecodedRows& tasks = rows_[1];
    size_t low = 0, high = tasks.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (tasks.number(mid, 0) < taskId)
            low = mid + 1;
        else
            high = mid;
    }
    return low < tasks.size() && tasks.number(low, 0) == taskId ? static_cast<long>(low) : -1;
}

void NoticeCache::checkVersion(Storage& storage) {
    if (versionRead_) return;
    // Once per transaction: the engine's count as this transaction sees the file.
    versionRead_ = true;
    versionKnown_ = acrossTransactions && storage.dataVersion(&version_);
    for (NoticeSnapshot& e : entries_)
        if (e.valid() && !e.checked) {
            if (versionKnown_ && e.versioned && e.version == version_)
                e.checked = true;
            else
                e.forget();
        }
}

NoticeSnapshot* NoticeCache::entryFor(uint32_t notice, bool* kept) {
    *kept = false;
    for (NoticeSnapshot& e : entries_)
        if (e.valid() && e.checked && e.notice() == notice) {
            *kept = true;
            return &e;
        }
    // The one unused longest.
    NoticeSnapshot* entry = &entries_[0];
    for (NoticeSnapshot& e : entries_)
        if (!e.valid() || (entry->valid() && e.lastUse < entry->lastUse)) entry = &e;
    entry->forget();
    return entry;
}

NoticeSnapshot* NoticeCache::took(NoticeSnapshot* entry, uint32_t notice, int rc) {
    entry->lastUse = ++uses_;
    if (rc != 0) {
        entry->forget();
        failed_ = true;
        failedNotice_ = notice;
        return nullptr;
    }
    entry->checked = true;
    entry->versioned = versionKnown_;
    entry->version = version_;
    return entry;
}

NoticeSnapshot* NoticeCache::tookAlone(NoticeSnapshot* entry, uint32_t notice, uint64_t version, int rc) {
    if (rc != 0) {
        aloneOff_ = true;
        failed_ = true;
        failedNotice_ = notice;
        return nullptr;
    }
    // What checkVersion() does once per transaction, with the count read alongside.
    versionRead_ = true;
    versionKnown_ = acrossTransactions;
    version_ = version;
    for (NoticeSnapshot& e : entries_)
        if (&e != entry && e.valid() && !e.checked) {
            if (versionKnown_ && e.versioned && e.version == version_)
                e.checked = true;
            else
                e.forget();
        }
    return took(entry, notice, 0);
}

NoticeSnapshot* NoticeCache::serve(Storage& storage, uint32_t notice, int table, int64_t* queries, bool whole) {
    checkVersion(storage);
    if (failed_ && failedNotice_ == notice) return nullptr;
    bool kept = false;
    NoticeSnapshot* entry = entryFor(notice, &kept);
    return took(entry, notice, entry->read(storage, notice, table, queries, whole));
}

// Alone only where nothing of the notice is kept: a kept notice's count is asked first.
NoticeSnapshot* NoticeCache::serveAlone(Storage& storage, uint32_t notice, int64_t* queries) {
    if (versionRead_ || failed_ || aloneOff_) return nullptr;
    for (const NoticeSnapshot& e : entries_)
        if (e.valid() && e.notice() == notice) return nullptr;
    bool kept = false;
    NoticeSnapshot* entry = entryFor(notice, &kept);
    uint64_t version = 0;
    int rc = 0;
    if (!entry->readAlone(storage, notice, queries, &version, &rc)) {
        aloneOff_ = true;
        return nullptr;
    }
    return tookAlone(entry, notice, version, rc);
}

NoticeSnapshot* NoticeCache::displayEntry(uint32_t notice) {
    for (NoticeSnapshot& e : entries_)
        if (e.valid() && e.notice() == notice) e.forget();
    bool kept = false;
    return entryFor(notice, &kept);
}

bool NoticeCache::serveListed(ListedDisplays& listed, Storage& storage, uint32_t notice) {
    if (versionRead_ || failed_ || aloneOff_ || !listed.holds(storage, notice)) return false;
    NoticeSnapshot* entry = displayEntry(notice);
    uint64_t version = 0;
    if (!listed.give(notice, *entry, &version)) return false;
    // Nothing was written since the listing read the count beside these rows: the count stands.
    entry = tookAlone(entry, notice, version, 0);
    if (entry) entry->versioned = false;
    return entry != nullptr;
}

bool NoticeCache::serveDisplay(Storage& storage, uint32_t notice, int64_t* queries, bool alone) {
    auto entryForDisplay = [&] { return displayEntry(notice); };
    NoticeSnapshot* entry = nullptr;
    int rc = 0;
    if (alone) {
        if (versionRead_ || failed_ || aloneOff_) return false;
        entry = entryForDisplay();
        uint64_t version = 0;
        if (!entry->readDisplay(storage, notice, queries, &version, &rc)) {
            aloneOff_ = true;
            return false;
        }
        entry = tookAlone(entry, notice, version, rc);
    } else {
        checkVersion(storage);
        if (failed_ && failedNotice_ == notice) return false;
        if (readNow(notice)) return true;
        entry = entryForDisplay();
        entry->readDisplay(storage, notice, queries, nullptr, &rc);
        entry = took(entry, notice, rc);
    }
    if (entry) entry->versioned = false;
    return entry != nullptr;
}

void NoticeCache::transactionEnds() {
    versionRead_ = false;
    failed_ = false;
    for (NoticeSnapshot& e : entries_) {
        e.checked = e.readNow = false;
        if (!e.versioned) e.forget();
    }
}

const NoticeSnapshot* NoticeSnapshot::of(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, int table, bool whole) {
    if (!bank || faults::armed.load() != 0) return nullptr;
    return Access::bank(bank).noticeSnapshot(notice, table, whole);
}

bool NoticeSnapshot::readForDisplay(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, bool last) {
    if (!bank || faults::armed.load() != 0) return false;
    return Access::bank(bank).displaySnapshot(notice, last);
}

void NoticeSnapshot::readDisplaysWithListing(VORLAN_PC_DATABASE::CDatabank* bank) {
    if (!bank || faults::armed.load() != 0) return;
    Access::bank(bank).wantListing();
}

bool SnapshotGet::open(VORLAN_PC_DATABASE::CDatabank* bank, const NoticeRows& which, uint64_t columns) {
    const int table = which.table;
    if (!bank || table < 0 || table >= kHostTableCount || faults::armed.load() != 0) return false;
    const NoticeSnapshot* snapshot = NoticeSnapshot::of(bank, which.notice, table);
    // A display's part of the notice answers a display's gets; for more the notice is read whole.
    if (snapshot && snapshot->displayOnly() &&
        ((columns & ~snapshot->rows(table).heldColumns()) ||
         (table == 2 && (which.owner != which.notice || which.list >= kDisplayedRoles))))
        snapshot = NoticeSnapshot::of(bank, which.notice, table, true);
    if (!snapshot || (columns & ~snapshot->rows(table).heldColumns())) return false;
    rows_ = &snapshot->rows(table);
    table_ = table;
    listed_ = nullptr;
    next_ = 0;
    end_ = rows_->size();
    if (kTableKeys[table].list >= 0) {
        const std::span<const uint32_t> rows = snapshot->list(table, which.owner, which.list);
        listed_ = rows.data();
        end_ = rows.size();
    } else if (which.oneTask) {
        const long at = snapshot->task(which.task);
        next_ = at < 0 ? 0 : static_cast<size_t>(at);
        end_ = at < 0 ? 0 : next_ + 1;
    }
    textColumns_ = rows_->textColumns();
    moves_ = values_ = 0;
    found_ = seek();
    return true;
}

void SnapshotGet::countServed() {
    using VORLAN_PC_DATABASE::fault::Call;
    auto& counts = faults::counts;
    const int slot = faults::slot(table_);
    counts[static_cast<int>(Call::get)][slot].fetch_add(1, std::memory_order_relaxed);
    if (moves_) counts[static_cast<int>(Call::moveNext)][slot].fetch_add(moves_, std::memory_order_relaxed);
    if (values_) counts[static_cast<int>(Call::readValue)][slot].fetch_add(values_, std::memory_order_relaxed);
}

}  // namespace tessik_detail
