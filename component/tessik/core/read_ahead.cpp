#include "core/read_ahead.h"

#include "core/notice_snapshot.h"

#include <algorithm>
#include <array>
#include <string>

namespace tessik_detail {
namespace {

// The host's child tables are read ahead by the notice their rows belong to (kTableKeys); the
// notice table is read a row at a time, and the store's tables are not kept.
constexpr int noticeColumn(int table) { return table > 0 && table < kHostTableCount ? kTableKeys[table].notice : -1; }
constexpr int ownerColumn(int table) { return kTableKeys[table].owner; }
// Where the first get of a notice's rows names their owner, whether only that owner's rows are
// read ahead: for contacts, since the display of a notice reads its own contacts and never
// those of its tasks; the accessories of a notice are read all together.
constexpr bool kOwnerFirst[kTableCount] = {false, false, true, false, false, false};

// More rows than any notice has; a notice beyond it is read by the engine get by get.
constexpr size_t kMostKeptRows = 4096;
// More columns or conditions than any get of a notice's rows names; a get beyond them goes to
// the engine.
constexpr size_t kMostColumns = 32, kMostTests = 8;

struct Test {
    int column;
    uint64_t value;
};

// A filter read-ahead serves: every group a conjunction (or one condition) of number
// equalities. Its tests are then simply all of its conditions.
bool conjunctionOfNumbers(std::span<const Group> where) {
    for (const Group& group : where) {
        if (group.any && group.conditions.size() > 1) return false;
        for (const Condition& c : group.conditions)
            if (c.match != Match::equal || c.value.isText) return false;
    }
    return true;
}

// The value the filter requires of the column in every row it passes, when it requires one.
std::optional<uint64_t> required(std::span<const Group> where, int column) {
    for (const Group& group : where)
        for (const Condition& c : group.conditions)
            if (c.column == column) return c.value.number;
    return std::nullopt;
}

}  // namespace

const std::vector<int>& keptColumns(int table) {
    static const auto columns = [] {
        std::vector<std::vector<int>> all(kTableCount);
        for (int t = 0; t < kTableCount; ++t)
            for (int c = 0; c < static_cast<int>(tableDef(t)->columns.size()); ++c)
                if (!((t == 2 || t == 3) && c == 4) && !(t == 3 && c == 8)) all[t].push_back(c);
        return all;
    }();
    return columns[table];
}

// The kept rows of one notice, by column number (those not kept 0), texts whole as the engine
// gave them: a row found by its id by a binary search (the rows come in id order), the rows of
// one owner through `byOwner`.
struct ReadAhead::Rows {
    DecodedRows decoded;
    std::vector<std::pair<uint64_t, uint32_t>> byOwner;  // (owner, row), ascending
};

namespace {

// The kept columns of each table, one bit each; and the shape a kept row is decoded in.
uint64_t keptMask(int table) {
    static const auto all = [] {
        std::vector<uint64_t> out(kTableCount);
        for (int t = 0; t < kTableCount; ++t)
            for (int c : keptColumns(t)) out[t] |= uint64_t{1} << c;
        return out;
    }();
    return all[table];
}

const DecodedRows::Shape& keptShape(int table) {
    static const auto all = [] {
        std::vector<DecodedRows::Shape> out(kTableCount);
        for (int t = 0; t < kTableCount; ++t) {
            out[t].columns = keptColumns(t);
            for (int c : keptColumns(t)) out[t].text.push_back(tableDef(t)->columns[c].type == ColumnType::text);
        }
        return out;
    }();
    return all[table];
}

bool isKept(int table, uint32_t column) { return column < 64 && (keptMask(table) >> column & 1); }

// The rows of a kept set that pass the get's tests, with the get's columns, looked for among
// the candidates: the rows of one owner, or a range of rows.
class KeptCursor final : public Cursor {
public:
    explicit KeptCursor(std::shared_ptr<const ReadAhead::Rows> rows) : rows_(std::move(rows)) {}

    std::array<int, kMostColumns> columns;  // the get's columns, in request order
    std::array<Test, kMostTests> tests;
    size_t testCount = 0;
    const std::pair<uint64_t, uint32_t>* owned = nullptr;  // null: candidates are rows next..end
    size_t next = 0, end = 0;

    // True when a candidate passes; the cursor then stands on it.
    bool seek() {
        while (next < end) {
            at_ = owned ? owned[next].second : next;
            ++next;
            if (passes(at_)) return true;
        }
        return false;
    }
    int step() override { return seek() ? 0 : 100; }
    uint64_t integer(int index) override { return rows_->decoded.number(at_, columns[index]); }
    std::u16string_view text(int index) override { return rows_->decoded.text(at_, columns[index]); }

private:
    bool passes(size_t row) const {
        for (size_t i = 0; i < testCount; ++i)
            if (rows_->decoded.number(row, tests[i].column) != tests[i].value) return false;
        return true;
    }

    std::shared_ptr<const ReadAhead::Rows> rows_;
    size_t at_ = 0;
};

}  // namespace

ReadAhead::ReadAhead() = default;
ReadAhead::~ReadAhead() = default;

bool ReadAhead::select(Storage& storage, int table, const std::vector<int>& columns, std::span<const Group> where,
                       std::unique_ptr<Cursor>& out, int* rc, int64_t* queries) {
    if (!enabled_ || noticeColumn(table) < 0 || !conjunctionOfNumbers(where)) return false;
    std::optional<uint64_t> notice = required(where, noticeColumn(table));
    if (!notice) return false;
    const std::optional<uint64_t> owner = ownerColumn(table) < 0 ? std::nullopt : required(where, ownerColumn(table));

    Kept& kept = kept_[table];
    if (!kept.used || kept.notice != *notice) {
        // The first get of this notice here.
        if (!fill(storage, table, *notice, kOwnerFirst[table] ? owner : std::nullopt, queries)) return false;
    } else if (kept.rows && kept.owner && kept.owner != owner) {
        // Another owner of the same notice: the whole notice is being read.
        if (!fill(storage, table, *notice, std::nullopt, queries)) return false;
    } else if (!kept.rows) {
        return false;  // reading this notice ahead failed: the engine answers each get
    }

    const DecodedRows& rows = kept.rows->decoded;
    if (columns.size() > kMostColumns) return false;
    auto cursor = std::make_unique<KeptCursor>(kept.rows);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!isKept(table, static_cast<uint32_t>(columns[i]))) return false;  // a column not kept: the engine reads it
        cursor->columns[i] = columns[i];
    }
    for (const Group& group : where)
        for (const Condition& c : group.conditions) {
            if (cursor->testCount == kMostTests || !isKept(table, static_cast<uint32_t>(c.column))) return false;
            cursor->tests[cursor->testCount++] = {c.column, c.value.number};
        }
    cursor->end = rows.size();
    if (std::optional<uint64_t> id = required(where, 0)) {
        // Column 0 is kept first, and the rows come in its order.
        size_t low = 0, high = rows.size();
        while (low < high) {
            size_t mid = (low + high) / 2;
            if (rows.number(mid, 0) < *id)
                low = mid + 1;
            else
                high = mid;
        }
        cursor->next = low;
        cursor->end = std::min(low + 1, rows.size());
    } else if (const auto& byOwner = kept.rows->byOwner; owner && !byOwner.empty()) {
        auto [first, last] = std::equal_range(byOwner.begin(), byOwner.end(), std::pair(*owner, uint32_t{0}),
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
        cursor->owned = byOwner.data();
        cursor->next = static_cast<size_t>(first - byOwner.begin());
        cursor->end = static_cast<size_t>(last - byOwner.begin());
    }
    if (!cursor->seek()) {
        *rc = 100;
        return true;
    }
    out = std::move(cursor);
    *rc = 0;
    return true;
}

bool ReadAhead::fill(Storage& storage, int table, uint64_t notice, std::optional<uint64_t> owner, int64_t* queries) {
    Kept& kept = kept_[table];
    if (kept.rows && kept.rows.use_count() == 1) spare_[table] = std::move(kept.rows);
    kept = Kept{nullptr, notice, owner, true};

    std::shared_ptr<Rows> rows = spare_[table] ? std::move(spare_[table]) : std::make_shared<Rows>();
    rows->byOwner.clear();
    Group group;
    group.conditions.push_back({noticeColumn(table), Match::equal, {false, notice, {}}});
    if (owner) group.conditions.push_back({ownerColumn(table), Match::equal, {false, *owner, {}}});
    std::unique_ptr<Cursor> cursor;
    ++*queries;
    int rc = storage.selectAnyOrder(table, keptColumns(table), std::span<const Group>(&group, 1), cursor);
    DecodedRows& decoded = rows->decoded;
    DecodedRows::Taking taking;
    taking.most = kMostKeptRows;
    if (decoded.fill(tableDef(table)->columns.size(), cursor, rc, keptShape(table), taking) != 0) {
        spare_[table] = std::move(rows);
        return false;
    }
    decoded.sortById();
    if (ownerColumn(table) >= 0) {
        for (size_t r = 0; r < decoded.size(); ++r)
            rows->byOwner.emplace_back(decoded.number(r, ownerColumn(table)), static_cast<uint32_t>(r));
        std::sort(rows->byOwner.begin(), rows->byOwner.end());
    }
    kept.rows = std::move(rows);
    return true;
}

void ReadAhead::drop() {
    for (int t = 0; t < kTableCount; ++t) {
        Kept& kept = kept_[t];
        if (kept.rows && kept.rows.use_count() == 1) spare_[t] = std::move(kept.rows);
        kept = Kept{};
    }
}

}  // namespace tessik_detail
