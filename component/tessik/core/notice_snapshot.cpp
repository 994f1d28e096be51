#include "core/notice_snapshot.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bank.h"
#include "core/fault_internal.h"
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

// Where the first zero lies among the n characters, n when there is none: sixteen at a time,
// the last few in a chunk that overlaps the one before (whose characters held no zero).
size_t firstZero(const char16_t* text, size_t n) {
#if defined(__SSE2__)
    if (n >= 8) {
        const __m128i zero = _mm_setzero_si128();
        auto zerosAt = [&](size_t i) {
            return _mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), zero));
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), zero);
            const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8)), zero);
            if (_mm_movemask_epi8(_mm_or_si128(a, b))) return i + zeroAt(text + i, 16);
        }
        if (i + 8 <= n) {
            if (int zeros = zerosAt(i)) return i + static_cast<size_t>(__builtin_ctz(zeros)) / 2;
            i += 8;
        }
        if (i == n) return n;
        const int zeros = zerosAt(n - 8);
        return zeros ? n - 8 + static_cast<size_t>(__builtin_ctz(zeros)) / 2 : n;
    }
#endif
    return zeroAt(text, n);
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
    return fillTable(table, cursor, rc);
}

bool NoticeSnapshot::readAll(Storage& storage, int64_t* queries, int* rc, uint64_t* aloneVersion) {
    // In the order GetNotice's readers ask for them, so that a child table the server fails to
    // read fails the reader it failed before, the tables asked for before it being read.
    static constexpr int kOrder[kHostTableCount] = {0, 2, 3, 1};
    SelectRequest requests[kHostTableCount];
    for (int k = 0; k < kHostTableCount; ++k) {
        const int t = kOrder[k];
        requests[k].table = t;
        requests[k].columns = &readShape(t).columns;
        Group group;
        group.conditions.push_back({kTableKeys[t].notice, Match::equal, {false, notice_, {}}});
        requests[k].where.push_back(std::move(group));
    }
    if (aloneVersion ? !storage.selectManyAlone(requests, aloneVersion) : !storage.selectMany(requests)) return false;
    *queries += kHostTableCount;
    *rc = fillTable(0, requests[0].cursor, requests[0].rc);
    read_[0] = *rc == 0;
    bool failed = false;
    for (int k = 1; k < kHostTableCount && *rc == 0; ++k) {
        const int t = kOrder[k];
        // Met when a reader asks for the table, as reading it then would have met it; those
        // after a failure were refused as the failed transaction refuses them.
        int met = failed ? requests[k].rc : fillTable(t, requests[k].cursor, requests[k].rc);
        if (failed && met == 0) met = code(Result::transactionLost);
        failed = failed || met != 0;
        read_[t] = met == 0;
        failed_[t] = met;
        // Alone, no table may be read later in the transaction the others were read in.
        if (aloneVersion && met != 0) *rc = met;
    }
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
        valid_ = true;
    return true;
}

int DecodedRows::fill(size_t width, std::unique_ptr<Cursor>& cursor, int rc, const Shape& shape, bool cutAtZero,
                      size_t most, int keyColumn, uint64_t keyValue) {
    width_ = width;
    count_ = 0;
    cells_.clear();
    texts_.clear();
    const size_t n = shape.columns.size();
    held_ = keyColumn >= 0 ? uint64_t{1} << keyColumn : 0;
    texts_mask_ = 0;
    for (size_t i = 0; i < n; ++i) {
        held_ |= uint64_t{1} << shape.columns[i];
        if (shape.text[i]) texts_mask_ |= uint64_t{1} << shape.columns[i];
    }
    while (rc == 0) {
        if (count_ == most) {
            rc = -1;
            break;
        }
        cells_.resize(cells_.size() + width);
        uint64_t* row = cells_.data() + count_ * width;
        if (keyColumn >= 0) row[keyColumn] = keyValue;
        for (size_t i = 0; i < n; ++i) {
            const int column = shape.columns[i];
            if (!shape.text[i]) {
                row[column] = cursor->integer(static_cast<int>(i));
                continue;
            }
            const std::u16string_view text = cursor->text(static_cast<int>(i));
            const size_t length = cutAtZero ? firstZero(text.data(), text.size()) : text.size();
            row[column] = static_cast<uint64_t>(texts_.size()) << 32 | length;
            texts_.append(text.data(), length);
        }
        ++count_;
        rc = cursor->step();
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
    sorted_.resize(cells_.size());
    for (size_t r = 0; r < count_; ++r)
        std::copy_n(cells_.begin() + order_[r] * width_, width_, sorted_.begin() + r * width_);
    cells_.swap(sorted_);
}

int NoticeSnapshot::fillTable(int table, std::unique_ptr<Cursor>& cursor, int rc) {
    DecodedRows& rows = rows_[table];
    rc = rows.fill(tableDef(table)->columns.size(), cursor, rc, readShape(table), true, kMostRows,
                   kTableKeys[table].notice, notice_);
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

int NoticeSnapshot::read(Storage& storage, uint32_t notice, int table, int64_t* queries) {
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
        valid_ = true;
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

NoticeSnapshot* NoticeCache::serve(Storage& storage, uint32_t notice, int table, int64_t* queries) {
    if (!versionRead_) {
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
    if (failed_ && failedNotice_ == notice) return nullptr;
    NoticeSnapshot* entry = nullptr;
    for (NoticeSnapshot& e : entries_)
        if (e.valid() && e.checked && e.notice() == notice) entry = &e;
    if (!entry) {
        // The one unused longest.
        entry = &entries_[0];
        for (NoticeSnapshot& e : entries_)
            if (!e.valid() || (entry->valid() && e.lastUse < entry->lastUse)) entry = &e;
        entry->forget();
    }
    entry->lastUse = ++uses_;
    if (entry->read(storage, notice, table, queries) != 0) {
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

NoticeSnapshot* NoticeCache::serveAlone(Storage& storage, uint32_t notice, int64_t* queries) {
    if (versionRead_ || failed_ || aloneOff_) return nullptr;
    NoticeSnapshot* entry = &entries_[0];
    for (NoticeSnapshot& e : entries_) {
        if (e.valid() && e.notice() == notice) return nullptr;  // kept: the count is asked first
        if (!e.valid() || (entry->valid() && e.lastUse < entry->lastUse)) entry = &e;
    }
    uint64_t version = 0;
    int rc = 0;
    if (!entry->readAlone(storage, notice, queries, &version, &rc)) {
        aloneOff_ = true;
        return nullptr;
    }
    if (rc != 0) {
        aloneOff_ = true;
        failed_ = true;
        failedNotice_ = notice;
        return nullptr;
    }
    // What serve() does once per transaction, with the count read alongside.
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
    entry->lastUse = ++uses_;
    entry->checked = true;
    entry->versioned = versionKnown_;
    entry->version = version_;
    return entry;
}

void NoticeCache::transactionEnds() {
    versionRead_ = false;
    failed_ = false;
    for (NoticeSnapshot& e : entries_) {
        e.checked = false;
        if (!e.versioned) e.forget();
    }
}

DirectRows::DirectRows() = default;
DirectRows::~DirectRows() = default;

int DirectRows::open(VORLAN_PC_DATABASE::CDatabank* bank, int table, const std::vector<int>& columns,
                     std::span<const Group> where, bool anyOrder) {
    cursor_.reset();
    if (!bank || faults::armed.load() != 0) return -1;
    return Access::bank(bank).selectDirect(table, columns, where, anyOrder, cursor_);
}

bool DirectRows::openTogether(VORLAN_PC_DATABASE::CDatabank* bank, std::span<SelectRequest> requests,
                              std::span<DirectRows* const> rows, std::span<int> rcs, bool last) {
    if (!bank || faults::armed.load() != 0 || rows.size() != requests.size() || rcs.size() != requests.size())
        return false;
    if (!Access::bank(bank).selectManyDirect(requests, last)) return false;
    for (size_t i = 0; i < requests.size(); ++i) {
        rows[i]->cursor_ = std::move(requests[i].cursor);
        rcs[i] = requests[i].rc;
    }
    return true;
}

const NoticeSnapshot* NoticeSnapshot::of(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t notice, int table) {
    if (!bank || faults::armed.load() != 0) return nullptr;
    return Access::bank(bank).noticeSnapshot(notice, table);
}

void NoticeSnapshot::count(VORLAN_PC_DATABASE::fault::Call call, int table, int n) {
    if (n) faults::counts[static_cast<int>(call)][faults::slot(table)].fetch_add(n, std::memory_order_relaxed);
}

bool SnapshotGet::open(VORLAN_PC_DATABASE::CDatabank* bank, const NoticeRows& which, uint64_t columns) {
    const int table = which.table;
    if (!bank || table < 0 || table >= kHostTableCount || faults::armed.load() != 0) return false;
    const NoticeSnapshot* snapshot = NoticeSnapshot::of(bank, which.notice, table);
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
