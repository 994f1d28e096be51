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

#include "commands.h"
#include "errors.h"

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

namespace {

// Commands that only read: they never create a data directory or a database.
const std::set<std::string> kReadingCommands = {"show",      "task show", "list",   "check",
                                                "field get", "export",    "backup", "occurrences"};
// Global options that take a value, and those that do not.
const std::set<std::string> kGlobalValueOptions = {"--data", "--database", "--user", "--name"};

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
    std::cerr << "zandrel: " << message << (suggestion.empty() ? "" : "; did you mean `" + suggestion + "`?")
              << "\nSee `zandrel help" << (at == &app ? "" : " " + commandPath(*at)) << "`.\n";
    return kInputError;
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

}  // namespace
}  // namespace zcli

int main(int argc, char** argv) {
    using namespace zcli;
    CLI::App app("zandrel: look after a user's meeting notices, minutes and tasks.", "zandrel");
    app.footer(
        "Examples:\n  zandrel demo --data /tmp/meetings\n  zandrel --data /tmp/meetings --user 7 list --search review\n"
        "  zandrel help list");
    app.fallthrough();  // global options may also follow the command
    app.set_version_flag(
        "--version", [] { return versions(); }, "print the versions of zandrel, the library and the engines");
    GlobalOptions options;
    options.userId = static_cast<uint32_t>(getuid());
    options.userName = loginName();
    app.add_option("--data", options.dataDir,
                   "the data directory (default: $TESSIK_DATA_DIR, "
                   "$XDG_DATA_HOME/tessik or ~/.local/share/tessik)");
    app.add_option("--database", options.databaseUrl,
                   "a PostgreSQL server's connection string or URI (default: $TESSIK_DATABASE_URL, else files "
                   "in the data directory); authentication is the server's, never a password here");
    app.add_option("--user", options.userId, "the user id whose database is used (default: your uid)");
    app.add_option("--name", options.userName, "the current user's name, as contacts carry it (default: login name)");
    app.add_flag("--json", options.json, "machine-readable output");
    app.add_flag("--verbose", options.verbose, "show the storage engine's result numbers too");
    Action action;
    Program program{app, options, action};
    addDemoCommand(program);
    addNoticeCommands(program);
    addListCommand(program);
    addCheckCommand(program);
    addFieldCommands(program);
    addExchangeCommands(program);
    addDoctorCommand(program);
    addBackupCommands(program);
    addOccurrencesCommand(program);
    addShellCommands(program);

    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        args = rewriteHelp(app, args);
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them from the back
        app.parse(reversed);
    } catch (const CLI::ExtrasError& error) {
        return unknownWord(app, args, error);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::cerr << "zandrel: " << error.what() << "\nSee `zandrel help"
                  << (reached(app) == &app ? "" : " " + commandPath(*reached(app))) << "`.\n";
        return kInputError;
    } catch (const Failure& failure) {
        std::cerr << "zandrel: " << failure.what() << "\n";
        return failure.code();
    }
    if (!action) {
        // A command group without its command: show what it offers.
        std::cerr << "zandrel: name a command\n" << reached(app)->help();
        return kInputError;
    }
    showResultNumbers(options.verbose);
    options.readOnly = kReadingCommands.count(commandPath(*reached(app))) > 0;
    try {
        return action();
    } catch (const Failure& failure) {
        std::cerr << "zandrel: " << failure.what() << "\n";
        return failure.code();
    } catch (const std::exception& error) {
        std::cerr << "zandrel: " << error.what() << "\n";
        return kRefused;
    }
}
