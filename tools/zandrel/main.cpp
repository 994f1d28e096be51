// zandrel: a command-line host of the meeting library, for the people who look after a user's
// meeting data.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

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

std::string loginName() {
    if (const char* name = getlogin()) return name;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_name;
    if (const char* name = std::getenv("USER")) return name;
    return "";
}

}  // namespace
}  // namespace zcli

int main(int argc, char** argv) {
    using namespace zcli;
    CLI::App app("zandrel: look after a user's meeting notices, minutes and tasks.", "zandrel");
    app.footer(
        "Examples:\n  zandrel demo --data /tmp/meetings\n  zandrel --data /tmp/meetings --user 7 list --search review");
    app.fallthrough();  // global options may also follow the command
    GlobalOptions options;
    options.userId = static_cast<uint32_t>(getuid());
    options.userName = loginName();
    app.add_option("--data", options.dataDir,
                   "the data directory (default: $TESSIK_DATA_DIR, "
                   "$XDG_DATA_HOME/tessik or ~/.local/share/tessik)");
    app.add_option("--user", options.userId, "the user id whose database is used (default: your uid)");
    app.add_option("--name", options.userName, "the current user's name, as contacts carry it (default: login name)");
    app.add_flag("--json", options.json, "machine-readable output");
    Action action;
    Program program{app, options, action};
    addDemoCommand(program);
    addNoticeCommands(program);
    addListCommand(program);
    addCheckCommand(program);
    addFieldCommands(program);
    addExchangeCommands(program);
    addDoctorCommand(program);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? kOk : kInputError;
    }
    if (!action) {
        // A command group without its command: show what it offers.
        CLI::App* given = &app;
        while (!given->get_subcommands().empty()) given = given->get_subcommands().front();
        std::cerr << "zandrel: name a command\n" << given->help();
        return kInputError;
    }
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
