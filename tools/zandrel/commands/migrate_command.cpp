// migrate: a user's data bank copied whole from the current engine to the other one (files to
// a server, a server to files), every row id kept, verified before it is reported.
#include <tessik/maintenance.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/text.h"

namespace zcli {
namespace {

using namespace VORLAN_PC_DATABASE;

struct MigrateOptions {
    std::string toUrl;
    std::string toData;
    bool all = false;
    bool replace = false;
    bool keepSource = false;  // the source stays in use, unmarked
    bool clearMark = false;
};

using Place = BankPlace;

// The registry hands out the banks of one place at a time: each bank is taken while its place
// is the current one, and stays that place's.
CDatabank* bankAt(const Place& place, uint32_t user) {
    CMeetingDatabase::setDatabaseUrl(place.url);
    if (place.url.empty()) CMeetingDatabase::setDataDirectory(place.dataDir);
    CDatabank* bank = CMeetingDatabase::getObject(user);
    if (!bank) throw refused("no data directory could be resolved: give --to-data or --data");
    return bank;
}

// The users whose data banks lie at the place: on a placement, those of every database it
// names that it places there (a bank left where a user was moved from is not that user's).
std::vector<uint32_t> usersAt(const Place& place, uint32_t anyUser) {
    std::vector<std::pair<std::string, std::vector<PlacedRange>>> databases;  // url, and the rule
    const std::string scheme = kPlacementScheme;
    if (place.url.rfind(scheme, 0) == 0) {
        std::vector<PlacedRange> ranges;
        std::string why;
        if (!readPlacement(place.url.substr(scheme.size()), ranges, why)) throw refused(why);
        for (const PlacedRange& range : ranges)
            if (std::none_of(databases.begin(), databases.end(), [&](const auto& d) { return d.first == range.url; }))
                databases.push_back({range.url, ranges});
    } else {
        databases.push_back({place.url, {}});
    }
    std::vector<uint32_t> users;
    for (const auto& [url, ranges] : databases) {
        // A bank of any user of that database serves to list them all.
        CDatabank* bank = bankAt({url, place.dataDir}, anyUser);
        std::vector<uint32_t> there;
        if (int rc = maintenance::listUsers(bank, there))
            throw refused("the data banks of " + bank->path() + " could not be listed: " + resultInWords(rc));
        for (uint32_t user : there)
            if (ranges.empty() || placedUrl(ranges, user) == url) users.push_back(user);
    }
    std::sort(users.begin(), users.end());
    return users;
}

// The rows of the component's own tables (a notice's or a task's calendar data) are said only
// where there are some: they are rows of a data bank all the same.
std::string counts(const maintenance::BankDigest& d) {
    const uint64_t calendar = d.rows[4] + d.rows[5];
    return std::to_string(d.rows[0]) + " notices, " + std::to_string(d.rows[1]) + " tasks, " +
           std::to_string(d.rows[2]) + " contacts, " + std::to_string(d.rows[3]) + " files" +
           (calendar == 0 ? ""
                          : ", " + std::to_string(calendar) + (calendar == 1 ? " calendar row" : " calendar rows"));
}

// Every table of the bank counts, the component's own too: a target holding only calendar rows
// is another bank all the same, not a place to copy into.
bool holdsNoRow(const maintenance::BankDigest& d) {
    return std::all_of(std::begin(d.rows), std::end(d.rows), [](uint64_t rows) { return rows == 0; });
}

std::string hex(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

// A target that already holds another data bank for the user: only --replace copies over it.
struct TargetTaken : Failure {
    explicit TargetTaken(const std::string& sentence) : Failure(kRefused, sentence) {}
};

std::string userAt(uint32_t user, const CDatabank* bank) {
    return "user " + std::to_string(user) + ": " + bank->path();
}

// One user: copied, skipped as already there (or already moved), or refused with the reason
// thrown. Unless keepSource, the source is marked as moved to the target once the copy is in.
Json migrateUser(const Place& from, const Place& to, uint32_t user, const MigrateOptions& m) {
    CDatabank* source = bankAt(from, user);
    CDatabank* target = bankAt(to, user);
    if (source == target || source->path() == target->path())
        throw inputError("the target is where the data bank already lies: " + source->path());
    Json result = {{"user", user}, {"from", source->path()}, {"to", target->path()}};
    // The source is only read: opened as it is, never made or laid out.
    if (int rc = source->openExisting()) {
        if (rc == code(Result::moved)) {
            // A run that stopped is run again: a bank moved already is skipped.
            result["outcome"] = "already moved";
            result["why"] = source->refusal();
            return result;
        }
        throw refused(userAt(user, source) + (rc == code(Result::noRow)
                                                  ? " holds no data bank"
                                                  : " could not be opened: " + resultInWords(rc)));
    }
    // Nor is the target made or laid out here: a bank that is not there is made by the copy,
    // and seen by nobody until the copy is complete.
    int opened = target->openExisting();
    // A bank moved away from the target earlier (the way back): overwritten on purpose only, and
    // in use again only once the copy over it commits.
    if (opened == code(Result::moved)) {
        if (!m.replace)
            throw refused(userAt(user, target) + ": " + target->refusal() +
                          "; give --replace to copy this data bank over it and use it there again");
        opened = maintenance::openEvenIfMoved(target);
    }
    if (opened != 0 && opened != code(Result::noRow))
        throw refused(userAt(user, target) + " could not be opened: " +
                      (target->refusal().empty() ? resultInWords(opened) : target->refusal()));
    maintenance::BankDigest had, there;
    if (int rc = maintenance::digest(source, had))
        throw refused(userAt(user, source) + " could not be read: " + resultInWords(rc));
    if (opened == 0)
        if (int rc = maintenance::digest(target, there))
            throw refused(userAt(user, target) + " could not be read: " + resultInWords(rc));
    const bool empty = holdsNoRow(there);
    // A copy there already: the same rows, and ids handed out no lower than the source's.
    const bool same = opened == 0 && !empty && there.holdsCopyOf(had);
    if (opened == 0 && !empty && !m.replace && !same)
        throw TargetTaken("user " + std::to_string(user) + ": " + target->path() + " already holds a data bank (" +
                          counts(there) + "), not the same as the source's; give --replace to overwrite it");
    const std::string mark = m.keepSource ? std::string() : target->path();
    if (same && m.keepSource) {
        result["outcome"] = "already copied";
    } else {
        maintenance::BankDigest copied;
        int marking = 0;
        // Equal already: copied again under the source's lock, which also marks it.
        int rc = maintenance::copyBank(source, target, m.replace || same, &copied, mark, &marking);
        throwIfOutcomeUnknown(rc, "look at " + target->path() + " (zandrel migrate again compares it with " +
                                      source->path() + ", which was not marked as moved and is still in use)");
        if (rc != 0) {
            std::string why = rc == code(Result::mismatch) ? "the copy did not read back equal to the source"
                              : rc == code(Result::busy)   ? "the source is locked by another program that writes"
                                                           : resultInWords(rc);
            throw refused("user " + std::to_string(user) + " was not copied: " + why + "; " + target->path() +
                          (opened == 0 ? " is as it was" : " was not made") + " and the source is still in use");
        }
        throwIfOutcomeUnknown(marking, "the copy is complete in " + target->path() + ", but whether " + source->path() +
                                           " is marked as moved is not known: look with zandrel list on it");
        if (marking != 0)
            throw refused("user " + std::to_string(user) + " was copied to " + target->path() + ", but " +
                          source->path() + " could not be marked as moved (" + resultInWords(marking) +
                          "): hosts may still write there; run the same command again");
        had = copied;
        result["outcome"] = same ? "already copied" : "copied";
        if (!mark.empty()) result["sourceMarked"] = true;
    }
    result["rows"] = {
        {"notices", had.rows[0]}, {"tasks", had.rows[1]}, {"contacts", had.rows[2]}, {"files", had.rows[3]}};
    result["digest"] = hex(had.hash);
    source->close();
    target->close();
    return result;
}

// The mark a move left on the current bank, taken away: it is in use here again.
int clearMark(const GlobalOptions& options) {
    CDatabank* bank = bankAt(bankPlace(options), options.userId);
    if (int rc = maintenance::clearMovedMark(bank))
        throw refused(userAt(options.userId, bank) + ": the moved mark could not be removed: " +
                      (rc == code(Result::noRow) ? std::string("there is no data bank") : resultInWords(rc)));
    if (options.json)
        printDocument({{"user", options.userId}, {"bank", bank->path()}, {"moved", false}}, true);
    else
        std::cout << "user " << options.userId << ": " << bank->path() << " is in use again (not marked as moved)\n";
    return kOk;
}

int migrate(const GlobalOptions& options, const MigrateOptions& m) {
    const Place from = bankPlace(options);
    const Place to = m.toUrl.empty() ? Place{"", std::filesystem::absolute(m.toData).string()} : Place{m.toUrl, ""};
    if (!from.url.empty() && !to.url.empty() && from.url == to.url)
        throw inputError("--to names the server the data banks already lie on");
    std::vector<uint32_t> users = usersAt(from, options.userId);
    if (!m.all) {
        // Reading the source creates nothing: a user without a bank there is an error.
        if (std::find(users.begin(), users.end(), options.userId) == users.end())
            throw refused("no such user database: user " + std::to_string(options.userId) + " has none at " +
                          bankAt(from, options.userId)->path());
        users = {options.userId};
    }
    Json results = Json::array();
    std::vector<std::string> failures;
    std::string taken;  // the users whose target holds another bank
    for (uint32_t user : users) {
        try {
            Json done = migrateUser(from, to, user, m);
            if (!options.json && done["outcome"] == "already moved")
                std::cout << "user " << user << ": already moved (" << done["why"].get<std::string>() << ")\n";
            else if (!options.json)
                std::cout << "user " << user << ": " << done["outcome"].get<std::string>() << ", "
                          << done["rows"]["notices"] << " notices, " << done["rows"]["tasks"] << " tasks, "
                          << done["rows"]["contacts"] << " contacts, " << done["rows"]["files"]
                          << " files, verified (digest " << done["digest"].get<std::string>() << ") to "
                          << done["to"].get<std::string>()
                          << (done.contains("sourceMarked") ? "; the source is marked as moved there" : "") << "\n";
            results.push_back(std::move(done));
        } catch (const Failure& failure) {
            if (!m.all) throw;
            // Over all users one failure does not stop the rest; a rerun skips those copied.
            std::cerr << "zandrel: " << readable(failure.what()) << "\n";
            failures.push_back(failure.what());
            if (dynamic_cast<const TargetTaken*>(&failure)) taken += (taken.empty() ? "" : ", ") + std::to_string(user);
            results.push_back({{"user", user}, {"outcome", "failed"}, {"why", failure.what()}});
        }
    }
    if (options.json) printDocument(results, true);
    // A rerun skips the users copied; it helps those refused for holding a bank only with --replace.
    if (!failures.empty())
        throw refused(std::to_string(failures.size()) + " of " + std::to_string(users.size()) +
                      " users were not copied; " +
                      (taken.empty() ? "run the same command again to copy them"
                                     : "the target already holds another data bank of user " + taken +
                                           ": run the same command with --replace to overwrite " +
                                           (taken.find(',') == std::string::npos ? "it" : "them")) +
                      " (those copied are skipped)");
    return kOk;
}

}  // namespace

void addMigrateCommand(const Program& program) {
    auto m = std::make_shared<MigrateOptions>();
    CLI::App* sub = program.command(
        program.app, "migrate",
        "Copy a user's data bank whole to the other engine (files to a server, or a server to files), verified",
        "zandrel --user 7 migrate --to 'host=db.example.org dbname=meetings'");
    CLI::Option* url = sub->add_option("--to", m->toUrl, "the PostgreSQL server to copy to (connection string or URI)");
    CLI::Option* data = sub->add_option("--to-data", m->toData, "the data directory to copy to");
    url->excludes(data);
    sub->add_flag("--all", m->all, "every user with a data bank where the current engine keeps them");
    sub->add_flag("--replace", m->replace, "overwrite a data bank the target already holds for the user");
    sub->add_flag("--keep-source", m->keepSource,
                  "leave the source in use, not marked as moved (hosts that still write there are not copied)");
    sub->add_flag("--clear-mark", m->clearMark,
                  "take the moved mark off the current data bank, so that hosts may open it again (no copy)");
    program.on(sub, [options = &program.options, m, url, data] {
        if (m->clearMark) {
            if (url->count() || data->count() || m->all) throw inputError("--clear-mark takes no target and no --all");
            return clearMark(*options);
        }
        if (url->count() == 0 && data->count() == 0) throw inputError("name the target: --to URL or --to-data DIR");
        return migrate(*options, *m);
    });
}

}  // namespace zcli
