// A whole write handed to the component at once: a writer that makes many adds, updates and
// erases in one transaction (a notice with its contacts and accessories) gives them all as a
// plan and reads back a result per step, each as its own call on the table would have given
// it. An engine that can send them together (the server engine, in one round trip) does; else
// and while a fault is armed, the steps are the table's calls one by one, counted and failing
// as those. An internal header of the component, not for hosts.
#pragma once

#include <tessik/tessik.h>

#include <cstdint>
#include <span>
#include <vector>

namespace tessik_detail {

struct PlanStep {
    // check: a get of column 0 that must find a row (100 when none does).
    enum class Kind : uint8_t { add, update, erase, check };
    Kind kind = Kind::add;
    int table = 0;
    std::vector<VORLAN_PC_DATABASE::stFieldData> fields;  // of an add or update
    std::vector<VORLAN_PC_DATABASE::stGroup> groups;      // the filter of an update, erase or check
    // The fields (indexes into fields, number columns) whose value is the id that the add of
    // the earlier step idStep hands out.
    std::vector<int> idFields;
    int idStep = -1;
    // What a failure of the step (a result but 0) ends: the whole plan, or only the later steps
    // of its group (those with the same group), the others running on as on a failed
    // transaction.
    bool failureEnds = true;
    int group = 0;
    // On the last step: the writer owns its transaction and commits it right after the plan
    // where every step succeeded, making no other call before; an engine may send the commit
    // with the steps (Storage::writeBatchThenCommit).
    bool thenCommit = false;

    // What the step did: run or not (a plan stopped before it), and its call's result.
    bool ran = false;
    int rc = 0;
    std::vector<VORLAN_PC_DATABASE::stSequenceData> sequences;  // of an add, as add() fills them
    uint32_t id = 0;                                            // the id an add handed back
};

// Runs the steps on the bank's open transaction, in order, each unless a failure before it ended
// the plan or its group. A step that takes an id whose add did not run or handed none back
// (while a fault is armed) ends the plan there.
TESSIK_API void runPlan(VORLAN_PC_DATABASE::CDatabank* bank, std::span<PlanStep> steps);
// The same as the table's calls one by one, as runPlan makes them while a fault is armed: for
// a test's shim that stands in front of those calls.
TESSIK_API void runPlanOneByOne(VORLAN_PC_DATABASE::CDatabank* bank, std::span<PlanStep> steps);

}  // namespace tessik_detail
