// Each group of commands adds its subcommands to the program; a subcommand that was given sets
// the action main runs once the whole command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>

#include "host/host.h"

namespace zcli {

using Action = std::function<int()>;

struct Program {
    CLI::App& app;
    GlobalOptions& options;
    Action& action;

    // A subcommand with its description and an example for --help.
    CLI::App* command(CLI::App& parent, const std::string& name, const std::string& description,
                      const std::string& example) const;
    // Makes run the action when sub was given.
    void on(CLI::App* sub, Action run) const;
    // The same for a command that reads or writes the user's data bank: run inside a session
    // opened on it (and closed after), given the global options; the command then exits 0.
    void inSession(CLI::App* sub, std::function<void(const GlobalOptions&)> run) const;
};

// Adds the notice with its summary and tasks in one transaction: whole, or nothing and the
// failure thrown. Returns the new notice id.
uint32_t addWholeNotice(stNotice& notice, std::vector<uint32_t>* taskIds = nullptr);

// The notice whole as stored (as show prints it and update takes it back), on the open session.
NoticeDocument storedNotice(uint32_t userId, uint32_t id);
// Stores the document over notice id as update does, in one transaction, read back; tasks it
// does not name, and the summary when it has none, stay. A document that cannot be stored (an
// unknown task id, another uid) is an input error and nothing is written.
void updateNotice(uint32_t userId, uint32_t id, NoticeDocument& document);

struct ListOptions {
    int category = 0;
    std::string date;            // a day (today, fri, 2026-03-14) or the start of a stored time (2026-03)
    std::string search;          // in title, place and topic, case ignored
    std::string sort = "start";  // or "id"
    std::optional<std::size_t> limit;
    std::string from, to;  // days or times, both ends included
    bool today = false, week = false;
    std::string format;  // "" or table, tsv, csv, json, or a template such as "{start} {title}"
};
// The list of notices, and the state checks of one notice, on the open session's database.
void printList(const GlobalOptions& options, const ListOptions& list);
// Rows of notices as list writes them in a --format (table, tsv, csv, json, a template), each row
// with list's fields (noticeId, startTime, endTime, text8, text16, text9, contacts); total is
// how many there were before a cut. checkRowFormat refuses a format that is none of those.
void checkRowFormat(const std::string& format);
void printRows(const GlobalOptions& options, const Json& rows, const std::string& format, std::size_t total);
void printChecks(const GlobalOptions& options, uint32_t noticeId);

void addNoticeCommands(const Program& program);
// new and task new, then task list, done and delete: after addNoticeCommands, which makes "task".
void addQuickAddCommands(const Program& program);
void addTaskCommands(const Program& program);
void addListCommand(const Program& program);
void addCheckCommand(const Program& program);
void addFieldCommands(const Program& program);
void addExchangeCommands(const Program& program);
void addDoctorCommand(const Program& program);
void addDemoCommand(const Program& program);
void addBackupCommands(const Program& program);
// occurrences: the meetings of a range of days, series expanded (occurrences_command.cpp).
void addOccurrencesCommand(const Program& program);
void addTasksCommand(const Program& program);
void addMigrateCommand(const Program& program);
// edit: a notice's document in the user's editor, stored as update stores it.
void addEditCommand(const Program& program);
// completion (scripts for bash, zsh and fish) and the manual page, made from the command table.
void addShellCommands(const Program& program);

}  // namespace zcli
