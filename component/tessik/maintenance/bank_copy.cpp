#include "maintenance/bank_copy.h"

#include "core/schema.h"

namespace tessik_detail {
namespace {

using VORLAN_PC_DATABASE::code;
using VORLAN_PC_DATABASE::Result;
using VORLAN_PC_DATABASE::maintenance::BankDigest;

// FNV-1a over typed values: the same rows give the same digest whatever engine holds them.
void mix(uint64_t& hash, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ULL;
    }
}

void mixNumber(uint64_t& hash, uint64_t value) {
    unsigned char bytes[9] = {'n'};
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<unsigned char>(value >> (8 * i));
    mix(hash, bytes, sizeof bytes);
}

void mixText(uint64_t& hash, std::u16string_view text) {
    unsigned char head[9] = {'t'};
    uint64_t units = text.size();
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<unsigned char>(units >> (8 * i));
    mix(hash, head, sizeof head);
    for (char16_t unit : text) {
        unsigned char both[2] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)};
        mix(hash, both, 2);
    }
}

std::vector<int> allColumns(const TableDef& def) {
    std::vector<int> columns;
    for (size_t c = 0; c < def.columns.size(); ++c) columns.push_back(static_cast<int>(c));
    return columns;
}

// Each row of the table, its values as assignments to every column, to `visit`.
template <typename Visit>
int eachRow(Storage& storage, int table, uint64_t& hash, uint64_t& count, Visit visit) {
    const TableDef& def = *tableDef(table);
    std::vector<int> columns = allColumns(def);
    std::unique_ptr<Cursor> cursor;
    int rc = storage.selectStreamed(table, columns, cursor);
    if (rc == code(Result::noRow)) return code(Result::ok);
    if (rc != code(Result::ok)) return rc;
    std::vector<Assignment> values(columns.size());
    for (; rc == code(Result::ok); rc = cursor->step()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            ColumnValue& v = values[c].value;
            values[c].column = columns[c];
            v.isText = def.columns[c].type == ColumnType::text;
            // A value held as another kind than its column's reads as the column's kind (1.75 as
            // 1): it counts as different, so that a copy that changed it is never taken as equal.
            if (char kind = cursor->storedKind(static_cast<int>(c), v.isText); kind != (v.isText ? 't' : 'i')) {
                const unsigned char other[2] = {'k', static_cast<unsigned char>(kind)};
                mix(hash, other, sizeof other);
            }
            if (v.isText) {
                v.text = cursor->text(static_cast<int>(c));
                mixText(hash, v.text);
            } else {
                v.number = cursor->integer(static_cast<int>(c));
                mixNumber(hash, v.number);
            }
        }
        ++count;
        if (int visited = visit(values)) return visited;
    }
    return rc == code(Result::noRow) ? code(Result::ok) : rc;
}

}  // namespace

static_assert(std::size(BankDigest{}.rows) == kTableCount && std::size(BankDigest{}.highestIds) == kTableCount,
              "a digest counts the rows and ids of every table");

// Each table's rows, and the highest id it ever handed out: two banks whose rows are equal but
// whose next ids differ are not copies of each other (the next notice of one would get an id
// the other already gave).
int digestRows(Storage& storage, BankDigest& digest) {
    digest = BankDigest{};
    for (int t = 0; t < kTableCount; ++t) {
        mixNumber(digest.hash, static_cast<uint64_t>(t));
        if (int rc = eachRow(storage, t, digest.hash, digest.rows[t], [](const auto&) { return 0; })) return rc;
        if (int rc = storage.idHighWater(t, &digest.highestIds[t])) return rc;
    }
    return code(Result::ok);
}

int copyRows(Storage& from, Storage& to, BankDigest& copied) {
    copied = BankDigest{};
    for (int t = 0; t < kTableCount; ++t) {
        mixNumber(copied.hash, static_cast<uint64_t>(t));
        int rc = eachRow(from, t, copied.hash, copied.rows[t],
                         [&](const std::vector<Assignment>& values) { return to.insertKeepingIdHeld(t, values); });
        if (rc == 0) rc = to.sendHeldInserts();
        uint64_t highest = 0;
        if (rc == 0) rc = from.idHighWater(t, &highest);
        if (rc == 0 && highest > 0) rc = to.raiseIdHighWater(t, highest);
        if (rc != 0) return rc;
        copied.highestIds[t] = highest;
    }
    return code(Result::ok);
}

int holdsRows(Storage& storage, bool* any) {
    *any = false;
    for (int t = 0; t < kTableCount && !*any; ++t) {
        std::unique_ptr<Cursor> cursor;
        int rc = storage.select(t, {0}, {}, cursor);
        if (rc == code(Result::ok))
            *any = true;
        else if (rc != code(Result::noRow))
            return rc;
    }
    return code(Result::ok);
}

int eraseRows(Storage& storage) {
    for (int t = 0; t < kTableCount; ++t)
        if (int rc = storage.erase(t, {})) return rc;
    return code(Result::ok);
}

}  // namespace tessik_detail
