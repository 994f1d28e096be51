// completion and manual: the command table as shell completion scripts and as a manual page,
// so that neither can drift from the commands the program has.
#include <functional>
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"

namespace zcli {
namespace {

// One command of the table: its path ("task add"), what it does, its options and arguments.
struct Entry {
    // Empty for the program itself, whose entry holds the global options.
    std::string path;
    // Not owned: the table must not outlive the program's command tree, which the handlers below
    // keep by reference.
    const CLI::App* app;
    std::vector<std::string> subcommands;
    // An option with both a long name and a positional one is in this list and in positionals, so
    // whoever prints both has to skip it once.
    std::vector<const CLI::Option*> options;  // with a long name
    std::vector<const CLI::Option*> positionals;
    std::vector<std::string> values;  // words an argument takes: help's commands, completion's shells
};

// The words a command's argument takes, where the table knows them.
std::vector<std::string> argumentValues(const CLI::App& app) {
    // The same three names are checked by IsMember in addShellCommands and chosen between in its
    // handler; a new shell has to be added in all three places.
    if (app.get_name() == "completion") return {"bash", "zsh", "fish"};
    std::vector<std::string> names;
    // The words after help are its sibling commands, found through its parent. Hidden ones and
    // help itself are left out.
    if (app.get_name() == "help" && app.get_parent())
        for (const CLI::App* sub :
             app.get_parent()->get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
            if (sub != &app) names.push_back(sub->get_name());
    return names;
}

// CLI11 hides a command whose group is empty. manual is put in such a group below, so it appears
// in neither the scripts nor the page.
bool listed(const CLI::App* app) { return !app->get_group().empty(); }

// The words an option's value takes, from its checks ("TEXT:{start,id}"); none when free.
std::vector<std::string> optionValues(const CLI::Option* option) {
    std::vector<std::string> values;
    std::string type = option->get_type_name();
    // Without ":{" open is npos, and the search for the brace then finds nothing either; both
    // cases end in an empty list.
    std::size_t open = type.find(":{"), close = type.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return values;
    // For TEXT:{start,id} open is 4 and close is 14, so 8 characters are taken from position 6:
    // start,id.
    std::string list = type.substr(open + 2, close - open - 2);
    for (std::size_t start = 0; start <= list.size();) {
        // Without another comma the end of the list stands in for it, so the last value needs no
        // code of its own: in start,id the ends are 5 and 8, and the next start, 9, stops the
        // loop.
        std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) values.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return values;
}

std::string joinedValues(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

// Walks the command tree depth first and appends one entry for each listed command. Called with an
// empty path, it puts the program's own entry first, which manual relies on when it takes
// table.front() for the global options.
void collect(const CLI::App& app, const std::string& path, std::vector<Entry>& table) {
    Entry entry{path, &app, {}, {}, {}, argumentValues(app)};
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;  // hidden: for tests, not for people
        if (!option->get_lnames().empty()) entry.options.push_back(option);
        if (option->get_positional()) entry.positionals.push_back(option);
    }
    auto subs = app.get_subcommands([](const CLI::App* sub) { return listed(sub); });
    for (const CLI::App* sub : subs) entry.subcommands.push_back(sub->get_name());
    // Pushed before the recursion, which puts a parent ahead of its subcommands.
    table.push_back(entry);
    for (const CLI::App* sub : subs)
        collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), table);
}

// The words offered once a command path has been typed, separated by spaces for the shell to
// split. An option is offered under its first long name alone.
std::string words(const Entry& entry, bool withOptions) {
    std::string text;
    for (const std::string& sub : entry.subcommands) text += (text.empty() ? "" : " ") + sub;
    for (const std::string& value : entry.values) text += (text.empty() ? "" : " ") + value;
    if (withOptions)
        for (const CLI::Option* option : entry.options)
            text += (text.empty() ? "--" : " --") + option->get_lnames().front();
    return text;
}

// Wraps text in the given quote and escapes that quote inside it. In single quotes nothing can be
// escaped, so it's becomes 'it'\''s': the quote is closed, an escaped one added, and a new one
// opened. No other character is touched, so in double quotes $ and backslash keep their meaning to
// the shell.
std::string quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) out += c == quote ? std::string(quote == '\'' ? "'\\''" : "\\\"") : std::string(1, c);
    return out + quote;
}

// The word the shell sees before a command's words: " task" for "task add"'s parent.
std::string casePattern(const std::vector<Entry>& table) {
    // Gives " list"|" task"|" task add". The scripts start with an empty path and append a space
    // and a word whenever the result matches, so the leading space belongs to the pattern. The
    // program's own empty path is left out, since it is where the walk begins.
    std::string pattern;
    for (const Entry& entry : table)
        if (!entry.path.empty()) pattern += (pattern.empty() ? "" : "|") + quoted(" " + entry.path, '"');
    return pattern;
}

// One case of the shell's `case "$cmdpath|$previous"` for each option whose values are known
// (" list|--sort"), running what complete() makes of the values.
void valueCases(const std::vector<Entry>& table, const std::function<std::string(const std::string&)>& complete) {
    // A global option has no command in front, so its pattern starts with the bar. Options that
    // take free text yield no values and get no case, and the script then falls through to its
    // general choices.
    for (const Entry& entry : table)
        for (const CLI::Option* option : entry.options)
            if (std::vector<std::string> values = optionValues(option); !values.empty())
                std::cout << "        "
                          << quoted((entry.path.empty() ? "" : " " + entry.path) + "|--" + option->get_lnames().front(),
                                    '"')
                          << ") " << complete(joinedValues(values)) << "\n";
}

// Writes a script that works in three steps: it follows the words before the cursor to a command
// path, offers an option's values if the word just before is such an option, and otherwise offers
// the command's words. In "zandrel --user 7 task add" the first two words match no path and are
// passed over, which leaves " task add".
void bash(const std::vector<Entry>& table) {
    std::cout << "# bash completion for zandrel; made by `zandrel completion bash`.\n"
                 "# Load it with: source <(zandrel completion bash)\n"
                 "_zandrel() {\n"
                 "    local cur=${COMP_WORDS[COMP_CWORD]} cmdpath=\"\" i\n"
                 "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                 "        case \"$cmdpath ${COMP_WORDS[i]}\" in\n"
                 "            "
              << casePattern(table)
              << ") cmdpath=\"$cmdpath ${COMP_WORDS[i]}\" ;;\n"
                 "        esac\n"
                 "    done\n"
                 "    case \"$cmdpath|${COMP_WORDS[COMP_CWORD-1]}\" in\n";
    // The return matters: without it the command's own words would replace the values just
    // offered.
    valueCases(table, [](const std::string& values) {
        return "COMPREPLY=($(compgen -W " + quoted(values, '"') + " -- \"$cur\")); return ;;";
    });
    std::cout << "    esac\n"
                 "    local choices=\"\"\n"
                 "    case \"$cmdpath\" in\n";
    // The program's own entry gives the empty pattern, which serves a line where no command has
    // been typed yet.
    for (const Entry& entry : table)
        std::cout << "        " << quoted(entry.path.empty() ? "" : " " + entry.path, '"')
                  << ") choices=" << quoted(words(entry, true), '"') << " ;;\n";
    // With -o default bash falls back to file names when no word fits, which is what a FILE
    // argument needs.
    std::cout << "    esac\n"
                 "    COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\"))\n"
                 "}\n"
                 "complete -o default -F _zandrel zandrel\n";
}

// The same three steps as the bash script. zsh counts its words from 1 and the first is the
// program's name, so the walk starts at 2, where bash starts at 1.
void zsh(const std::vector<Entry>& table) {
    std::cout << "#compdef zandrel\n"
                 "# zsh completion for zandrel; made by `zandrel completion zsh`.\n"
                 "_zandrel() {\n"
                 "    local cmdpath=\"\" i\n"
                 "    for ((i = 2; i < CURRENT; i++)); do\n"
                 "        case \"$cmdpath ${words[i]}\" in\n"
                 "            "
              << casePattern(table)
              << ") cmdpath=\"$cmdpath ${words[i]}\" ;;\n"
                 "        esac\n"
                 "    done\n"
                 "    case \"$cmdpath|${words[CURRENT-1]}\" in\n";
    // compadd takes the values as separate words, so they are written without quotes.
    valueCases(table, [](const std::string& values) { return "compadd -- " + values + "; return ;;"; });
    std::cout << "    esac\n"
                 "    case \"$cmdpath\" in\n";
    for (const Entry& entry : table)
        std::cout << "        " << quoted(entry.path.empty() ? "" : " " + entry.path, '"') << ") compadd -- "
                  << words(entry, true) << " ;;\n";
    // After the command's words _files adds file names as well; the cases for option values have
    // returned before this point.
    std::cout << "    esac\n"
                 "    _files\n"
                 "}\n"
                 "# Autoloaded from the fpath, the file is the function; sourced, it names it.\n"
                 "if [[ \"$funcstack[1]\" = \"_zandrel\" ]]; then _zandrel \"$@\"; else compdef _zandrel zandrel; fi\n";
}

// fish has no single function that answers with the choices. Here the script defines a function
// that finds the command path, then writes one complete line for each choice, with a condition
// that compares that path.
void fish(const std::vector<Entry>& table) {
    std::cout << "# fish completion for zandrel; made by `zandrel completion fish`.\n"
                 "function __zandrel_path\n"
                 "    set -l cmdpath ''\n"
                 "    for word in (commandline -opc)[2..-1]\n"
                 "        switch \"$cmdpath $word\"\n"
                 "            case ";
    for (const Entry& entry : table)
        if (!entry.path.empty()) std::cout << quoted(" " + entry.path, '\'') << " ";
    // The quotes around the echoed path make an empty one print an empty line, so that test still
    // gets a left side to compare at the top level.
    std::cout << "\n"
                 "                set cmdpath \"$cmdpath $word\"\n"
                 "        end\n"
                 "    end\n"
                 "    echo \"$cmdpath\"\n"
                 "end\n";
    for (const Entry& entry : table) {
        // Quoted twice, the path inside the test and the test as the argument of -n: for task this
        // gives -n 'test (__zandrel_path) = " task"'.
        std::string condition =
            "-n " + quoted("test (__zandrel_path) = " + quoted(entry.path.empty() ? "" : " " + entry.path, '"'), '\'');
        // One line for each subcommand, as each has a description of its own to show. The -f keeps
        // file names out.
        for (const std::string& sub : entry.subcommands) {
            const CLI::App* app = entry.app->get_subcommand(sub);
            std::cout << "complete -c zandrel -f " << condition << " -a " << quoted(sub, '\'') << " -d "
                      << quoted(app->get_description(), '\'') << "\n";
        }
        if (!entry.values.empty())
            std::cout << "complete -c zandrel -f " << condition << " -a " << quoted(joinedValues(entry.values), '\'')
                      << "\n";
        // An option that can take a value gets -r, and a flag does not. File names are switched
        // off when the values are known, so a free value such as a path can still be completed as
        // a file.
        for (const CLI::Option* option : entry.options) {
            std::vector<std::string> values = optionValues(option);
            std::cout << "complete -c zandrel " << condition << " -l " << option->get_lnames().front()
                      << (option->get_items_expected_max() > 0 ? " -r" : "")
                      << (values.empty() ? "" : " -f -a " + quoted(joinedValues(values), '\'')) << " -d "
                      << quoted(option->get_description(), '\'') << "\n";
        }
    }
}

// Text for the manual's roff: backslashes and dashes escaped.
std::string escape(const std::string& text) {
    // Working character by character keeps the backslashes added here from being escaped again.
    // For the same reason text that already holds roff markup must not be passed in.
    std::string out;
    for (char c : text) out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Lines of text for roff, each ended, none taken for a request.
std::string roff(const std::string& text) {
    std::string lines;
    // The bound includes the text's end, so an empty text still gives one empty line, and callers
    // can count on a line break at the end.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = escape(text.substr(start, end - start));
        // A line starting with a dot or an apostrophe would be read as a request and vanish, and a
        // leading space would break the paragraph. The \& prints nothing but takes the first place
        // on the line.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'' || line[0] == ' ')) line = "\\&" + line;
        lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

// One tagged paragraph: the name in bold, then the value's type in italics when the option takes
// one, then the description. For a text option named place the first line is \fB\-\-place\fR
// \fITEXT\fR. A positional argument is shown by its name alone.
std::string optionLine(const CLI::Option* option) {
    bool positional = option->get_positional();
    std::string name = positional ? option->get_name(true) : "--" + option->get_lnames().front();
    std::string value =
        !positional && option->get_items_expected_max() > 0 ? " \\fI" + option->get_type_name() + "\\fR" : "";
    return ".TP\n\\fB" + escape(name) + "\\fR" + value + "\n" + roff(option->get_description());
}

// Prints the page in order: a fixed opening, the global options, a section for each command that
// can be run, and fixed closing sections. Options and commands come from the table, while the
// prose around them is written by hand.
void manual(const std::vector<Entry>& table) {
    const Entry& top = table.front();
    std::cout << ".\\\" The manual page of zandrel; made by the program from its command table.\n"
                 ".TH ZANDREL 1 \"\" \"zandrel " ZANDREL_TOOL_VERSION
                 "\" \"User Commands\"\n"
                 ".SH NAME\nzandrel \\- look after a user's meeting notices, minutes and tasks\n"
                 ".SH SYNOPSIS\n.B zandrel\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
                 ".br\n.B zandrel help\n\\fICOMMAND\\fR\n"
                 ".SH DESCRIPTION\nA host of the Zandrel meeting library for the people who look after a user's "
                 "meeting data: notices, their contacts, files, minutes and tasks, stored in one database file per "
                 "user. Global options may come before or after the command, and a command's own options before it "
                 "too. After a command's first free word (a title's first word), no word names another command; "
                 "\\-\\- ends the options. Documents are JSON with the records' own field names; \\- in place of a "
                 "file reads standard input.\n"
                 ".SH GLOBAL OPTIONS\n";
    for (const CLI::Option* option : top.options) std::cout << optionLine(option);
    std::cout << ".SH COMMANDS\n";
    for (const Entry& entry : table) {
        // Leaves out the program itself and commands that merely group others: task has no
        // section, but task add does.
        if (entry.path.empty() || !entry.subcommands.empty()) continue;
        // roff ends the path with a line break, which closes the .SS heading and lets the
        // description start on its own line.
        std::cout << ".SS " << roff(entry.path) << roff(entry.app->get_description());
        for (const CLI::Option* option : entry.positionals) std::cout << optionLine(option);
        // Options already printed as positionals are skipped here, and so is help, which would
        // otherwise be repeated under the commands.
        for (const CLI::Option* option : entry.options)
            if (!option->get_positional() && option->get_lnames().front() != "help") std::cout << optionLine(option);
        std::string footer = entry.app->get_footer();
        // The footer holds example command lines, and .nf keeps their line breaks where roff would
        // run them together.
        if (!footer.empty()) std::cout << ".PP\n.nf\n" << roff(footer) << ".fi\n";
    }
    // The text from here on does not pass through roff() or escape(), so dashes and backslashes
    // are escaped by hand and no line may begin with a dot unless it is a request.
    std::cout << ".SH DAYS AND TIMES\n"
                 "Read as people type them, in the local zone: today, tomorrow, yesterday, mon ... sunday (the next "
                 "one, today included) or 2027\\-01\\-05, each optionally followed by a time (9:30, 14:30, 2pm, or a "
                 "bare hour: fri 9); a time alone (today); now; +2h, +90m, +1d, +1w, +1h30m from now. A day and its "
                 "time may be one argument (\"2027\\-01\\-05 14:30\").\n"
                 ".SH EXIT STATUS\n"
                 ".TP\n.B 0\ndone\n"
                 ".TP\n.B 1\nthe library or the storage engine refused or failed; the message says why, quoting the "
                 "line the library logged\n"
                 ".TP\n.B 2\na usage or input error; nothing was written\n"
                 ".TP\n.B 3\n(doctor) problems were found and not repaired\n"
                 ".TP\n.B 4\nthe server did not confirm a commit and could not be asked again: the changes are "
                 "stored whole or not at all, and the message says what to look for\n"
                 ".SH ENVIRONMENT\n"
                 ".TP\n.B TESSIK_DATA_DIR\nthe data directory when \\-\\-data is not given (then "
                 "$XDG_DATA_HOME/tessik, then ~/.local/share/tessik)\n"
                 ".TP\n.B ZANDREL_LOG_DIR\nwhere the library writes LOG/<MMDD>/Zandrel.log; when it cannot, the "
                 "program's folder, then $XDG_STATE_HOME/zandrel (~/.local/state/zandrel)\n"
                 ".TP\n.B TESSIK_DATABASE_URL\na PostgreSQL server's connection string: the data banks are there "
                 "instead of in files (as \\-\\-database)\n"
                 ".TP\n.B TZ\nthe zone days and times are read in (today, tomorrow, fri 9, +2h)\n"
                 ".TP\n.B VISUAL\\fR, \\fBEDITOR\nthe editor edit opens (else vi)\n"
                 ".TP\n.B XDG_CONFIG_HOME\nwhere zandrel/config.toml is looked for (default ~/.config)\n"
                 ".SH FILES\n"
                 ".TP\n.I <data directory>/user\\-<ID>.db\none user's database\n"
                 ".TP\n.I $XDG_CONFIG_HOME/zandrel/config.toml\nthe defaults of \\-\\-data (data = \"~/meetings\"), "
                 "\\-\\-user (user = 7) and \\-\\-name (name = \"alice\"); the command line wins\n"
                 ".SH EXAMPLES\n.nf\n"
                 "zandrel demo \\-\\-data /tmp/meetings\n"
                 "zandrel \\-\\-user 7 list \\-\\-date 2026\\-03 \\-\\-limit 20\n"
                 "zandrel \\-\\-user 7 backup meetings\\-7.db\n"
                 "source <(zandrel completion bash)\n"
                 ".fi\n"
                 ".SH SEE ALSO\n"
                 "docs/zandrel.md in the sources: the commands with their examples, each run by the tests\n";
}

}  // namespace

void addShellCommands(const Program& program) {
    auto shell = std::make_shared<std::string>();
    CLI::App* completion =
        program.command(program.app, "completion", "Print a shell completion script for bash, zsh or fish",
                        "source <(zandrel completion bash)");
    // IsMember refuses any other word while the command line is parsed, so in the handler below
    // exactly one of the three comparisons holds.
    completion->add_option("SHELL", *shell, "bash, zsh or fish")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish"}));
    // Registered without a handler here; its entry in the table lets the scripts offer the command
    // names after help.
    program.command(program.app, "help", "Show the help of a command, as COMMAND --help does", "zandrel help task add");
    CLI::App* man = program.app.add_subcommand("manual", "Print the manual page (roff)");
    man->group("");  // made at build time; not a command people look for
    CLI::App& app = program.app;
    // The table is built when the command runs, not now, so commands registered after this
    // function are included. app is a reference to the program's own App, which therefore has to
    // outlive the handler.
    program.on(completion, [&app, shell] {
        std::vector<Entry> table;
        collect(app, "", table);
        if (*shell == "bash") bash(table);
        if (*shell == "zsh") zsh(table);
        if (*shell == "fish") fish(table);
        return kOk;
    });
    // Built the same way as for the scripts, so the page describes the same commands.
    program.on(man, [&app] {
        std::vector<Entry> table;
        collect(app, "", table);
        manual(table);
        return kOk;
    });
}

}  // namespace zcli
