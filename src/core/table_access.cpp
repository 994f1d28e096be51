#include "core/table_access.h"

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/module_state.h"
#include "tessik/core/record_values.h"

namespace zandrel {
namespace {

db::CTable* openTable(int table) {
    // The component keeps tables of its own beyond the host's four: no export reaches them.
    if (table < kNoticeTable || table > kAccessoryTable) return nullptr;
    db::CDatabank* bank = openDataBank();
    return bank ? bank->table(table) : nullptr;
}

// Vectors kept with their room for the next filter; the host calls from one thread.
template <class Vector>
class Pool {
public:
    Vector take() {
        if (free_.empty()) return Vector();
        Vector v = std::move(free_.back());
        free_.pop_back();
        return v;
    }
    void give(Vector&& v) {
        v.clear();
        if (free_.size() < kKept) free_.push_back(std::move(v));
    }

private:
    static constexpr size_t kKept = 16;
    std::vector<Vector> free_;
};

constexpr size_t kSharedColumns = 64;
constexpr int kTables = 4;

// What the table calls keep between calls: the room of earlier filters, and the names of every
// table's first columns, asked of the component the first time each is used.
struct TableAccessState {
    Pool<std::vector<db::stGroup>> groups;
    Pool<std::vector<db::stCondition>> conditions;
    std::unique_ptr<std::u16string> names[kTables][kSharedColumns];
};

// Built at the first table call and never destroyed: a filter may end after the statics do.
TableAccessState& tableAccessState() {
    static auto* state = new TableAccessState();
    return *state;
}

Pool<std::vector<db::stGroup>>& groupPool() { return tableAccessState().groups; }
Pool<std::vector<db::stCondition>>& conditionPool() { return tableAccessState().conditions; }

const std::u16string* sharedName(db::CTable& t, int table, uint32_t column) {
    if (table < 0 || table >= kTables || column >= kSharedColumns) return nullptr;
    auto& name = tableAccessState().names[table][column];
    if (!name) name = std::make_unique<std::u16string>(t.getField(column).name);
    return name.get();
}

// Where the first zero lies among the `capacity` characters (a multiple of 8, all of them
// initialised): eight at a time.
size_t terminatorAt(const char16_t* text, size_t capacity) {
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; n < capacity; n += 8) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
        if (int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, zero))) return n + __builtin_ctz(zeros) / 2;
    }
    return capacity;
#else
    while (n < capacity && text[n]) ++n;
    return n;
#endif
}

}  // namespace

Filter::Filter(int table) : table_(table), groups_(groupPool().take()) {}

Filter::~Filter() {
    for (db::stGroup& g : groups_) conditionPool().give(std::move(g.conditions));
    groupPool().give(std::move(groups_));
}

Filter& Filter::group(int flag) {
    groups_.push_back(db::stGroup{conditionPool().take(), flag});
    return *this;
}

Filter& Filter::where(uint32_t column, const void* value, uint32_t type, uint32_t comparison) {
    if (groups_.empty()) group(0);
    groups_.back().conditions.push_back(
        db::stCondition{column, comparison, value, type, static_cast<uint32_t>(table_)});
    return *this;
}

int getRows(int table, const std::vector<uint32_t>& columns, const Filter& filter, CTessikRecordSet& rows) {
    db::CTable* t = openTable(table);
    return t ? t->get(columns, filter.get(), rows) : kNoDataBank;
}

int addRow(int table, const std::vector<db::stFieldData>& fields, std::vector<db::stSequenceData>& sequences) {
    db::CTable* t = openTable(table);
    return t ? t->add(fields, sequences) : kNoDataBank;
}

int updateRows(int table, const Filter& filter, const std::vector<db::stFieldData>& fields) {
    db::CTable* t = openTable(table);
    return t ? t->update(filter.get(), fields) : kNoDataBank;
}

int eraseRows(int table, const Filter& filter) {
    db::CTable* t = openTable(table);
    return t ? t->erase(filter.get()) : kNoDataBank;
}

ColumnNames::ColumnNames(int table, const std::vector<uint32_t>& columns) {
    static const std::u16string kNone;
    db::CTable* t = openTable(table);
    if (columns.size() > kInline) {
        more_.resize(columns.size());
        names_ = more_.data();
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::u16string* name = t ? sharedName(*t, table, columns[i]) : &kNone;
        if (!name) {
            if (unshared_.empty()) unshared_.reserve(columns.size());  // kept in place
            unshared_.push_back(t->getField(columns[i]).name);
            name = &unshared_.back();
        }
        names_[i] = name;
    }
}

void TextBuffer::read(CTessikRecordSet& rows, const std::u16string& name, int size, std::u16string& out) {
    size = std::min(size, static_cast<int>(sizeof buffer_));
    // Straight into the string, as GetValue would have written it here and this read it back.
    if (tessik_detail::RecordValues::text(rows, name, size, out)) return;
    // The component writes the text with its terminator, or nothing: only a read that fails
    // leaves the buffer as it was, and then it must read as empty, not as the last text.
    buffer_[0] = u'\0';
    rows.GetValue(name, buffer_, size);
    const size_t n = terminatorAt(buffer_, kCharacters);
    out.assign(buffer_, n);
}

NoticeRowsFilter::NoticeRowsFilter(const NoticeRows& which) : Filter(which.table) {
    switch (which.table) {
        case kNoticeTable: where(NoticeColumn::noticeId, &which.notice, kNumber); break;
        case kTaskTable:
            if (which.oneTask) where(TaskColumn::taskId, &which.task, kNumber);
            where(TaskColumn::noticeId, &which.notice, kNumber);
            break;
        case kContactTable:
            where(ContactColumn::noticeId, &which.notice, kNumber).where(ContactColumn::ownerId, &which.owner, kNumber);
            where(ContactColumn::role, &which.list, kNumber);
            break;
        case kAccessoryTable:
            where(AccessoryColumn::noticeId, &which.notice, kNumber)
                .where(AccessoryColumn::ownerId, &which.owner, kNumber);
            where(AccessoryColumn::kind, &which.list, kNumber);
            break;
        default: break;
    }
}

const std::u16string& RecordSetRow::notAskedName() {
    static const std::u16string kNone;
    return kNone;
}

void RecordSetRow::numberAt(size_t at, void* out, int size) {
    tessik_detail::RecordValues::number(rows_, at, out, size);
}

void RecordSetRow::text(uint32_t column, int size, std::u16string& out) {
    const size_t at = asked_.positionOf(column);
    const int bounded = std::min(size, 2 * TextBuffer::kCharacters);  // as TextBuffer bounds it
    if (at == AskedColumns::kNotAsked) return text_.read(rows_, notAskedName(), size, out);
    // False only where the column holds numbers, which no text stands for.
    tessik_detail::RecordValues::text(rows_, at, bounded, out);
}

ReadTransaction::ReadTransaction() {
    db::CDatabank* bank = openDataBank();
    if (bank && !bank->inTransaction() && bank->begin() == 0) bank_ = bank;
}

ReadTransaction::~ReadTransaction() {
    if (bank_) bank_->commit();
}

WriteTransaction::WriteTransaction() {
    db::CDatabank* bank = openDataBank();
    if (!bank) return;
    bank_ = bank;
    if (bank->inTransaction()) return;
    // Declared a writer from the start: a check it makes before its first write sees the state
    // that write changes, and no other writer can fail it by committing in between.
    owner_ = bank->beginWrite() == 0;
    // A write that could not get its transaction must not go on unprotected and then count
    // as committed.
    failed_ = !owner_;
}

WriteTransaction::~WriteTransaction() {
    if (owner_ && !done_) bank_->rollback();
}

bool WriteTransaction::commit() {
    if (failed_) return false;
    if (!owner_) return true;
    done_ = true;
    const int committed = bank_->commit();
    outcomeUnknown_ = db::resultOf(committed) == db::Result::outcomeUnknown;
    return committed == 0;
}

}  // namespace zandrel
