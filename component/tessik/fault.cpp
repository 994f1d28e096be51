/*
 * Counts calls per kind and table and can make a chosen call fail with a chosen result. arm() adds
 * a fault to a list shared by the whole process; faultFires() counts the call, then counts down
 * the matching faults and gives the result of the first to reach zero. That fault is then removed,
 * so it fires once.
 */
#include <atomic>
#include <mutex>
#include <vector>

#include "fault_internal.h"

namespace VORLAN_PC_DATABASE::fault {
namespace {

constexpr int kCalls = 8;
constexpr int kTableSlots = 5;  // "no table" and tables 0 to 3

struct Armed {
    Call call;
    int table;
    int remaining;
    int result;
};

// Every component call passes here: counting takes no lock, and only an armed fault is looked
// for under the lock.
struct Faults {
    std::mutex mutex;
    std::vector<Armed> armed;
    // Mirrors armed.size(), stored under the mutex, so that faultFires() can skip the lock while
    // it is zero.
    std::atomic<int> armedCount{0};
    std::atomic<int> counts[kCalls][kTableSlots] = {};
};

Faults& faults() {
    static Faults f;
    return f;
}

// Table 3 goes to slot 4; -1 and numbers past 3 share slot 0.
int slot(int table) { return table >= 0 && table < kTableSlots - 1 ? table + 1 : 0; }

}  // namespace

void arm(Call call, int table, int nth, int result) {
    if (nth < 1) return;
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.armed.push_back({call, table, nth, result});
    f.armedCount.store(static_cast<int>(f.armed.size()));
}

void reset() {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.armed.clear();
    f.armedCount.store(0);
    for (auto& row : f.counts)
        for (auto& c : row) c.store(0, std::memory_order_relaxed);
}

int count(Call call, int table) {
    Faults& f = faults();
    const auto& row = f.counts[static_cast<int>(call)];
    if (table >= 0) return row[slot(table)].load(std::memory_order_relaxed);
    int total = 0;
    for (const auto& c : row) total += c.load(std::memory_order_relaxed);
    return total;
}

}  // namespace VORLAN_PC_DATABASE::fault

namespace tessik_detail {

bool faultFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result) {
    using namespace VORLAN_PC_DATABASE::fault;
    Faults& f = faults();
    f.counts[static_cast<int>(call)][slot(table)].fetch_add(1, std::memory_order_relaxed);
    if (f.armedCount.load() == 0) return false;
    std::lock_guard lock(f.mutex);
    for (auto it = f.armed.begin(); it != f.armed.end(); ++it) {
        if (it->call != call || (it->table != -1 && it->table != table)) continue;
        // Armed with nth 3, a fault goes to 2, 1, 0 and fires on the third matching call; one call
        // can count down several faults.
        if (--it->remaining > 0) continue;
        *result = it->result;
        f.armed.erase(it);
        f.armedCount.store(static_cast<int>(f.armed.size()));
        return true;
    }
    return false;
}

}  // namespace tessik_detail
