// doctor: the storage engine's integrity check, row counts, and child rows whose notice or task
// is gone (the field exports can rewrite a key column; other programs can leave them behind),
// all through the component's maintenance calls, as no export lists child rows. Exit 0 when all
// is well (or all found was repaired), 3 when problems remain.
#include <tessik/maintenance.h>
#include <tessik/tessik.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "commands/commands.h"
#include "formats/identity.h"
#include "host/errors.h"

namespace zcli {
namespace {

using namespace VORLAN_PC_DATABASE;

// Inside the transaction that found them, which holds the write lock: each is still an orphan.
void removeOrphans(CDatabank& bank, const std::vector<maintenance::OrphanRow>& orphans) {
    const maintenance::OrphanRow* failed = nullptr;
    if (int erased = maintenance::removeOrphans(&bank, orphans, &failed); erased != 0) {
        bank.rollback();
        throw refused("row " + std::to_string(failed ? failed->rowId : 0) + " of the " +
                      (failed ? failed->table : std::string("?")) + " table could not be removed (" +
                      resultInWords(erased) + "); nothing was removed");
    }
    const int committed = bank.commit();
    throwIfOutcomeUnknown(committed,
                          "the child rows listed above may have been removed or not; run zandrel doctor again to see");
    if (committed != 0)
        throw refused("the repair could not be committed (" + resultInWords(committed) + "); nothing was removed");
}

// What doctor reads of the tables, all from one view of them.
struct Findings {
    std::vector<std::pair<std::string, uint64_t>> counts;
    std::vector<maintenance::OrphanRow> orphans;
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
        maintenance::RowReport rows;
        std::string table;
        if (int rc = maintenance::checkRows(&bank, rows, &table); rc != 0)
            throw refused("the " + table + " table could not be read to its end: " + resultInWords(rc));
        found.counts = std::move(rows.rows);
        found.orphans = std::move(rows.orphans);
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
        for (const auto& [table, count] : found.counts) report["rows"][table] = count;
    } else {
        report["unreadable"] = found.unreadable;
    }
    Json orphans = Json::array();
    for (const maintenance::OrphanRow& orphan : found.orphans)
        orphans.push_back({{"table", orphan.table}, {"rowId", orphan.rowId}, {"reason", orphan.why}});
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
        for (std::size_t t = 0; t < found.counts.size(); ++t)
            std::cout << " " << found.counts[t].first << " " << found.counts[t].second
                      << (t + 1 < found.counts.size() ? "," : "");
        std::cout << "\n"
                  << (found.orphans.empty() ? "no child rows without their notice or task"
                                            : "child rows without their notice or task:")
                  << "\n";
    }
    for (const maintenance::OrphanRow& orphan : found.orphans)
        std::cout << "  " << orphan.table << " row " << orphan.rowId << ": " << orphan.why << "\n";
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
