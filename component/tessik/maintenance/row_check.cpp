// The maintenance check of rows that point at a notice or task that is gone (the field exports
// can rewrite a key column, and other programs can leave such rows behind), and their removal.
#include <tessik/maintenance.h>

#include <map>
#include <set>

#include "core/schema.h"

namespace VORLAN_PC_DATABASE::maintenance {
namespace {

using tessik_detail::kCalendarTable;
using tessik_detail::kTaskCalendarTable;
using tessik_detail::tableDef;

constexpr int kNotices = 0, kTasks = 1, kContacts = 2, kAccessories = 3;

// Every row of a table, each as the listed integer columns; an engine error met on the way (a
// damaged page) is the result, never the end of the rows.
int readNumbers(CDatabank& bank, int table, const std::vector<uint32_t>& columns,
                std::vector<std::vector<uint32_t>>& rows) {
    CTable* access = bank.table(table);
    if (!access) return code(Result::misuse);
    CTessikRecordSet set;
    int got = access->get(columns, stFilter{nullptr, 0}, set);
    if (got == code(Result::noRow)) return code(Result::ok);
    if (got != code(Result::ok)) return got;
    std::vector<std::u16string> names;
    for (uint32_t column : columns) names.push_back(access->getField(column).name);
    int moved = 0;
    do {
        std::vector<uint32_t>& row = rows.emplace_back();
        for (const std::u16string& name : names) {
            uint32_t value = 0;
            set.GetValue(name, &value, sizeof value);
            row.push_back(value);
        }
        moved = set.MoveNext();
    } while (moved == 0 || moved == 1);
    return moved == code(Result::noRow) ? code(Result::ok) : moved;
}

std::string gone(const char* what, uint32_t id) {
    return std::string(what) + " " + std::to_string(id) + " no longer exists";
}

}  // namespace

int checkRows(CDatabank* bank, RowReport& report, std::string* unreadable) {
    if (!bank) return code(Result::misuse);
    report = RowReport{};
    std::vector<std::vector<uint32_t>> rows[tessik_detail::kTableCount];
    const std::vector<uint32_t> columns[tessik_detail::kTableCount] = {
        {0}, {0, 2}, {0, 2, 3, 5}, {0, 1, 2, 3}, {0, 1}, {0, 1, 2},
    };
    // One view of every table: inside the caller's transaction, else a read transaction here.
    const bool own = !bank->inTransaction();
    if (own)
        if (int rc = bank->begin()) return rc;
    int rc = code(Result::ok);
    for (int t = 0; t < tessik_detail::kTableCount && rc == code(Result::ok); ++t) {
        rc = readNumbers(*bank, t, columns[t], rows[t]);
        if (rc != code(Result::ok) && unreadable) *unreadable = std::string(tableDef(t)->name);
    }
    if (own) bank->rollback();
    if (rc != code(Result::ok)) return rc;

    for (int t = 0; t < tessik_detail::kHostTableCount; ++t)
        report.rows.emplace_back(tableDef(t)->name, rows[t].size());
    std::set<uint32_t> notices;
    for (const auto& row : rows[kNotices]) notices.insert(row[0]);
    std::map<uint32_t, uint32_t> taskNotice;  // task id -> its notice id
    auto orphan = [&](int table, uint32_t id, std::string why) {
        report.orphans.push_back({std::string(tableDef(table)->name), table, id, std::move(why)});
    };
    for (const auto& task : rows[kTasks]) {
        taskNotice[task[0]] = task[1];
        if (!notices.count(task[1])) orphan(kTasks, task[0], gone("notice", task[1]));
    }
    // A child row of a task needs that task, and the task must belong to the row's notice.
    auto check = [&](int table, uint32_t id, uint32_t notice, uint32_t owner, bool ownedByTask) {
        if (!notices.count(notice)) {
            orphan(table, id, gone("notice", notice));
        } else if (ownedByTask) {
            auto task = taskNotice.find(owner);
            if (task == taskNotice.end() || task->second != notice)
                orphan(table, id,
                       "task " + std::to_string(owner) + " of notice " + std::to_string(notice) + " no longer exists");
        }
    };
    for (const auto& c : rows[kContacts]) check(kContacts, c[0], c[1], c[2], c[3] == 7 || c[3] == 8);
    for (const auto& a : rows[kAccessories]) check(kAccessories, a[0], a[1], a[2], a[3] == 2);
    // The store's row of notice 0 is its own mark, of no notice.
    for (const auto& c : rows[kCalendarTable])
        if (c[1] != 0) check(kCalendarTable, c[0], c[1], 0, false);
    for (const auto& c : rows[kTaskCalendarTable]) check(kTaskCalendarTable, c[0], c[2], c[1], true);
    return code(Result::ok);
}

int removeOrphans(CDatabank* bank, const std::vector<OrphanRow>& orphans, const OrphanRow** failed) {
    if (!bank || !bank->inTransaction()) return code(Result::misuse);
    for (const OrphanRow& orphan : orphans) {
        CTable* table = bank->table(orphan.tableNumber);
        if (!table) return code(Result::misuse);
        uint32_t id = orphan.rowId;
        std::vector<stGroup> groups{{{{0, 0, &id, 5, static_cast<uint32_t>(orphan.tableNumber)}}, 0}};
        if (int erased = table->erase(stFilter{&groups, 0}); erased != 0) {
            if (failed) *failed = &orphan;
            return erased;
        }
    }
    return code(Result::ok);
}

}  // namespace VORLAN_PC_DATABASE::maintenance
