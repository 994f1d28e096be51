// CTable: every call is checked against the schema before anything reaches the storage.
#include <algorithm>
#include <new>
#include <span>

#include "core/bank.h"
#include "core/engines.h"
#include "core/fault_internal.h"
#include "core/write_plan.h"

namespace VORLAN_PC_DATABASE {

using tessik_detail::Assignment;
using tessik_detail::ColumnType;
using tessik_detail::ColumnValue;
using tessik_detail::Condition;
using tessik_detail::faultFires;
using tessik_detail::Group;
using tessik_detail::Match;
using tessik_detail::TableDef;
namespace fault = VORLAN_PC_DATABASE::fault;

namespace {

// Reads a caller's value of the given type code for a column of the given type.
bool readValue(ColumnType column, uint32_t type, const void* p, ColumnValue& out) {
    // A null pointer is refused before the type code is looked at, so a field or condition without
    // a value never reaches the storage.
    if (!p) return false;
    // The type code, not the column, decides how many bytes are read from the caller's memory.
    // Codes 4 and 5 read the same 32 bits.
    switch (type) {
        case 1: out.number = *static_cast<const uint8_t*>(p); break;
        case 3: out.number = *static_cast<const uint16_t*>(p); break;
        case 4:
        case 5: out.number = *static_cast<const uint32_t*>(p); break;
        case 8:
            out.isText = true;
            // The view borrows the caller's text up to its first zero. That text has to stay in
            // place until the storage has used the value.
            out.text = std::u16string_view(static_cast<const char16_t*>(p));
            break;
        default: return false;
    }
    // Only the kind must agree, text with text and number with number; the width may differ. A 300
    // under code 5 passes here for a u8 column, and it is convertFields that turns it away by its
    // range.
    return out.isText == (column == ColumnType::text);
}

bool validColumn(const TableDef& def, uint32_t column) { return column < def.columns.size(); }

// Converts into the first groups of `out`, whose room is kept between calls; the groups in use
// are the span returned in *used.
bool convertFilter(const TableDef& def, int table, const stFilter& filter, std::vector<Group>& out,
                   std::span<const Group>* used) {
    *used = {};
    // No group list at all is a valid filter that restricts nothing: the span stays empty and the
    // statement covers the whole table, for update and erase as well.
    if (!filter.groups) return true;
    // The list only grows, so its groups keep the room of their conditions. After a filter of
    // three groups, one of a single group rewrites out[0] and leaves two stale groups behind it;
    // `count` keeps those out of the span.
    if (out.size() < filter.groups->size()) out.resize(filter.groups->size());
    size_t count = 0;
    for (const stGroup& g : *filter.groups) {
        if (g.flag != 0 && g.flag != 1) return false;
        Group& group = out[count++];
        group.any = g.flag == 1;
        // The group may still hold the conditions of an earlier call, so it is emptied before the
        // new ones go in.
        group.conditions.clear();
        for (const stCondition& c : g.conditions) {
            // Each condition names its table itself and has to name the one the call is for;
            // column numbers mean nothing across tables.
            if (static_cast<int>(c.table) != table || !validColumn(def, c.column)) return false;
            ColumnType type = def.columns[c.column].type;
            Condition cond{static_cast<int>(c.column), Match::equal, {}};
            if (!readValue(type, c.type, c.value, cond.value)) return false;
            switch (c.comparison) {
                case 0: break;
                case 7: cond.match = Match::contains; break;
                case 8: cond.match = Match::startsWith; break;
                default: return false;
            }
            // Part matches are for text columns only: comparison 7 or 8 on a number column refuses
            // the whole filter.
            if (cond.match != Match::equal && type != ColumnType::text) return false;
            group.conditions.push_back(cond);
        }
    }
    *used = std::span<const Group>(out.data(), count);
    // The span is set only on success. After a refusal it is empty while `out` may be half
    // rewritten, so a caller must go by the return value, as an empty span alone would read as no
    // filter.
    return true;
}

// Turns the caller's fields into assignments in the same order, one for each, so that a field's
// index is also its value's index; runPlan relies on this for the ids it passes on. add() forbids
// the row id, update() allows it. One bad field refuses the whole list.
bool convertFields(const TableDef& def, const std::vector<stFieldData>& fields, bool allowRowId,
                   std::vector<Assignment>& out) {
    out.clear();
    for (const stFieldData& f : fields) {
        if (!validColumn(def, f.column) || (f.column == 0 && !allowRowId)) return false;
        // A column may be given once only. This also keeps `out` no longer than the table's column
        // list, so the plain search stays short.
        for (const Assignment& a : out)
            if (a.column == static_cast<int>(f.column)) return false;
        ColumnType type = def.columns[f.column].type;
        Assignment a{static_cast<int>(f.column), {}};
        if (!readValue(type, f.type, f.value, a.value)) return false;
        // A number must fit its column, whatever width it was read with: 300 for a u8 column is
        // above 255 and refused, 255 is taken. Filter values have no such check.
        if (!a.value.isText && a.value.number > tessik_detail::maxValue(type)) return false;
        // Row id 0 is refused even where the id may be set; the plan code likewise uses 0 as the
        // id of a step that has none.
        if (f.column == 0 && a.value.number == 0) return false;
        out.push_back(a);
    }
    return true;
}

// Gives the codes readValue takes, so a caller can pass back what getField reports. A u32 column
// is reported as 5, though 4 is read the same way.
uint32_t typeCode(ColumnType type) {
    switch (type) {
        case ColumnType::u8: return 1;
        case ColumnType::u16: return 3;
        case ColumnType::u32: return 5;
        case ColumnType::text: return 8;
    }
    return code(Result::ok);
}

}  // namespace

namespace {

// A get's filter and columns checked against the table, and a row source named for its columns:
// false (nothing taken) where the schema refuses them.
bool prepareGet(int table, const std::vector<uint32_t>& columns, const stFilter& filter, std::vector<Group>& groups,
                std::span<const Group>* where, std::vector<int>& cols,
                std::unique_ptr<tessik_detail::RowSource>& source) {
    // The table number must already be a valid one: tableDef answers null for others and the
    // result is used unchecked. getMany tests it before coming here.
    const TableDef& def = *tessik_detail::tableDef(table);
    if (columns.empty() || !convertFilter(def, table, filter, groups, where)) return false;
    for (uint32_t c : columns)
        if (!validColumn(def, c)) return false;
    // Taken only after every check has passed, so the refusals above have no row source to give
    // back.
    source = tessik_detail::takeRowSource();
    cols.clear();
    const auto& names = tessik_detail::wideNames(table);
    // Numbers, names and types are appended in the order asked for, so index i means the i-th
    // requested column in all three, not column number i. For columns {8, 0} index 0 is the title
    // of a notice. The source keeps pointers to the names, not copies.
    for (uint32_t c : columns) {
        cols.push_back(static_cast<int>(c));
        source->names.push_back(&names[c]);
        source->types.push_back(def.columns[c].type);
    }
    source->table = table;
    return true;
}

}  // namespace

int CTable::get(const std::vector<uint32_t>& columns, const stFilter& filter, CTessikRecordSet& rows) {
    int injected = 0;
    // The record set's earlier row source is handed back first, before the fault check and the
    // schema check, so this happens on the failing paths too.
    tessik_detail::giveRowSource(std::move(rows.source_));
    if (faultFires(fault::Call::get, number_, &injected)) return injected;
    // The scratch belongs to the bank, not to this table. `where` points into its groups and holds
    // only until another call converts a filter into them.
    auto& scratch = bank_->scratch();
    std::span<const Group> where;
    std::unique_ptr<tessik_detail::RowSource> source;
    if (!prepareGet(number_, columns, filter, scratch.groups, &where, scratch.columns, source))
        return code(Result::refused);
    int rc = 0;
    // The bank may answer the select as a listing, with its result in rc. Where it returns false,
    // the statement is prepared and made in the ordinary way.
    if (!bank_->selectListing(number_, scratch.columns, where, source->cursor, &rc)) {
        rc = bank_->prepareStatement(false);
        if (rc == 0) rc = bank_->select(number_, scratch.columns, where, source->cursor);
    }
    bank_->noteFailure(rc);
    // A select that matches no row comes back as 100, not 0, so it takes this path as well: the
    // source is given back and the caller gets the code instead of an empty set.
    if (rc != 0) {
        tessik_detail::giveRowSource(std::move(source));
        return rc;
    }
    rows.source_ = std::move(source);
    return code(Result::ok);
}

int CTable::add(const std::vector<stFieldData>& fields, std::vector<stSequenceData>& sequences) {
    bank_->beforeWrite();
    int injected = 0;
    if (faultFires(fault::Call::add, number_, &injected)) return injected;
    const TableDef& def = *tessik_detail::tableDef(number_);
    std::vector<Assignment>& values = bank_->scratch().values;
    if (!convertFields(def, fields, false, values)) return code(Result::refused);
    if (int rc = bank_->prepareStatement(true)) return bank_->noteFailure(rc);
    uint64_t id = 0;
    bank_->countQuery();
    if (int rc = bank_->storage().insert(number_, values, &id)) return bank_->noteFailure(bank_->writeFailed(rc));
    // Touched only once the insert has succeeded; on a failure the caller's list stays as it was.
    // Where the sequence fault fires, the call still returns ok with an empty list although the
    // row was inserted, and runPlanOneByOne checks for that.
    sequences.clear();
    if (!faultFires(fault::Call::sequence, number_, &injected)) sequences.push_back({0, static_cast<uint32_t>(id)});
    return code(Result::ok);
}

int CTable::update(const stFilter& filter, std::vector<stFieldData> fields) {
    bank_->beforeWrite();
    int injected = 0;
    if (faultFires(fault::Call::update, number_, &injected)) return injected;
    const TableDef& def = *tessik_detail::tableDef(number_);
    auto& scratch = bank_->scratch();
    std::span<const Group> where;
    // An update without fields is refused, not treated as a change of nothing. The row id may be
    // among the fields here.
    if (fields.empty() || !convertFilter(def, number_, filter, scratch.groups, &where) ||
        !convertFields(def, fields, true, scratch.values))
        return code(Result::refused);
    if (int rc = bank_->prepareStatement(true)) return bank_->noteFailure(rc);
    int64_t changed = 0;
    bank_->countQuery();
    if (int rc = bank_->storage().update(number_, where, scratch.values, &changed))
        return bank_->noteFailure(bank_->writeFailed(rc));
    // The engine answers 0 even when the filter matched nothing, so the count decides: no row
    // changed becomes noRow, which a plan treats as a failed step.
    return code(changed > 0 ? Result::ok : Result::noRow);
}

int CTable::erase(const stFilter& filter) {
    bank_->beforeWrite();
    int injected = 0;
    if (faultFires(fault::Call::erase, number_, &injected)) return injected;
    const TableDef& def = *tessik_detail::tableDef(number_);
    std::span<const Group> where;
    if (!convertFilter(def, number_, filter, bank_->scratch().groups, &where)) return code(Result::refused);
    if (int rc = bank_->prepareStatement(true)) return bank_->noteFailure(rc);
    bank_->countQuery();
    // The engine gives no count for an erase, so nothing here turns one that matched no row into
    // noRow, unlike update().
    return bank_->noteFailure(bank_->writeFailed(bank_->storage().erase(number_, where)));
}

stField CTable::getField(uint32_t column) {
    const TableDef& def = *tessik_detail::tableDef(number_);
    // An unknown column gives an empty name and type 0, a code no column type has, with the asked
    // number repeated.
    if (!validColumn(def, column)) return {std::u16string(), column, 0};
    return {tessik_detail::wideNames(number_)[column], column, typeCode(def.columns[column].type)};
}

CDatabase::CDatabase(std::unique_ptr<tessik_detail::Bank> bank) : bank_(std::move(bank)) {}
CDatabase::~CDatabase() = default;
int CDatabase::close() { return bank_->close(); }

namespace {
// Two members are moved out of one MadeBank, while the base class initialiser below takes a single
// expression; the helper gives the value a name for that.
std::unique_ptr<tessik_detail::Bank> madeBank(tessik_detail::MadeBank made) {
    return std::make_unique<tessik_detail::Bank>(std::move(made.description), std::move(made.storage));
}
}  // namespace

CDatabank::CDatabank(const std::string& scheme, const std::string& location, uint32_t userId)
    : CDatabase(madeBank(tessik_detail::makeBank(scheme, location, userId))) {}
CDatabank::~CDatabank() = default;
int CDatabank::open() { return bank_->open(tessik_detail::OnOpen::create); }
int CDatabank::openExisting() { return bank_->open(tessik_detail::OnOpen::existingOnly); }
std::string CDatabank::refusal() const { return bank_->refusal(); }
CTable* CDatabank::table(int n) { return bank_->table(n); }
// A transaction that may start by reading: the write lock is taken at its first write.
// beginWrite() takes it at once, so what it reads is the state it writes on.
int CDatabank::begin() { return bank_->begin(false); }
int CDatabank::beginWrite() { return bank_->noteFailure(bank_->begin(true)); }
int CDatabank::beginBulkWrite(uint64_t notices) { return bank_->noteFailure(bank_->begin(true, notices)); }
int CDatabank::commit() { return bank_->noteFailure(bank_->commit()); }
int CDatabank::rollback() { return bank_->rollback(); }

// Makes several gets, together where the engine can. Each read has its own code in read.result;
// the returned ok only says that every read had a record set to fill. A read without one refuses
// the whole call before any record set is touched.
int CDatabank::getMany(std::vector<stRead>& reads) {
    for (const stRead& read : reads)
        if (!read.rows) return code(Result::refused);
    struct Get {
        stRead* read;
        std::vector<int> columns;
        std::unique_ptr<tessik_detail::RowSource> source;
    };
    // Both lists hold only the reads that go to the engine, at matching positions. With three
    // reads and the second refused, gets[1] and requests[1] belong to the third, which is why Get
    // keeps a pointer to its read.
    std::vector<Get> gets;
    std::vector<tessik_detail::SelectRequest> requests;
    gets.reserve(reads.size());
    requests.reserve(reads.size());
    for (stRead& read : reads) {
        tessik_detail::giveRowSource(std::move(read.rows->source_));
        const int table = static_cast<int>(read.table);
        int injected = 0;
        // Compared unsigned, so a huge number cannot pass as a negative table. The limit is all
        // six tables, the store's own two included.
        if (read.table >= static_cast<uint32_t>(tessik_detail::kTableCount)) {
            read.result = code(Result::refused);
            continue;
        }
        if (faultFires(fault::Call::get, table, &injected)) {
            read.result = injected;
            continue;
        }
        Get& get = gets.emplace_back(Get{&read, {}, nullptr});
        tessik_detail::SelectRequest& request = requests.emplace_back();
        std::span<const Group> where;
        if (!prepareGet(table, read.columns, read.filter, request.where, &where, get.columns, get.source)) {
            read.result = code(Result::refused);
            // Both entries go together, or every later answer would land in the wrong read.
            gets.pop_back();
            requests.pop_back();
            continue;
        }
        request.where.resize(where.size());  // only the groups in use
        request.table = table;
    }
    // The column pointers are set only now that `gets` has its final entries, each at its final
    // place.
    for (size_t i = 0; i < gets.size(); ++i) requests[i].columns = &gets[i].columns;
    int rc = gets.empty() ? 0 : bank_->prepareStatement(false);
    if (rc != 0) {
        for (tessik_detail::SelectRequest& request : requests) request.rc = rc;
    } else if (!gets.empty() && bank_->storage().selectMany(requests)) {
        // Each select counts as a query of its own, although they were sent together.
        for (size_t i = 0; i < gets.size(); ++i) bank_->countQuery();
    } else {
        for (tessik_detail::SelectRequest& request : requests)
            request.rc = bank_->select(request.table, *request.columns, request.where, request.cursor);
    }
    for (size_t i = 0; i < gets.size(); ++i) {
        Get& get = gets[i];
        // Results are noted in the order of the reads. Reads refused or failed by a fault above
        // have no entry here and keep the result they were given.
        get.read->result = bank_->noteFailure(requests[i].rc);
        if (get.read->result != 0) {
            tessik_detail::giveRowSource(std::move(get.source));
            continue;
        }
        get.source->cursor = std::move(requests[i].cursor);
        get.read->rows->source_ = std::move(get.source);
    }
    return code(Result::ok);
}
bool CDatabank::inTransaction() const { return bank_->inTransaction(); }
const std::string& CDatabank::path() const { return bank_->path(); }
int CDatabank::takeLastFailure() { return bank_->takeLastFailure(); }
std::string CDatabank::lastFailureSaid() const { return bank_->lastFailureSaid(); }

}  // namespace VORLAN_PC_DATABASE

namespace tessik_detail {
namespace {

using VORLAN_PC_DATABASE::CDatabank;
using VORLAN_PC_DATABASE::convertFields;
using VORLAN_PC_DATABASE::convertFilter;
using VORLAN_PC_DATABASE::stFilter;
namespace fault = VORLAN_PC_DATABASE::fault;

// Which steps a plan still runs, as the writer's calls one by one would still be made.
class Progress {
public:
    // A step is held back once the plan has ended or an earlier step of its group failed. If a
    // step of group 2 fails without failureEnds, the rest of group 2 is left out and group 3 still
    // runs.
    bool runs(const PlanStep& step) const {
        if (ended_) return false;
        for (int g : failedGroups_)
            if (g == step.group) return false;
        return true;
    }
    void after(const PlanStep& step) {
        // Any code but 0 is a failure here, so a check that finds no row and an update that
        // changes none stop their group or the plan.
        if (step.rc == 0) return;
        if (step.failureEnds)
            ended_ = true;
        else
            failedGroups_.push_back(step.group);
    }

private:
    bool ended_ = false;
    std::vector<int> failedGroups_;
};

// Makes a plan ready to run, also when runPlan falls back after clearing it once. A step never run
// keeps rc 0 just as a successful one does; only `ran` tells them apart.
void clearResults(std::span<PlanStep> steps) {
    for (PlanStep& step : steps) {
        step.ran = false;
        step.rc = 0;
        step.sequences.clear();
        step.id = 0;
    }
}

fault::Call callOf(PlanStep::Kind kind) {
    switch (kind) {
        case PlanStep::Kind::add: return fault::Call::add;
        case PlanStep::Kind::update: return fault::Call::update;
        case PlanStep::Kind::erase: return fault::Call::erase;
        case PlanStep::Kind::check: break;
    }
    // A check is made as a get, so it counts as one for the fault hooks.
    return fault::Call::get;
}

}  // namespace

void runPlanOneByOne(CDatabank* bank, std::span<PlanStep> steps) {
    clearResults(steps);
    Progress progress;
    for (PlanStep& step : steps) {
        if (!progress.runs(step)) continue;
        if (step.idStep >= 0) {
            const PlanStep& from = steps[static_cast<size_t>(step.idStep)];
            // Without the id this step cannot be made, and the whole plan stops here, not only the
            // step's group. Steps not reached keep ran false.
            if (!from.ran || from.rc != 0 || from.sequences.empty()) break;
            // The field points at the id inside the earlier step, so the steps must not move while
            // the plan runs.
            for (int f : step.idFields) step.fields[static_cast<size_t>(f)].value = &from.id;
        }
        VORLAN_PC_DATABASE::CTable* table = bank->table(step.table);
        stFilter filter{&step.groups, 0};
        step.ran = true;
        switch (step.kind) {
            case PlanStep::Kind::add:
                step.rc = table->add(step.fields, step.sequences);
                if (step.rc == 0 && !step.sequences.empty()) step.id = step.sequences.front().value;
                break;
            case PlanStep::Kind::update: step.rc = table->update(filter, step.fields); break;
            case PlanStep::Kind::erase: step.rc = table->erase(filter); break;
            case PlanStep::Kind::check: {
                CTessikRecordSet rows;
                // Only the code matters: 0 when a row matches, 100 when none does. Column 0 is
                // asked for because a get needs at least one column, and the rows are dropped.
                step.rc = table->get({0}, filter, rows);
                break;
            }
        }
        progress.after(step);
    }
}

void runPlan(CDatabank* bank, std::span<PlanStep> steps) {
    clearResults(steps);
    if (!bank || steps.empty()) return;
    Bank& inside = Access::bank(bank);
    // While a fault is armed, each step is the call it counts and fails as.
    if (faults::armed.load() != 0 || !inside.inTransaction()) return runPlanOneByOne(bank, steps);
    std::vector<BatchStep> batch(steps.size());
    // Room shared by all steps for converting their filters; each result is copied into its own
    // batch step before the next conversion overwrites it.
    std::vector<Group> groups;
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep& step = steps[i];
        BatchStep& b = batch[i];
        const TableDef& def = *tableDef(step.table);
        b.table = step.table;
        b.idStep = step.idStep;
        b.idValues = step.idFields;
        if (step.idStep >= 0) {
            // Only an earlier add's id, into a number column.
            if (step.idStep >= static_cast<int>(i) ||
                steps[static_cast<size_t>(step.idStep)].kind != PlanStep::Kind::add)
                return runPlanOneByOne(bank, steps);
            // Tells the engine that this insert's id is needed by a step behind it.
            batch[static_cast<size_t>(step.idStep)].idUsed = true;
        }
        std::span<const Group> where;
        // The filter type wants a pointer to non-const groups; convertFilter only reads through
        // it.
        stFilter filter{const_cast<std::vector<VORLAN_PC_DATABASE::stGroup>*>(&step.groups), 0};
        bool valid = true;
        switch (step.kind) {
            case PlanStep::Kind::add:
                b.kind = BatchStep::Kind::insert;
                valid = convertFields(def, step.fields, false, b.values);
                break;
            case PlanStep::Kind::update:
                b.kind = BatchStep::Kind::update;
                valid = !step.fields.empty() && convertFilter(def, step.table, filter, groups, &where) &&
                        convertFields(def, step.fields, true, b.values);
                break;
            case PlanStep::Kind::erase:
                b.kind = BatchStep::Kind::erase;
                valid = convertFilter(def, step.table, filter, groups, &where);
                break;
            case PlanStep::Kind::check:
                b.kind = BatchStep::Kind::check;
                valid = convertFilter(def, step.table, filter, groups, &where);
                break;
        }
        // The engine puts the id in place of these values, so each must exist and be a number. The
        // value standing there until then has passed convertFields like any other; a null pointer
        // would have sent the plan one by one.
        for (int f : step.idFields)
            valid = valid && f >= 0 && static_cast<size_t>(f) < b.values.size() &&
                    !b.values[static_cast<size_t>(f)].value.isText;
        // A step its call refuses is refused by that call, at its place among the others.
        if (!valid) return runPlanOneByOne(bank, steps);
        // The groups are copied, but their texts are still views of the plan's own, which must
        // stay unchanged until the batch is answered.
        b.where.assign(where.begin(), where.end());
    }
    // Only erases leave nothing for the writer to refuse that the server took: a plan of them may
    // carry its commit.
    const bool commitAhead =
        steps.back().thenCommit && std::all_of(steps.begin(), steps.end(),
                                               [](const PlanStep& step) { return step.kind == PlanStep::Kind::erase; });
    inside.beforeWrite();
    // Prepared once for the whole plan. On a failure the single calls are made after all, so that
    // each step gets and notes its own result.
    if (inside.prepareStatement(true) != 0) return runPlanOneByOne(bank, steps);
    Storage& storage = inside.storage();
    // writeBatch is tried only where the commit does not go along or the engine declined that, and
    // a decline means nothing was sent. So the steps go out at most once before the fallback makes
    // them singly.
    if ((!commitAhead || storage.writeBatchThenCommit(batch) != 0) && storage.writeBatch(batch) != 0)
        return runPlanOneByOne(bank, steps);
    int injected = 0;
    Progress progress;
    for (size_t i = 0; i < steps.size(); ++i) {
        PlanStep& step = steps[i];
        const BatchStep& b = batch[i];
        // The engine got no further than this, so the remaining steps stay marked as not run.
        if (!b.ran) break;
        // The engine may have run a step that single calls would have left out after a failure.
        // Its result is not reported, so the writer sees the plan as runPlanOneByOne would show
        // it.
        if (!progress.runs(step)) continue;
        step.ran = true;
        // Called for the count alone: a plan gets here only if no fault was armed at its start,
        // and the answer is not used.
        faultFires(callOf(step.kind), step.table, &injected);
        inside.countQuery();
        step.rc = inside.noteFailure(b.rc);
        // The same rule as CTable::update. It is applied only after the engine has taken the steps
        // behind this one, so a plan with an update cannot carry its commit along.
        if (step.rc == 0 && step.kind == PlanStep::Kind::update && b.changed == 0) step.rc = code(Result::noRow);
        if (step.rc == 0 && step.kind == PlanStep::Kind::add) {
            faultFires(fault::Call::sequence, step.table, &injected);
            step.id = static_cast<uint32_t>(b.newId);
            step.sequences.push_back({0, step.id});
        }
        progress.after(step);
    }
}

}  // namespace tessik_detail
