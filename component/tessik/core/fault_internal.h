// The component's side of the fault hooks: every hookable call reports itself here.
#pragma once

#include <tessik/tessik.h>

#include <atomic>

namespace tessik_detail {

namespace faults {
constexpr int kCalls = 8;
constexpr int kTableSlots = 5;  // "no table" and tables 0 to 3

// Calls seen since the last reset, by kind and table slot; and how many faults are armed.
extern std::atomic<int> counts[kCalls][kTableSlots];
extern std::atomic<int> armed;

inline int slot(int table) { return table >= 0 && table < kTableSlots - 1 ? table + 1 : 0; }

// Looks for an armed fault that fires on this call.
bool armedFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result);
}  // namespace faults

// Counts the call; true when an armed fault fires on it, with the result to give in *result.
// Counting takes no lock: every component call passes here.
inline bool faultFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result) {
    faults::counts[static_cast<int>(call)][faults::slot(table)].fetch_add(1, std::memory_order_relaxed);
    return faults::armed.load() != 0 && faults::armedFires(call, table, result);
}

}  // namespace tessik_detail
