/*
 * Collects database steps, then runs them together. Each planning method goes through erase, which
 * appends a step and its message at the same index; the others then change the step's kind and
 * fields. run() fills in each step's outcome, which logFailures reads afterwards.
 */
#include "core/write_plan.h"

#include <cstring>
#include <utility>

#include "core/module_state.h"

namespace zandrel {

const void* WritePlan::held(uint32_t type, const void* value) {
    if (!value || type == kText) return value;
    // Copied at its own width, so that it reads back the same at that width.
    const size_t width = type == 1 ? 1 : type == 3 ? 2 : 4;
    // Starts at 0, so the bytes a narrower value does not cover are defined. Growing the deque at
    // its end moves no element, so pointers returned earlier stay valid.
    uint32_t& kept = numbers_.emplace_back(0);
    std::memcpy(&kept, value, width);
    return &kept;
}

std::vector<db::stFieldData> WritePlan::heldFields(std::vector<db::stFieldData> fields) {
    for (db::stFieldData& f : fields) f.value = held(f.type, f.value);
    return fields;
}

size_t WritePlan::add(int table, std::vector<db::stFieldData> fields, std::u16string_view abend) {
    const size_t i = erase(table, Filter(table), abend);
    // Taken only after erase has grown the vector, which may move the steps; heldFields adds to
    // numbers_ alone, so the reference holds.
    tessik_detail::PlanStep& step = steps_[i];
    step.kind = tessik_detail::PlanStep::Kind::add;
    step.groups.clear();
    step.fields = heldFields(std::move(fields));
    return i;
}

size_t WritePlan::addTakingId(int table, std::vector<db::stFieldData> fields, std::initializer_list<int> idFields,
                              size_t from, std::u16string_view abend) {
    const size_t i = add(table, std::move(fields), abend);
    steps_[i].idFields.assign(idFields.begin(), idFields.end());
    steps_[i].idStep = static_cast<int>(from);
    return i;
}

size_t WritePlan::update(int table, const Filter& filter, const std::vector<db::stFieldData>& fields,
                         std::u16string_view abend) {
    const size_t i = erase(table, filter, abend);
    steps_[i].kind = tessik_detail::PlanStep::Kind::update;
    steps_[i].fields = heldFields(fields);
    return i;
}

size_t WritePlan::erase(int table, const Filter& filter, std::u16string_view abend) {
    abends_.push_back(abend);
    tessik_detail::PlanStep& step = steps_.emplace_back();
    step.kind = tessik_detail::PlanStep::Kind::erase;
    step.table = table;
    step.failureEnds = failureEnds_;
    step.group = group_;
    // The groups are copied, so redirecting their values below leaves the caller's filter as it
    // was.
    if (filter.get().groups) step.groups = *filter.get().groups;
    for (db::stGroup& g : step.groups)
        for (db::stCondition& c : g.conditions) c.value = held(c.type, c.value);
    return steps_.size() - 1;
}

size_t WritePlan::logFailures() const {
    // size() doubles as the "none failed" mark, since no step has that index.
    size_t first = steps_.size();
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (!steps_[i].ran || steps_[i].rc == 0) continue;
        WriteLog(abends_[i]);
        if (first == steps_.size()) first = i;
    }
    return first;
}

size_t WritePlan::check(int table, const Filter& filter, std::u16string_view abend) {
    const size_t i = erase(table, filter, abend);
    steps_[i].kind = tessik_detail::PlanStep::Kind::check;
    return i;
}

void WritePlan::group(bool failureEnds) {
    failureEnds_ = failureEnds;
    ++group_;
}

void WritePlan::run() {
    db::CDatabank* bank = openDataBank();
    if (!steps_.empty()) steps_.back().thenCommit = thenCommit_;
    if (bank) return tessik_detail::runPlan(bank, steps_);
    // Each call that would have been made fails so.
    bool ended = false;
    // Groups count up from 0, so -1 matches none.
    int failedGroup = -1;
    for (tessik_detail::PlanStep& step : steps_) {
        // With failureEnds false and steps in groups 1, 1, 2, the first fails, the second is
        // passed over and the third fails too. With failureEnds true only the first is marked as
        // run.
        step.ran = !ended && step.group != failedGroup;
        if (!step.ran) continue;
        step.rc = kNoDataBank;
        ended = step.failureEnds;
        failedGroup = step.group;
    }
}

}  // namespace zandrel
