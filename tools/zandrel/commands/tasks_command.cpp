// tasks: the tasks of every notice in one list, as a to-do program shows them: open, done or
// both, each with the notice it belongs to.
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"
#include "time/dates.h"

namespace zcli {
namespace {

// The mark `task done` sets: a task closed to updates.
constexpr uint8_t kDone = 10;

struct TasksOptions {
    bool open = false, done = false;
    std::string dueBefore;  // a day: only the tasks due before it begins
};

// The task's due time as kept (ToDoFields), "" when it has none.
std::string dueOfTask(const NoticeDocument& d, std::size_t k) {
    if (k >= d.calendar.taskUids.size()) return "";
    auto found = d.calendar.toDos.find(d.calendar.taskUids[k]);
    return found == d.calendar.toDos.end() ? "" : found->second.due;
}

int listTasks(const GlobalOptions& options, const TasksOptions& asked) {
    std::string before;
    if (!asked.dueBefore.empty()) {
        When day = parseWhen(asked.dueBefore, "--due-before");
        if (day.timed) throw inputError("--due-before takes a day (2027-01-05, fri, tomorrow), not a time");
        before = day.stored() + " 00:00:00";
    }
    Session session(options);
    Json rows = Json::array();
    for (const NoticeDocument& d : readStoredNotices(options.userId)) {
        // The notice that holds a calendar's tasks without a meeting is no meeting of theirs.
        bool taskList = d.calendar.properties.find("X-ZANDREL-TASK-LIST") != std::string::npos;
        for (std::size_t k = 0; k < d.notice.vTask.size(); ++k) {
            const stTask& task = d.notice.vTask[k];
            bool done = task.byte10 == kDone;
            if ((asked.open && done) || (asked.done && !done)) continue;
            std::string due = dueOfTask(d, k);
            if (!before.empty() && (due.empty() || comparableDue(due) >= before)) continue;
            rows.push_back({{"noticeId", d.notice.noticeId},
                            {"taskId", task.taskId},
                            {"done", done},
                            {"text1", toUtf8(task.text1)},
                            {"due", due},
                            {"meeting", taskList ? "" : toUtf8(d.notice.text8)},
                            {"startTime", taskList ? "" : toUtf8(d.notice.startTime)}});
        }
    }
    if (options.json) {
        printDocument({{"tasks", rows}, {"count", rows.size()}}, true);
        return kOk;
    }
    for (const Json& row : rows)
        std::cout << row["noticeId"].get<uint32_t>() << "\t" << row["taskId"].get<uint32_t>() << "\t"
                  << (row["done"].get<bool>() ? "done" : "open") << "\t" << row["due"].get<std::string>() << "\t"
                  << readable(row["text1"].get<std::string>()) << "\t" << readable(row["meeting"].get<std::string>())
                  << "\t" << row["startTime"].get<std::string>() << "\n";
    std::cerr << rows.size() << (rows.size() == 1 ? " task" : " tasks") << "\n";
    return kOk;
}

}  // namespace

void addTasksCommand(const Program& program) {
    auto asked = std::make_shared<TasksOptions>();
    CLI::App* sub =
        program.command(program.app, "tasks",
                        "List the tasks of every notice: notice, task, open or done, due, title, its meeting, start",
                        "zandrel tasks --open");
    CLI::Option* open = sub->add_flag("--open", asked->open, "only the tasks not done");
    CLI::Option* done = sub->add_flag("--done", asked->done, "only the tasks done");
    open->excludes(done);
    sub->add_option("--due-before", asked->dueBefore, "only the tasks due before this day begins (fri, 2027-01-05)");
    const GlobalOptions& options = program.options;
    program.on(sub, [&options, asked] { return listTasks(options, *asked); });
}

}  // namespace zcli
