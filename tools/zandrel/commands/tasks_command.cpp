// tasks: the tasks of every notice in one list, as a to-do program shows them: open, done or
// both, each with the notice it belongs to.
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

// The mark `task done` sets: a task closed to updates.
constexpr uint8_t kDone = 10;

struct TasksOptions {
    bool open = false, done = false;
};

int listTasks(const GlobalOptions& options, const TasksOptions& asked) {
    Session session(options);
    Json rows = Json::array();
    for (const NoticeDocument& d : readStoredNotices(options.userId)) {
        // The notice that holds a calendar's tasks without a meeting is no meeting of theirs.
        bool taskList = d.calendar.properties.find("X-ZANDREL-TASK-LIST") != std::string::npos;
        for (const stTask& task : d.notice.vTask) {
            bool done = task.byte10 == kDone;
            if ((asked.open && done) || (asked.done && !done)) continue;
            rows.push_back({{"noticeId", d.notice.noticeId},
                            {"taskId", task.taskId},
                            {"done", done},
                            {"text1", toUtf8(task.text1)},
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
                  << (row["done"].get<bool>() ? "done" : "open") << "\t" << readable(row["text1"].get<std::string>())
                  << "\t" << readable(row["meeting"].get<std::string>()) << "\t" << row["startTime"].get<std::string>()
                  << "\n";
    std::cerr << rows.size() << (rows.size() == 1 ? " task" : " tasks") << "\n";
    return kOk;
}

}  // namespace

void addTasksCommand(const Program& program) {
    auto asked = std::make_shared<TasksOptions>();
    CLI::App* sub = program.command(
        program.app, "tasks", "List the tasks of every notice: notice, task, open or done, title, its meeting, start",
        "zandrel tasks --open");
    CLI::Option* open = sub->add_flag("--open", asked->open, "only the tasks not done");
    CLI::Option* done = sub->add_flag("--done", asked->done, "only the tasks done");
    open->excludes(done);
    const GlobalOptions& options = program.options;
    program.on(sub, [&options, asked] { return listTasks(options, *asked); });
}

}  // namespace zcli
