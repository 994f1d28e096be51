// backup / restore: a consistent copy of the user's database, and the way back from one.
#include <tessik/maintenance.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"

namespace zcli {
namespace {

namespace fs = std::filesystem;
using namespace VORLAN_PC_DATABASE;

// Turns a null bank into a refusal, so callers can pass the result straight on without a check of
// their own.
CDatabank* openBank(const GlobalOptions& options) {
    CDatabank* bank = CMeetingDatabase::getObject(options.userId);
    if (!bank) throw refused("no data directory could be resolved");
    return bank;
}

// A copy of a damaged file is one that restore refuses later: it is made only when asked for.
void checkSource(CDatabank* bank, bool force, const std::string& file, std::vector<std::string>& problems) {
    // A nonzero result means the check itself could not run, and that is refused even with force.
    // Damage it does find arrives in problems.
    if (int checked = maintenance::integrityCheck(bank, problems); checked != 0)
        throw refused("the database could not be checked before copying it: " + resultInWords(checked));
    // With force the list stays filled for the caller, which shows it in its output.
    if (problems.empty() || force) return;
    std::string what = problems.front();
    if (problems.size() > 1) what += " (and " + std::to_string(problems.size() - 1) + " more problems)";
    throw Failure(kProblemsFound, "the database is damaged: " + what + "; nothing was copied to " + file +
                                      " (zandrel doctor shows the damage; backup --force copies it as it is)");
}

// Refusals name the file as it was typed; the copy and the final report use the absolute path.
int backup(const GlobalOptions& options, const std::string& file, bool force) {
    std::string target = fs::absolute(file).string();
    std::error_code error;
    // symlink_status does not follow links, so a link that points nowhere also counts as an
    // existing file.
    if (fs::exists(fs::symlink_status(target, error)))
        throw inputError(file + " exists already: a backup goes to a new file");
    Session session(options);
    CDatabank* bank = openBank(options);
    std::vector<std::string> problems;
    checkSource(bank, force, file, problems);
    if (int copied = maintenance::backup(bank, target); copied != 0)
        throw refused("the database could not be copied to " + file + ": " + resultInWords(copied));
    if (options.json)
        printDocument({{"database", session.databasePath()}, {"backup", target}, {"integrity", problems}}, true);
    else
        std::cout << "copied " << (problems.empty() ? "" : "the damaged database ") << session.databasePath() << " to "
                  << target << "\n";
    return kOk;
}

// Picks a free name without creating it, from local time: user-7.db becomes
// user-7.db.before-restore-20240309-140507, and a second restore in that same second gets the
// ending -2.
std::string keptName(const std::string& database) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string kept = database + ".before-restore-" + stamp;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(kept, error)); ++n)
        kept = database + ".before-restore-" + stamp + "-" + std::to_string(n);
    return kept;
}

// The reasons the checks of a restore find in the copy, run on an empty bank of a folder of its
// own: a user who has no database yet gets none from a copy that is refused.
std::vector<std::string> problemsOfCopy(const GlobalOptions& options, const std::string& copy) {
    // mkdtemp writes the folder's real name over the X's, so it needs this writable string, and
    // the name is valid only after the call.
    std::string pattern = (fs::temp_directory_path() / "zandrel-restore-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw refused("no folder to check " + copy + " in: " + std::strerror(errno));
    const std::string folder = pattern;
    // Set before getObject, so that the bank belongs to the temporary folder and not to the user's
    // data directory.
    CMeetingDatabase::setDataDirectory(folder);
    CDatabank* bank = CMeetingDatabase::getObject(options.userId);
    std::vector<std::string> problems;
    // A null bank becomes an error code instead of a throw, so the folder is still removed and the
    // data directory set back below.
    int checked = bank ? bank->open() : code(Result::cannotOpen);
    // The trial is a real restore into the empty bank; what it sets aside goes to "before" in the
    // same folder and is deleted with it.
    if (checked == 0) checked = maintenance::restore(bank, copy, folder + "/before", problems);
    if (bank) bank->close();
    std::error_code error;
    fs::remove_all(folder, error);
    CMeetingDatabase::setDataDirectory(options.dataDir.empty() ? "" : fs::absolute(options.dataDir).string());
    // A failure that listed no reason still gets one entry, so an empty result means that the copy
    // passed.
    if (checked != 0 && problems.empty()) problems.push_back(resultInWords(checked));
    return problems;
}

// Whether the user's database file is there, on the file engine; on a server, taken as there.
bool databaseFileThere(const GlobalOptions& options) {
    const char* url = std::getenv("TESSIK_DATABASE_URL");
    // Either setting means a server, where there is no file to look for; a variable that is set
    // but empty does not count.
    if (!options.databaseUrl.empty() || (url && *url)) return true;
    // No Session exists yet when restore asks, so the directory from the options is applied here.
    if (!options.dataDir.empty()) CMeetingDatabase::setDataDirectory(fs::absolute(options.dataDir).string());
    CDatabank* bank = CMeetingDatabase::getObject(options.userId);
    std::error_code error;
    // A null bank counts as there: the trial is skipped, and openBank refuses it later.
    return !bank || fs::exists(fs::symlink_status(bank->path(), error));
}

// Needs at least one problem, which both calls in restore make sure of. Three problems give the
// first one and "(and 2 more problems)".
std::string problemsInWords(const std::vector<std::string>& problems) {
    std::string why = problems.front();
    if (problems.size() > 1) why += " (and " + std::to_string(problems.size() - 1) + " more problems)";
    return why;
}

int restore(const GlobalOptions& options, const std::string& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) throw inputError("cannot read " + file);
    std::string copy = fs::absolute(file).string();
    if (!databaseFileThere(options))
        if (std::vector<std::string> problems = problemsOfCopy(options, copy); !problems.empty())
            throw refused(file + " was not restored: " + problemsInWords(problems) + "; no database was made");
    Session session(options);
    // A file's old content is kept beside it; a server's, which has no folder, beside the copy.
    std::string database = session.databasePath();
    // For user 7 and the copy /backups/m.db the base is /backups/user-7.db. It only serves to name
    // the kept file; the reports still print the session's own path.
    if (!fs::path(database).is_absolute())
        database = (fs::path(copy).parent_path() / ("user-" + std::to_string(options.userId) + ".db")).string();
    std::string kept = keptName(database);
    std::vector<std::string> problems;
    int restored = maintenance::restore(openBank(options), copy, kept, problems);
    // Must come before the general failure below, whose message promises an unchanged database;
    // that cannot be said when the outcome is unknown.
    throwIfOutcomeUnknown(restored, "the database may hold the content of " + file + " or its old content (kept in " +
                                        kept + "); compare them with zandrel export before restoring again");
    if (restored != 0)
        throw refused(file +
                      " was not restored: " + (problems.empty() ? resultInWords(restored) : problemsInWords(problems)) +
                      "; the database is as it was");
    if (options.json)
        printDocument({{"database", session.databasePath()}, {"restoredFrom", copy}, {"previous", kept}}, true);
    else
        std::cout << "restored " << session.databasePath() << " from " << copy << "\nthe previous content is in "
                  << kept << "\n";
    return kOk;
}

}  // namespace

void addBackupCommands(const Program& program) {
    // The callbacks run after this function has returned, so the parsed values live in shared
    // pointers that the lambdas hold too. Both commands fill the same string.
    auto file = std::make_shared<std::string>();
    CLI::App* backup = program.command(
        program.app, "backup", "Copy the user's database to a new file (consistent while hosts write; mode 0600)",
        "zandrel --user 7 backup meetings-7.db");
    backup->add_option("FILE", *file, "the new file")->required();
    auto force = std::make_shared<bool>(false);
    backup->add_flag("--force", *force, "copy a database the integrity check finds damaged, as it is");
    CLI::App* restore = program.command(
        program.app, "restore",
        "Replace the user's database by a backup, once it is checked; the old content is kept beside it",
        "zandrel --user 7 restore meetings-7.db\n  (keeps the old one as user-7.db.before-restore-<date>-<time>)");
    restore->add_option("FILE", *file, "a file made by backup")->required();
    const Program& p = program;
    // The local variables backup and restore hide the functions of the same names, hence the
    // zcli:: prefix. Capturing p by value gives each callback its own copy of the Program.
    p.on(backup, [p, file, force] { return zcli::backup(p.options, *file, *force); });
    p.on(restore, [p, file] { return zcli::restore(p.options, *file); });
}

}  // namespace zcli
