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

struct Faults {
    std::mutex mutex;
    std::vector<Armed> armed;
    int counts[kCalls][kTableSlots] = {};
};

Faults& faults() {
    static Faults f;
    return f;
}

int slot(int table) { return table >= 0 && table < kTableSlots - 1 ? table + 1 : 0; }

}  // namespace

void arm(Call call, int table, int nth, int result) {
    if (nth < 1) return;
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.armed.push_back({call, table, nth, result});
}

void reset() {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.armed.clear();
    for (auto& row : f.counts)
        for (int& c : row) c = 0;
}

int count(Call call, int table) {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    const auto& row = f.counts[static_cast<int>(call)];
    if (table >= 0) return row[slot(table)];
    int total = 0;
    for (int c : row) total += c;
    return total;
}

}  // namespace VORLAN_PC_DATABASE::fault

namespace tessik_detail {

bool faultFires(VORLAN_PC_DATABASE::fault::Call call, int table, int* result) {
    using namespace VORLAN_PC_DATABASE::fault;
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    ++f.counts[static_cast<int>(call)][slot(table)];
    for (auto it = f.armed.begin(); it != f.armed.end(); ++it) {
        if (it->call != call || (it->table != -1 && it->table != table)) continue;
        if (--it->remaining > 0) continue;
        *result = it->result;
        f.armed.erase(it);
        return true;
    }
    return false;
}

}  // namespace tessik_detail
