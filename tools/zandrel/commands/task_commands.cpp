// task list, task done and task delete: a notice's tasks for a day's work. A done task is one
// whose byte10 is 10, the mark the state checks take for a task closed to updates.
#include <algorithm>
#include <iostream>

#include <zandrel/store.h>
#include "commands/commands.h"
#include "formats/calendar_store.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

// tasks_command.cpp keeps its own constant with this value; change both together, or `tasks
// --open` and `task list` will disagree about which tasks are done.
constexpr uint8_t kDone = 10;

// The comma goes in only once text holds something, so two contacts Ann and Bo give "Ann, Bo" and
// no contacts give an empty string.
std::string names(const std::list<stContact>& contacts) {
    std::string text;
    for (const stContact& contact : contacts) text += (text.empty() ? "" : ", ") + toUtf8(contact.userName);
    return text;
}

// Every task of the notice as stored (also past the 30 a notice load holds), in task order.
std::vector<stTask> tasksOf(const GlobalOptions& options, uint32_t noticeId) {
    // The result is not used: the tasks returned come from readStoredNotices below.
    loadNotice(noticeId);
    std::vector<NoticeDocument> stored = readStoredNotices(options.userId, noticeId);
    // This check must stay ahead of front(), which is undefined on an empty vector.
    if (stored.empty()) throw refused("there is no notice " + std::to_string(noticeId));
    return std::move(stored.front().notice.vTask);
}

// Throws when no task matches, so done and remove stop here before they write anything.
stTask taskOf(const GlobalOptions& options, uint32_t noticeId, uint32_t taskId) {
    // The temporary vector lives until the loop ends, so the matching task can be moved out of it.
    for (stTask& task : tasksOf(options, noticeId))
        if (task.taskId == taskId) return std::move(task);
    throw refused("notice " + std::to_string(noticeId) + " has no task " + std::to_string(taskId));
}

int list(const GlobalOptions& options, uint32_t noticeId) {
    Session session(options);
    std::vector<stTask> tasks = tasksOf(options, noticeId);
    // Both outputs are made from these rows, so the table and the JSON show the same values.
    Json rows = Json::array();
    for (const stTask& task : tasks)
        rows.push_back({{"taskId", task.taskId},
                        {"text1", toUtf8(task.text1)},
                        {"state", task.state},
                        {"done", task.byte10 == kDone},
                        {"who", names(task.role7Contacts)}});
    if (options.json) {
        printDocument({{"noticeId", noticeId}, {"tasks", rows}, {"count", rows.size()}}, true);
        return kOk;
    }
    const char* titles[] = {"id", "state", "done", "title", "who"};
    // The titles are the first line, so they count towards the widths: with ids 3 and 12 the id
    // column is 2 wide, as "id" itself is.
    std::vector<std::vector<std::string>> lines{{std::begin(titles), std::end(titles)}};
    for (const Json& row : rows)
        lines.push_back({std::to_string(row["taskId"].get<uint32_t>()), std::to_string(row["state"].get<uint32_t>()),
                         row["done"].get<bool>() ? "yes" : "no", row["text1"], row["who"]});
    std::vector<std::size_t> widths(std::size(titles), 0);
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], displayWidth(line[i]));
    for (const auto& line : lines) {
        std::string out;
        // Two spaces separate the columns. The loop below then strips trailing ones, so a task
        // with no contacts leaves no blanks at the end of its line.
        for (std::size_t i = 0; i < line.size(); ++i) out += (i ? "  " : "") + fitToWidth(line[i], widths[i]);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::cout << out << "\n";
    }
    std::cout << tasks.size() << (tasks.size() == 1 ? " task" : " tasks") << " of notice " << noticeId << "\n";
    return kOk;
}

int done(const GlobalOptions& options, uint32_t noticeId, uint32_t taskId) {
    Session session(options);
    std::string what = "task " + std::to_string(taskId) + " of notice " + std::to_string(noticeId);
    stTask task = taskOf(options, noticeId, taskId);
    // Taken before byte10 is overwritten, because the output reports it. A task already done is
    // not written or stamped again, and the command still returns kOk.
    bool already = task.byte10 == kDone;
    if (!already) {
        task.byte10 = kDone;
        // The whole task, its contacts with their text7, read back.
        store::writeWhole(options.userId, [&] {
            updateTask(options.userId, task, taskId, noticeId);
            // Runs in the same writeWhole callback as the update, so the mark and its stamp are
            // written together.
            stampCompletion(options.userId, noticeId, taskId);
        });
    }
    if (options.json)
        printDocument({{"noticeId", noticeId}, {"taskId", taskId}, {"done", true}, {"already", already}}, true);
    else
        std::cout << what << (already ? " was already done" : " is done") << "\n";
    return kOk;
}

// The library removes tasks only with their notice: the task row, its contacts (roles 7 and 8)
// and its files (kind 2) are erased here in one transaction and read back.
int remove(const GlobalOptions& options, uint32_t noticeId, uint32_t taskId) {
    Session session(options);
    std::string what = "task " + std::to_string(taskId) + " of notice " + std::to_string(noticeId);
    // Called only for its exception. Without it a mistyped task id would erase nothing, pass the
    // checks below and be reported as deleted.
    taskOf(options, noticeId, taskId);
    uint32_t user = options.userId;
    store::writeWhole(user, [&] {
        // Each pair is a column index and the value that column must hold.
        auto erase = [&](store::Table table, const std::vector<std::pair<uint32_t, uint32_t>>& equal) {
            // 100 means no row matched, which is normal for a task without contacts or files; any
            // other nonzero code stops the deletion.
            if (int rc = store::eraseRows(user, table, equal); rc != 0 && rc != 100)
                throw refused(what + " could not be deleted: " + resultInWords(rc));
        };
        // In contacts, column 2 is the notice, 3 the owner and 5 the role. The role must be part
        // of the match, since column 3 names a task only for roles 7 and 8.
        for (uint32_t role : {7u, 8u}) erase(store::Table::contacts, {{2, noticeId}, {3, taskId}, {5, role}});
        // The columns sit one lower here than in contacts: 1 is the notice, 2 the owner, 3 the
        // kind.
        erase(store::Table::accessories, {{1, noticeId}, {2, taskId}, {3, 2}});
        erase(store::Table::tasks, {{0, taskId}, {2, noticeId}});
        // Looks up by task id alone, so a row with this id counts whichever notice it names.
        std::size_t left = store::readRows(user, store::Table::tasks, {0}, 0, taskId).size();
        // row[0] and row[1] follow the list of requested columns, here 2 and 5, not the table's
        // own numbering. Each row that matches adds 1 to left.
        for (const store::Row& row : store::readRows(user, store::Table::contacts, {2, 5}, 3, taskId))
            left += row[0].number == noticeId && (row[1].number == 7 || row[1].number == 8);
        for (const store::Row& row : store::readRows(user, store::Table::accessories, {1, 3}, 2, taskId))
            left += row[0].number == noticeId && row[1].number == 2;
        // Thrown inside the callback, so leftover rows are noticed before writeWhole returns and
        // "deleted" is never printed for them.
        if (left != 0)
            throw refused(what + " was not deleted: " + std::to_string(left) + " of its rows are still there");
    });
    if (options.json)
        printDocument({{"noticeId", noticeId}, {"deleted", taskId}}, true);
    else
        std::cout << "deleted " << what << "\n";
    return kOk;
}

}  // namespace

void addTaskCommands(const Program& program) {
    struct Arguments {
        uint32_t noticeId = 0;
        uint32_t taskId = 0;
    };
    // Shared because the callbacks run after this function has returned; each holds a copy of the
    // pointer, and parsing fills the fields it points to.
    auto args = std::make_shared<Arguments>();
    // get_subcommand throws if there is no "task" command yet, so that one must be registered
    // before this function is called.
    CLI::App* task = program.app.get_subcommand("task");
    const Program& p = program;
    auto ids = [&](CLI::App* sub, bool withTask) {
        // Positional arguments are filled in the order they are added: in `task done 12 3`, 12 is
        // the notice and 3 the task.
        sub->add_option("NOTICE_ID", args->noticeId, "the notice id")->required();
        if (withTask) sub->add_option("TASK_ID", args->taskId, "the task id")->required();
    };

    CLI::App* listed = program.command(*task, "list", "List the tasks of a notice: id, state, done, title, who",
                                       "zandrel task list 12");
    ids(listed, false);
    p.on(listed, [p, args] { return list(p.options, args->noticeId); });

    CLI::App* finished =
        program.command(*task, "done", "Mark a task done (byte10 10: closed to updates)", "zandrel task done 12 3");
    ids(finished, true);
    p.on(finished, [p, args] { return done(p.options, args->noticeId, args->taskId); });

    CLI::App* erased = program.command(*task, "delete", "Delete a task with its contacts and files, in one transaction",
                                       "zandrel task delete 12 3");
    ids(erased, true);
    p.on(erased, [p, args] { return remove(p.options, args->noticeId, args->taskId); });
}

}  // namespace zcli
