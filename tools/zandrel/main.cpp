// zandrel: a command-line host of the meeting library, for the people who look after a user's
// meeting data.
#include <dlfcn.h>
#include <pwd.h>
#include <tessik/maintenance.h>
#include <unistd.h>
#include <zandrel/version.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "host/config.h"
#include "host/errors.h"
#include "host/text.h"
#include "time/dates.h"

namespace zcli {

CLI::App* Program::command(CLI::App& parent, const std::string& name, const std::string& description,
                           const std::string& example) const {
    CLI::App* sub = parent.add_subcommand(name, description);
    sub->footer("Example:\n  " + example);
    return sub;
}

void Program::on(CLI::App* sub, Action run) const {
    Action* chosen = &action;
    sub->callback([chosen, run = std::move(run)] { *chosen = run; });
}

void Program::inSession(CLI::App* sub, std::function<void(const GlobalOptions&)> run) const {
    const GlobalOptions& given = options;
    on(sub, [&given, run = std::move(run)] {
        Session session(given);
        run(given);
        return kOk;
    });
}

namespace {

// Commands that only read: they never create a data directory or a database.
const std::set<std::string> kReadingCommands = {"show",      "task show", "task list", "list",       "check",
                                                "field get", "export",    "backup",    "occurrences"};
// Commands that change a notice or a row that must already be there, or repair a database: on a
// user without one they fail as the reading commands do, and make none.
const std::set<std::string> kChangingCommands = {"update",      "edit",        "delete",   "summary",
                                                 "task add",    "task update", "task new", "task done",
                                                 "task delete", "field set",   "doctor"};
// Commands that write nothing and say only what was asked for: --quiet leaves them be.
const std::set<std::string> kShowingCommands = {"completion", "help", "manual"};
// Global options that take a value, and those that do not.
const std::set<std::string> kGlobalValueOptions = {"--data", "--database", "--user", "--name", "--now"};

// Set once the command line asked for --json, also when its parse then failed.
bool jsonErrors = false;

// The one sentence of a failure, and what to read next: on standard error, as a line of JSON
// under --json ({"error": ..., "exitCode": ...}).
int failed(const std::string& sentence, int code, const std::string& next = "") {
    if (jsonErrors)
        std::cerr << Json({{"error", sentence}, {"exitCode", code}}).dump() << "\n";
    else
        std::cerr << "zandrel: " << readable(sentence) << "\n" << readable(next);
    return code;
}

std::string loginName() {
    if (const char* name = getlogin()) return name;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_name;
    if (const char* name = std::getenv("USER")) return name;
    return "";
}

// The version of the library this program runs with, from the file name the loader found
// (libZandrel.so.1.2.3), else the one it was built with.
std::string libraryVersion() {
    Dl_info info{};
    char real[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&OpenDB), &info) && info.dli_fname && realpath(info.dli_fname, real)) {
        std::string file = real;
        if (auto so = file.rfind(".so."); so != std::string::npos) return file.substr(so + 4);
    }
    return ZANDREL_VERSION_STRING;
}

std::string versions() {
    std::string text = std::string("zandrel ") + ZANDREL_TOOL_VERSION + "\nlibZandrel " + libraryVersion();
    for (const auto& [engine, version] : VORLAN_PC_DATABASE::maintenance::engineVersions())
        text += "\n" + engine + " " + version;
    return text;
}

// Edits that turn one word into the other.
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate nearest to word, when it is near enough to be what was meant.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        std::size_t d = candidate.rfind(word, 0) == 0 && word.size() > 1 ? 1 : distance(word, candidate);
        if (d < bestDistance) best = candidate, bestDistance = d;
    }
    return best;
}

std::vector<std::string> subcommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* level = &app; level; level = level->get_parent())
        for (const CLI::Option* option : level->get_options())
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

// The deepest command the parse reached.
CLI::App* reached(CLI::App& app) {
    CLI::App* given = &app;
    while (!given->get_subcommands().empty()) given = given->get_subcommands().front();
    return given;
}

// A value CLI11 could not convert, in words: "the notice id must be a number, not `abc`".
std::string conversionInWords(CLI::App& app, const CLI::ConversionError& error) {
    std::string text = error.what();
    for (const CLI::App* level = reached(app); level; level = level->get_parent())
        for (const CLI::Option* option : level->get_options()) {
            std::string lead = "Could not convert: " + option->get_name() + " = ";
            if (text.rfind(lead, 0) != 0) continue;
            std::string what = option->get_description().substr(0, option->get_description().find(" ("));
            if (what.empty()) what = option->get_name();
            return what + " must be a number, not `" + text.substr(lead.size()) + "`";
        }
    return text;
}

std::string commandPath(const CLI::App& app) {
    std::string path;
    for (const CLI::App* level = &app; level->get_parent(); level = level->get_parent())
        path = level->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

const CLI::App* subcommandNamed(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

// "zandrel: unknown command `lst`; did you mean `list`?" for the first word the parse did not
// take, with what it could have been at that place of the command line.
int unknownWord(const CLI::App& app, const std::vector<std::string>& args, const CLI::ExtrasError& error) {
    std::string text = error.what();
    std::istringstream listed(text.substr(text.rfind(": ") + 2));
    std::set<std::string> extras{std::istream_iterator<std::string>(listed), {}};
    const CLI::App* at = &app;
    std::string word;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (extras.count(args[i])) {
            word = args[i];
            break;
        }
        if (const CLI::App* sub = subcommandNamed(*at, args[i])) at = sub;
        if (kGlobalValueOptions.count(args[i])) ++i;  // its value is no command
    }
    std::string where = at == &app ? "" : " of `zandrel " + commandPath(*at) + "`";
    std::string message, suggestion;
    if (word.rfind("-", 0) == 0 && word != "-") {
        message = "unknown option `" + word + "`" + where;
        suggestion = nearest(word.substr(0, word.find('=')), optionNames(*at));
    } else if (!subcommandNames(*at).empty()) {
        message = "unknown command `" + word + "`" + where;
        suggestion = nearest(word, subcommandNames(*at));
    } else {
        message = "unexpected argument `" + word + "`" + where;
    }
    return failed(message + (suggestion.empty() ? "" : "; did you mean `" + suggestion + "`?"), kInputError,
                  "See `zandrel help" + (at == &app ? std::string() : " " + commandPath(*at)) + "`.\n");
}

// `zandrel help COMMAND [SUBCOMMAND]` is `zandrel COMMAND [SUBCOMMAND] --help`: the arguments
// rewritten so, or an error for a command that does not exist.
std::vector<std::string> rewriteHelp(const CLI::App& app, std::vector<std::string> args) {
    std::size_t i = 0;
    while (i < args.size() && args[i].rfind("-", 0) == 0) i += kGlobalValueOptions.count(args[i]) ? 2 : 1;
    if (i >= args.size() || args[i] != "help") return args;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    const CLI::App* at = &app;
    for (std::size_t j = i; j < args.size() && args[j].rfind("-", 0) != 0; ++j) {
        const CLI::App* sub = subcommandNamed(*at, args[j]);
        if (!sub) {
            std::string suggestion = nearest(args[j], subcommandNames(*at));
            throw inputError("no command `" + args[j] + "` to help with" +
                             (suggestion.empty() ? "" : "; did you mean `" + suggestion + "`?"));
        }
        at = sub;
    }
    args.push_back("--help");
    return args;
}

// The option a word names at this command or at one it belongs to (whose options may follow it).
const CLI::Option* optionNamed(const CLI::App& at, const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    for (const CLI::App* level = &at; level; level = level->get_parent())
        if (const CLI::Option* option = level->get_option_no_throw(name)) return option;
    return nullptr;
}

bool isOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Whether the word's option takes the next word as its value (not `--opt=value`, not a flag).
bool takesNextWord(const CLI::Option* option, const std::string& word) {
    return option && !option->get_positional() && option->get_type_size_max() > 0 && option->get_expected_max() > 0 &&
           word.find('=') == std::string::npos;
}

// The command line put in the order the parser takes it, as people write it otherwise: the
// options of a command may also come before it (`zandrel --all migrate`), and before a `--`
// every option goes ahead of the command's words, so that all words after `--` are the
// command's own, whatever they look like.
std::vector<std::string> inParserOrder(const CLI::App& app, const std::vector<std::string>& args) {
    std::vector<std::string> global, early;
    std::size_t i = 0;
    for (; i < args.size() && args[i] != "--" && !subcommandNamed(app, args[i]); ++i) {
        const CLI::Option* option =
            isOptionWord(args[i]) ? app.get_option_no_throw(args[i].substr(0, args[i].find('='))) : nullptr;
        if (!option) {
            early.push_back(args[i]);
            continue;
        }
        global.push_back(args[i]);
        if (takesNextWord(option, args[i]) && i + 1 < args.size()) global.push_back(args[++i]);
    }
    if (i == args.size() || args[i] == "--") return args;  // no command: the parser says so
    std::vector<std::string> ordered = global;
    const CLI::App* at = &app;
    for (; i < args.size(); ++i) {
        const CLI::App* sub = subcommandNamed(*at, args[i]);
        if (!sub) break;
        ordered.push_back(args[i]);
        at = sub;
    }
    ordered.insert(ordered.end(), early.begin(), early.end());
    auto rest = args.begin() + static_cast<std::ptrdiff_t>(i);
    auto mark = std::find(rest, args.end(), "--");
    if (mark == args.end()) {
        ordered.insert(ordered.end(), rest, args.end());
        return ordered;
    }
    std::vector<std::string> words;
    for (auto word = rest; word != mark; ++word) {
        if (!isOptionWord(*word)) {
            words.push_back(*word);
            continue;
        }
        ordered.push_back(*word);
        if (takesNextWord(optionNamed(*at, *word), *word) && word + 1 != mark) ordered.push_back(*++word);
    }
    ordered.push_back("--");
    ordered.insert(ordered.end(), words.begin(), words.end());
    ordered.insert(ordered.end(), mark + 1, args.end());
    return ordered;
}

}  // namespace
}  // namespace zcli

int main(int argc, char** argv) {
    using namespace zcli;
    CLI::App app("zandrel: look after a user's meeting notices, minutes and tasks.", "zandrel");
    app.footer(
        "Examples:\n  zandrel demo --data /tmp/meetings\n  zandrel --data /tmp/meetings --user 7 list --search review\n"
        "  zandrel help list");
    app.fallthrough();  // global options may also follow the command
    // One command a run: once it is named, no later word is taken for another (a title's
    // "Review list" is two words of the title). Commands made below inherit it.
    app.require_subcommand(0, 1);
    app.set_version_flag(
        "--version", [] { return versions(); }, "print the versions of zandrel, the library and the engines");
    std::vector<std::string> args(argv + 1, argv + argc);
    jsonErrors = std::find(args.begin(), args.end(), "--json") != args.end();
    GlobalOptions options;
    options.userId = static_cast<uint32_t>(getuid());
    options.userName = loginName();
    try {
        // The user's own defaults; what the command line gives wins.
        Config config = readConfig();
        if (config.user) options.userId = *config.user;
        if (config.name) options.userName = *config.name;
        const char* dataVariable = std::getenv("TESSIK_DATA_DIR");
        if (config.data && !(dataVariable && *dataVariable)) options.dataDir = *config.data;
    } catch (const Failure& failure) {
        return failed(failure.what(), failure.code());
    }
    CLI::Option* dataOption =
        app.add_option("--data", options.dataDir,
                       "the data directory (default: $TESSIK_DATA_DIR, data in ~/.config/zandrel/config.toml, "
                       "$XDG_DATA_HOME/tessik or ~/.local/share/tessik)");
    app.add_option("--database", options.databaseUrl,
                   "a PostgreSQL server's connection string or URI (default: $TESSIK_DATABASE_URL, else files "
                   "in the data directory); authentication is the server's, never a password here");
    app.add_option("--user", options.userId,
                   "the user id whose database is used (default: user in the config file, else your uid)");
    app.add_option("--name", options.userName,
                   "the current user's name, as contacts carry it (default: name in the config file, else login name)");
    app.add_flag("--json", options.json, "machine-readable output, errors too (as JSON on standard error)");
    app.add_flag("-v,--verbose", options.verbose, "show the storage engine's result numbers too");
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "say nothing when a command that writes succeeds (failures are still said)");
    std::string now;
    // For tests: the time "today", "tomorrow" and "+2h" count from. The library keeps its own clock.
    app.add_option("--now", now, "the local time the tool takes for now (YYYY-MM-DD HH:MM:SS), for tests")->group("");
    Action action;
    Program program{app, options, action};
    addDemoCommand(program);
    addNoticeCommands(program);
    addEditCommand(program);
    addQuickAddCommands(program);
    addTaskCommands(program);
    addListCommand(program);
    addCheckCommand(program);
    addFieldCommands(program);
    addExchangeCommands(program);
    addDoctorCommand(program);
    addBackupCommands(program);
    addOccurrencesCommand(program);
    addTasksCommand(program);
    addMigrateCommand(program);
    addShellCommands(program);

    try {
        args = inParserOrder(app, rewriteHelp(app, args));
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them from the back
        app.parse(reversed);
        options.dataGiven = dataOption->count() > 0;
    } catch (const CLI::ExtrasError& error) {
        return unknownWord(app, args, error);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        const auto* conversion = dynamic_cast<const CLI::ConversionError*>(&error);
        return failed(
            conversion ? conversionInWords(app, *conversion) : std::string(error.what()), kInputError,
            "See `zandrel help" + (reached(app) == &app ? std::string() : " " + commandPath(*reached(app))) + "`.\n");
    } catch (const Failure& failure) {
        return failed(failure.what(), failure.code());
    }
    if (!action) {
        // A command group without its command: show what it offers.
        return failed("name a command", kInputError, reached(app)->help());
    }
    showResultNumbers(options.verbose);
    std::string path = commandPath(*reached(app));
    options.readOnly = kReadingCommands.count(path) > 0;
    options.existingOnly = kChangingCommands.count(path) > 0;
    if (quiet && !options.readOnly && !kShowingCommands.count(path)) std::cout.setstate(std::ios::badbit);
    try {
        if (!now.empty()) setClock(now);
        return action();
    } catch (const Failure& failure) {
        return failed(failure.what(), failure.code());
    } catch (const std::exception& error) {
        return failed(error.what(), kRefused);
    }
}
