// doctor: the storage engine's integrity check, row counts, and child rows whose notice or task
// is gone (the field exports can rewrite a key column; other programs can leave them behind).
// It reads the tables through the component, as no export lists child rows. Exit 0 when all is
// well (or all found was repaired), 3 when problems remain.
#include <tessik/maintenance.h>
#include <tessik/tessik.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "commands.h"
#include "errors.h"
#include "identity.h"

namespace zcli {
namespace {

using namespace VORLAN_PC_DATABASE;

constexpr int kNotices = 0, kTasks = 1, kContacts = 2, kAccessories = 3;
const char* const kTableNames[] = {"notices", "tasks", "contacts", "accessories"};

// Every row of a table, each as the listed integer columns.
std::vector<std::vector<uint32_t>> readRows(CDatabank& bank, int table, const std::vector<uint32_t>& columns) {
    CTable* access = bank.table(table);
    if (!access) throw refused(std::string("the component has no table ") + kTableNames[table]);
    CTessikRecordSet rows;
    stFilter everything{nullptr, 0};
    int got = access->get(columns, everything, rows);
    std::vector<std::vector<uint32_t>> result;
    if (got == 100) return result;
    if (got != 0)
        throw refused(std::string("the ") + kTableNames[table] + " table could not be read: " + resultInWords(got));
    std::vector<std::u16string> names;
    for (uint32_t column : columns) names.push_back(access->getField(column).name);
    int moved = 0;
    do {
        std::vector<uint32_t>& row = result.emplace_back();
        for (const std::u16string& name : names) {
            uint32_t value = 0;
            if (rows.GetValue(name, &value, sizeof value) != 0)
                throw refused(std::string("a row of the ") + kTableNames[table] + " table could not be read");
            row.push_back(value);
        }
        moved = rows.MoveNext();
    } while (moved == 0 || moved == 1);
    // Rows that end early on a damaged page are not all the rows: what the others point at
    // would look gone.
    if (moved != 100)
        throw refused(std::string("the ") + kTableNames[table] +
                      " table could not be read to its end: " + resultInWords(moved));
    return result;
}

struct Orphan {
    int table;
    uint32_t rowId;
    std::string why;
};

std::vector<Orphan> findOrphans(CDatabank& bank, std::map<int, std::size_t>& counts) {
    std::set<uint32_t> notices;
    for (const auto& row : readRows(bank, kNotices, {0})) notices.insert(row[0]);
    counts[kNotices] = notices.size();
    std::map<uint32_t, uint32_t> taskNotice;  // task id -> its notice id
    std::vector<Orphan> orphans;
    auto tasks = readRows(bank, kTasks, {0, 2});
    counts[kTasks] = tasks.size();
    for (const auto& task : tasks) {
        taskNotice[task[0]] = task[1];
        if (!notices.count(task[1]))
            orphans.push_back({kTasks, task[0], "notice " + std::to_string(task[1]) + " no longer exists"});
    }
    // A child row of a task needs that task, and the task must belong to the row's notice.
    auto check = [&](int table, uint32_t id, uint32_t notice, uint32_t owner, bool ownedByTask) {
        if (!notices.count(notice)) {
            orphans.push_back({table, id, "notice " + std::to_string(notice) + " no longer exists"});
        } else if (ownedByTask) {
            auto task = taskNotice.find(owner);
            if (task == taskNotice.end() || task->second != notice)
                orphans.push_back(
                    {table, id,
                     "task " + std::to_string(owner) + " of notice " + std::to_string(notice) + " no longer exists"});
        }
    };
    auto contacts = readRows(bank, kContacts, {0, 2, 3, 5});
    counts[kContacts] = contacts.size();
    for (const auto& c : contacts) check(kContacts, c[0], c[1], c[2], c[3] == 7 || c[3] == 8);
    auto accessories = readRows(bank, kAccessories, {0, 1, 2, 3});
    counts[kAccessories] = accessories.size();
    for (const auto& a : accessories) check(kAccessories, a[0], a[1], a[2], a[3] == 2);
    return orphans;
}

// Inside the transaction that found them, which holds the write lock: each is still an orphan.
void removeOrphans(CDatabank& bank, const std::vector<Orphan>& orphans) {
    for (const Orphan& orphan : orphans) {
        uint32_t id = orphan.rowId;
        std::vector<stGroup> groups{{{{0, 0, &id, 5, static_cast<uint32_t>(orphan.table)}}, 0}};
        stFilter byId{&groups, 0};
        if (int erased = bank.table(orphan.table)->erase(byId); erased != 0) {
            bank.rollback();
            throw refused(std::string("row ") + std::to_string(id) + " of the " + kTableNames[orphan.table] +
                          " table could not be removed (" + resultInWords(erased) + "); nothing was removed");
        }
    }
    const int committed = bank.commit();
    throwIfOutcomeUnknown(committed,
                          "the child rows listed above may have been removed or not; run zandrel doctor again to see");
    if (committed != 0)
        throw refused("the repair could not be committed (" + resultInWords(committed) + "); nothing was removed");
}

// What doctor reads of the tables, all from one view of them.
struct Findings {
    std::map<int, std::size_t> counts;
    std::vector<Orphan> orphans;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> shared;
    std::string unreadable;  // why the rows could not be read, in a damaged file
};

// Reads the tables in one transaction, left open for the repair: with the write lock taken before
// the first read when repairing (a host's notice added meanwhile waits, and is never taken for
// orphans), else in one read snapshot. A file the integrity check found damaged may fail to be
// read: that is reported, not thrown.
Findings readInOneView(CDatabank& bank, uint32_t userId, bool repairing, bool damaged) {
    int begun = repairing ? maintenance::beginWriting(&bank) : bank.begin();
    if (begun != 0)
        throw refused(std::string(repairing ? "the repair could not take the database's write lock: "
                                            : "the tables could not be read in one transaction: ") +
                      resultInWords(begun));
    Findings found;
    try {
        found.orphans = findOrphans(bank, found.counts);
        found.shared = sharedUids(userId);
    } catch (const Failure& failure) {
        bank.rollback();
        if (!damaged) throw;
        found = Findings{};
        found.unreadable = failure.what();
    }
    return found;
}

// Prints what was found (before a repair takes it away) and returns the report for --json.
Json present(const GlobalOptions& options, bool repair, const std::string& path,
             const std::vector<std::string>& problems, const Findings& found) {
    Json report = {{"database", path}, {"integrity", problems}};
    if (found.unreadable.empty()) {
        for (const auto& [table, count] : found.counts) report["rows"][kTableNames[table]] = count;
    } else {
        report["unreadable"] = found.unreadable;
    }
    Json orphans = Json::array();
    for (const Orphan& orphan : found.orphans)
        orphans.push_back({{"table", kTableNames[orphan.table]}, {"rowId", orphan.rowId}, {"reason", orphan.why}});
    report["orphans"] = orphans;
    Json shared = Json::array();
    for (const auto& [uid, ids] : found.shared) shared.push_back({{"uid", uid}, {"noticeIds", ids}});
    report["sharedIdentities"] = shared;
    if (options.json) return report;
    std::cout << "database " << path << "\n";
    std::cout << "integrity: " << (problems.empty() ? "ok" : std::to_string(problems.size()) + " problem(s)") << "\n";
    for (const std::string& problem : problems) std::cout << "  " << problem << "\n";
    if (!found.unreadable.empty()) {
        std::cout << "the rows could not be read: " << found.unreadable << "\n";
    } else {
        std::cout << "rows:";
        for (const auto& [table, count] : found.counts)
            std::cout << " " << kTableNames[table] << " " << count << (table < 3 ? "," : "");
        std::cout << "\n"
                  << (found.orphans.empty() ? "no child rows without their notice or task"
                                            : "child rows without their notice or task:")
                  << "\n";
    }
    for (const Orphan& orphan : found.orphans)
        std::cout << "  " << kTableNames[orphan.table] << " row " << orphan.rowId << ": " << orphan.why << "\n";
    if (!found.orphans.empty() && !repair) std::cout << "the same command with --repair removes them\n";
    for (const Json& same : shared)
        std::cout << "notices " << same["noticeIds"].dump() << " share the identity " << same["uid"].dump() << "\n";
    if (!problems.empty())
        std::cout << "the file is damaged" << (repair ? ": nothing was repaired" : "")
                  << "; restore a backup (zandrel restore FILE)\n";
    return report;
}

int doctor(GlobalOptions options, bool repair) {
    options.readOnly = !repair;
    std::optional<Session> session;
    try {
        session.emplace(options);
    } catch (const Failure&) {
        // Damage where the engine keeps its list of tables stops the file from opening at all:
        // that is damage to report, as the integrity check's; any other failure stands.
        CDatabank* bank = CMeetingDatabase::getObject(options.userId);
        std::error_code error;
        // Only a file that is there and holds something is asked again: opening makes a missing one.
        const bool holdsSomething = bank && std::filesystem::file_size(bank->path(), error) > 0 && !error;
        const int opened = holdsSomething ? bank->openExisting() : code(Result::ok);
        if (holdsSomething && opened == code(Result::ok)) bank->close();
        if (opened != code(Result::damaged)) throw;
        Findings none;
        none.unreadable = "the file cannot be opened";
        Json report = present(options, repair, bank->path(),
                              {"the file cannot be opened: " + resultInWords(code(Result::damaged))}, none);
        if (options.json) printDocument(report, true);
        return kProblemsFound;
    }
    CDatabank* bank = CMeetingDatabase::getObject(options.userId);
    if (!bank) throw refused("no data directory could be resolved");
    std::vector<std::string> problems;
    if (int checked = maintenance::integrityCheck(bank, problems); checked != 0)
        throw refused("the integrity check could not run: " + resultInWords(checked));
    // A role shared with others keeps nothing apart; said, not repaired here.
    std::vector<std::string> isolation;
    maintenance::isolationWarnings(bank, isolation);
    for (const std::string& warning : isolation) std::cerr << "zandrel: warning: " << warning << "\n";
    // A damaged file is reported, never written to: a backup is the way back from it.
    const bool damaged = !problems.empty();
    const bool repairing = repair && !damaged;
    Findings found = readInOneView(*bank, options.userId, repairing, damaged);
    Json report = present(options, repair, session->databasePath(), problems, found);
    if (!isolation.empty()) report["isolation"] = isolation;
    if (repairing && !found.orphans.empty()) {
        if (!options.json) std::cout << "removing " << found.orphans.size() << " row(s) in one transaction\n";
        removeOrphans(*bank, found.orphans);
        report["removed"] = found.orphans.size();
        if (!options.json) std::cout << "removed " << found.orphans.size() << " row(s)\n";
    } else if (bank->inTransaction()) {
        bank->rollback();
    }
    if (options.json) printDocument(report, true);
    // Orphans are all removed by a repair; a damaged file and shared identities are not repaired
    // here.
    bool unrepaired = damaged || !found.shared.empty() || (!found.orphans.empty() && !repairing);
    return unrepaired ? kProblemsFound : kOk;
}

}  // namespace

void addDoctorCommand(const Program& program) {
    auto repair = std::make_shared<bool>(false);
    CLI::App* doctor = program.command(
        program.app, "doctor", "Check the database file, count rows, find child rows whose notice or task is gone",
        "zandrel --user 7 doctor --repair");
    doctor->add_flag("--repair", *repair, "remove those child rows, all in one transaction");
    const Program& p = program;
    p.on(doctor, [p, repair] { return zcli::doctor(p.options, *repair); });
}

}  // namespace zcli
