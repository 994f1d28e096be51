// The many adds, updates and erases of one writer, handed to the component as one plan, so that
// an engine on a server sends them together instead of waiting for the answer to each. The
// writer then reads the result of each step in order and ends where the calls one by one would
// have ended it, with the same message.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/table_access.h"
#include "tessik/core/write_plan.h"

namespace zandrel {

class WritePlan {
public:
    // Each returns the step's index; abend is what the writer logs when the step fails (a
    // literal). The numbers the fields and filter point at are copied; texts must stay in place
    // until run().
    // Fields handed over are kept as they are, not copied.
    size_t add(int table, std::vector<db::stFieldData> fields, std::u16string_view abend);
    // An add whose fields at those indexes take the id the add of step `from` hands out.
    size_t addTakingId(int table, std::vector<db::stFieldData> fields, std::initializer_list<int> idFields, size_t from,
                       std::u16string_view abend);
    size_t update(int table, const Filter& filter, const std::vector<db::stFieldData>& fields,
                  std::u16string_view abend);
    size_t erase(int table, const Filter& filter, std::u16string_view abend);
    // A get that must find a row.
    size_t check(int table, const Filter& filter, std::u16string_view abend);
    // The steps planned from now on form a group of their own: a failure among them ends the
    // whole plan (failureEnds), or only the rest of the group. Until the first call, every step
    // is of one group whose failure ends the plan.
    void group(bool failureEnds);
    // The writer commits its own transaction right after run() where no step failed, and calls
    // nothing before: the engine may send the commit with the steps.
    void commitsRightAfter(const WriteTransaction& transaction) { thenCommit_ = transaction.owns(); }

    // On the open data bank's transaction (see runPlan). Without a data bank, each step that
    // would have been made fails with kNoDataBank.
    void run();
    // Logs the message of each failed step, in order; the index of the first that failed, or
    // size() when none did.
    size_t logFailures() const;
    size_t size() const { return steps_.size(); }
    const tessik_detail::PlanStep& step(size_t i) const { return steps_[i]; }

private:
    const void* held(uint32_t type, const void* value);
    std::vector<db::stFieldData> heldFields(std::vector<db::stFieldData> fields);

    std::vector<tessik_detail::PlanStep> steps_;
    std::vector<std::u16string_view> abends_;
    std::deque<uint32_t> numbers_;  // stays in place as it grows
    bool failureEnds_ = true;
    int group_ = 0;
    bool thenCommit_ = false;
};

}  // namespace zandrel
