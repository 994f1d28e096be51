/*
 * Makes chosen calls fail on demand and counts the calls made. Arming adds to a locked list and
 * mirrors its length in an atomic, so that faultFires takes the lock only while something is
 * armed. A reset empties the list and the counters together.
 */
#include <mutex>
#include <vector>

#include "core/fault_internal.h"

namespace tessik_detail::faults {

std::atomic<int> counts[kCalls][kTableSlots] = {};
std::atomic<int> armed{0};

namespace {

struct Armed {
    VORLAN_PC_DATABASE::fault::Call call;
    int table;
    int remaining;
    int result;
};

// The armed faults, under their lock.
struct ArmedList {
    std::mutex mutex;
    std::vector<Armed> list;
};

ArmedList& armedList() {
    static ArmedList a;
    return a;
}

}  // namespace

bool armedFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result) {
    ArmedList& a = armedList();
    std::lock_guard lock(a.mutex);
    for (auto it = a.list.begin(); it != a.list.end(); ++it) {
        if (it->call != call || (it->table != -1 && it->table != table)) continue;
        // Each matching call counts down by one, so a fault armed with 3 fires on the third and is
        // then removed. The search ends at the one that fires: faults later in the list do not
        // count that call.
        if (--it->remaining > 0) continue;
        *result = it->result;
        a.list.erase(it);
        armed.store(static_cast<int>(a.list.size()));
        return true;
    }
    return false;
}

}  // namespace tessik_detail::faults

namespace VORLAN_PC_DATABASE::fault {

using namespace tessik_detail::faults;

void arm(Call call, int table, int nth, int result) {
    if (nth < 1) return;
    ArmedList& a = armedList();
    std::lock_guard lock(a.mutex);
    a.list.push_back({call, table, nth, result});
    armed.store(static_cast<int>(a.list.size()));
}

void reset() {
    ArmedList& a = armedList();
    std::lock_guard lock(a.mutex);
    a.list.clear();
    armed.store(0);
    for (auto& row : counts)
        for (auto& c : row) c.store(0, std::memory_order_relaxed);
}

int count(Call call, int table) {
    const auto& row = counts[static_cast<int>(call)];
    // Tables above 3 share slot 0 with calls that name no table; a negative table sums every slot.
    if (table >= 0) return row[slot(table)].load(std::memory_order_relaxed);
    int total = 0;
    for (const auto& c : row) total += c.load(std::memory_order_relaxed);
    return total;
}

}  // namespace VORLAN_PC_DATABASE::fault
