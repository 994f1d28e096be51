// add, update, delete and show a notice; write its summary; add, update and show its tasks.
#include <algorithm>
#include <iostream>

#include <zandrel/store.h>
#include "commands/calendar_commands.h"
#include "commands/commands.h"
#include "formats/calendar_store.h"
#include "formats/identity.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

// Carries out the commands that work on one notice and its tasks. A handler that takes a file
// reads and parses it before opening a Session, so a bad document stops the command early. The
// handlers that change data then write inside one store::writeWhole block and report after it has
// returned. storedNotice, updateNotice and addWholeNotice sit outside the unnamed namespace, so
// other commands can share the same reading and writing. addNoticeCommands ties the handlers to
// the command line through one shared Arguments object, which parsing fills before a handler runs.
std::string sourceName(const std::string& file) { return file == "-" ? "standard input" : file; }

NoticeDocument noticeFrom(const std::string& file, bool force) {
    return noticeFromText(readInput(file), sourceName(file), 1, force);
}

// Gets the task through the library and checks that it belongs to the notice. taskUpdate calls it
// for the check alone and drops the result, taskShow too, because the texts it prints come from
// storedNotice.
stTask loadTask(uint32_t noticeId, uint32_t taskId) {
    LogTail tail;
    stTask task;
    if (GetTask(&taskId, &noticeId, &task) != 1)
        libraryFailed(tail, "task " + std::to_string(taskId) + " could not be read");
    // A return of 1 is not taken as proof: both ids in the record must match, so a task of notice
    // 5 asked for under notice 12 is refused here.
    if (task.taskId != taskId || task.noticeId != noticeId)
        throw refused("notice " + std::to_string(noticeId) + " has no task " + std::to_string(taskId));
    return task;
}

void report(const GlobalOptions& options, const Json& result, const std::string& sentence) {
    if (options.json)
        printDocument(result, true);
    else
        std::cout << readable(sentence) << "\n";
}

// Whether the notice an add whose commit was not confirmed is stored: it is when the id it got
// holds that notice (its uid, and the texts and times the add wrote), as the commit keeps all or
// nothing. Returns when it is; throws when it is not, or when that cannot be read.
void resolveAdd(uint32_t userId, uint32_t id, const NoticeDocument& written, const Failure& unconfirmed) {
    std::vector<NoticeDocument> stored;
    try {
        stored = readStoredNotices(userId, id);
    } catch (const Failure& failure) {
        // The commit was not confirmed and the read failed as well, so neither success nor failure
        // can be claimed. The code stays kOutcomeUnknown, and the message carries both reasons and
        // the id to look for.
        throw Failure(kOutcomeUnknown, std::string(unconfirmed.what()) + ", nor could it be read back (" +
                                           failure.what() + "): notice " + std::to_string(id) +
                                           " may have been added; look for it with zandrel show " + std::to_string(id) +
                                           " before adding it again");
    }
    // The id alone proves nothing, as it could hold another notice. A uid is compared when the
    // document gave one; without it the three texts and two times decide.
    auto same = [&](const NoticeDocument& s) {
        const stNotice &a = s.notice, &b = written.notice;
        return (written.uid.empty() || s.uid == written.uid) && a.text8 == b.text8 && a.text9 == b.text9 &&
               a.text16 == b.text16 && a.startTime == b.startTime && a.endTime == b.endTime;
    };
    // With a commit that keeps all or nothing, a missing or different notice under this id means
    // the whole add was dropped, so the message can say that nothing was written.
    if (stored.empty() || !same(stored.front()))
        throw refused(std::string(unconfirmed.what()) + "; read back, notice " + std::to_string(id) +
                      " is not there: nothing was written");
}

// id and taskIds live outside the block, because both the catch and the report need what the block
// set.
int add(const GlobalOptions& options, const std::string& file, bool force) {
    NoticeDocument document = noticeFrom(file, force);
    Session session(options);
    std::vector<uint32_t> taskIds;
    uint32_t id = 0;
    // This copy is taken before addNoticeDocument gets the document to work on, so resolveAdd
    // compares the stored notice with what the file said, whatever that call does to its argument.
    const NoticeDocument written = document;
    try {
        store::writeWhole(options.userId, [&] {
            // The look for a notice with the same uid runs in the same block as the insert, and
            // its throw leaves the block before anything is added. A document without a uid skips
            // it.
            if (!document.uid.empty())
                if (std::optional<uint32_t> same = findNoticeByUid(options.userId, document.uid))
                    throw refused("notice " + std::to_string(*same) + " already has the uid \"" + document.uid +
                                  "\"; import updates it in place");
            id = addNoticeDocument(options.userId, document, &taskIds);
        });
    } catch (const Failure& failure) {
        // An id of 0 means the add never got as far as a stored notice, so there is nothing to
        // look up. When resolveAdd returns, the notice is there and the command goes on to report
        // an ordinary success.
        if (failure.code() != kOutcomeUnknown || id == 0) throw;
        resolveAdd(options.userId, id, written, failure);
    }
    report(options, {{"noticeId", id}, {"taskIds", taskIds}},
           "added notice " + std::to_string(id) +
               (taskIds.empty() ? "" : " with " + std::to_string(taskIds.size()) + " task(s)"));
    return kOk;
}

int update(const GlobalOptions& options, uint32_t id, const std::string& file, bool force) {
    NoticeDocument document = noticeFrom(file, force);
    checkTaskIds(document.notice);  // before the session: a refused document makes no database
    Session session(options);
    // updateNotice compares the document with the stored notice and does the writing, in a block
    // of its own, so none is opened here.
    updateNotice(options.userId, id, document);
    report(options, {{"noticeId", id}}, "updated notice " + std::to_string(id));
    return kOk;
}

// Whether the delete took is judged by the rows that remain. The throws are inside the block, so
// the report is reached when no row of the notice was found.
int remove(const GlobalOptions& options, uint32_t id) {
    Session session(options);
    loadNotice(id);
    store::writeWhole(options.userId, [&] {
        std::string what = "notice " + std::to_string(id);
        LogTail tail;
        // DeleteNotice returns 1 whatever its erases did: the rows left say whether it took, the
        // log (when it could be written) why not.
        DeleteNotice(id);
        // Taken straight after DeleteNotice, before the reads below, so that nothing they may log
        // is mistaken for the reason the delete failed.
        bool logged = !tail.lastLine().empty();
        std::size_t left = 0;
        try {
            // The number beside a table is the column matched against the notice id. One notice
            // row and three task rows left give 4. A new table with rows of a notice must be added
            // here, or its leftovers go unnoticed.
            for (auto [table, column] : {std::pair{store::Table::notices, 0},
                                         {store::Table::tasks, 2},
                                         {store::Table::contacts, 2},
                                         {store::Table::accessories, 1}})
                left += store::readRows(options.userId, table, {0}, column, id).size();
        } catch (const Failure& failure) {
            // If the rows cannot be counted, a line the library logged is the better explanation;
            // without one, the message admits that the outcome is not known.
            if (logged) libraryFailed(tail, what + " could not be deleted");
            throw refused("cannot tell whether " + what +
                          " was deleted: the library logged nothing and reading it back failed (" + failure.what() +
                          ")");
        }
        // This leaves the lambda, not the command. With no rows left the delete counts as done,
        // even if the library logged something.
        if (left == 0) return;
        if (logged) libraryFailed(tail, what + " could not be deleted");
        throw refused(what + " was not deleted: the library logged nothing, but " + std::to_string(left) +
                      " of its rows are still there");
    });
    report(options, {{"deleted", id}}, "deleted notice " + std::to_string(id));
    return kOk;
}

int show(const GlobalOptions& options, uint32_t id) {
    Session session(options);
    // The output is JSON with or without the global json option, which here just sets the flag
    // given to printDocument.
    printDocument(toJson(storedNotice(options.userId, id)), options.json);
    return kOk;
}

int summary(const GlobalOptions& options, uint32_t id, const std::string& file) {
    stSummary minutes = summaryFromText(readInput(file), sourceName(file));
    Session session(options);
    // The result is dropped: the call is a check on the id before the write begins.
    loadNotice(id);
    store::writeWhole(options.userId, [&] { writeSummary(options.userId, minutes, id); });
    report(options, {{"noticeId", id}}, "wrote the summary of notice " + std::to_string(id));
    return kOk;
}

int taskAdd(const GlobalOptions& options, uint32_t noticeId, const std::string& file) {
    // The input is read once and parsed twice, for the task record and for its to-do fields, since
    // standard input could not be read a second time.
    const std::string text = readInput(file);
    stTask task = taskFromText(text, sourceName(file));
    ToDoFields toDo = toDoFromText(text, sourceName(file));
    Session session(options);
    loadNotice(noticeId);
    uint32_t taskId = 0;
    store::writeWhole(options.userId, [&] {
        taskId = addTask(options.userId, task, noticeId);
        // The to-do fields need the id that addTask returns, so they come second. Sharing one
        // block keeps the task from being stored without them.
        if (toDo.carried) writeToDo(options.userId, noticeId, taskId, toDo);
    });
    report(options, {{"noticeId", noticeId}, {"taskId", taskId}},
           "added task " + std::to_string(taskId) + " to notice " + std::to_string(noticeId));
    return kOk;
}

int taskUpdate(const GlobalOptions& options, uint32_t noticeId, uint32_t taskId, const std::string& file) {
    const std::string text = readInput(file);
    stTask task = taskFromText(text, sourceName(file));
    // The to-do fields the document leaves out stay as stored.
    ToDoFields toDo = toDoFromText(text, sourceName(file));
    Session session(options);
    loadTask(noticeId, taskId);
    store::writeWhole(options.userId, [&] {
        // updateTask takes the task id before the notice id, the reverse of loadTask and
        // writeToDo. Both are uint32_t, so swapped arguments would compile.
        updateTask(options.userId, task, taskId, noticeId);
        if (toDo.carried) writeToDo(options.userId, noticeId, taskId, toDo);
    });
    report(options, {{"noticeId", noticeId}, {"taskId", taskId}},
           "updated task " + std::to_string(taskId) + " of notice " + std::to_string(noticeId));
    return kOk;
}

int taskShow(const GlobalOptions& options, uint32_t noticeId, uint32_t taskId) {
    Session session(options);
    loadTask(noticeId, taskId);
    NoticeDocument stored = storedNotice(options.userId, noticeId);
    for (std::size_t k = 0; k < stored.notice.vTask.size(); ++k) {
        if (stored.notice.vTask[k].taskId != taskId) continue;
        // taskUids runs parallel to vTask by index but may be shorter: with three tasks and one
        // uid, the third task (k = 2) gets an empty uid.
        const std::string uid = k < stored.calendar.taskUids.size() ? stored.calendar.taskUids[k] : "";
        auto toDo = stored.calendar.toDos.find(uid);
        // The to-do fields are kept apart from the task, keyed by its uid. A null pointer tells
        // toJson there are none.
        Json task = toJson(stored.notice.vTask[k], toDo == stored.calendar.toDos.end() ? nullptr : &toDo->second);
        if (!uid.empty()) task["uid"] = uid;
        printDocument(task, options.json);
    }
    return kOk;
}

}  // namespace

// What show prints is what update takes back: the notice whole as stored, never the library's
// cut texts, or an edited copy saved back would cut them in the database.
NoticeDocument storedNotice(uint32_t userId, uint32_t id) {
    loadNotice(id);
    std::vector<NoticeDocument> stored = readStoredNotices(userId, id);
    if (stored.empty()) throw refused("there is no notice " + std::to_string(id));
    // stored is a local about to be destroyed, so its first notice is moved out instead of copied.
    return std::move(stored.front());
}

// Rewrites notice id from the document. Tasks with a taskId must already belong to the notice, and
// those with taskId 0 are new ones. The task ids are checked again here, because this function can
// be called without going through the update command.
void updateNotice(uint32_t userId, uint32_t id, NoticeDocument& document) {
    checkTaskIds(document.notice);
    loadNotice(id);
    store::writeWhole(userId, [&] {
        // Read inside the block, so that the checks and rewriteNotice work from the same stored
        // notice.
        std::vector<NoticeDocument> stored = readStoredNotices(userId, id);
        if (stored.empty()) throw refused("there is no notice " + std::to_string(id));
        // All the notice's tasks, also past the 30 a notice load holds.
        for (const stTask& task : document.notice.vTask)
            if (task.taskId != 0 && std::none_of(stored.front().notice.vTask.begin(), stored.front().notice.vTask.end(),
                                                 [&](const stTask& t) { return t.taskId == task.taskId; }))
                throw inputError("notice " + std::to_string(id) + " has no task " + std::to_string(task.taskId) +
                                 "; leave taskId out to add a task");
        // A document without a uid is accepted. One that names a different uid describes another
        // notice, and is refused before it can overwrite this one.
        if (!document.uid.empty() && document.uid != stored.front().uid)
            throw inputError("the document's uid \"" + document.uid + "\" is not the uid of notice " +
                             std::to_string(id));
        // The whole document, as import's update in place stores it; tasks it does not name, and
        // the summary when it names none, stay as they are.
        rewriteNotice(userId, id, document, stored.front(), {.prune = false, .summaryWhenAbsent = true});
    });
}

uint32_t addWholeNotice(stNotice& notice, std::vector<uint32_t>* taskIds) {
    uint32_t userId = 0;
    GetUserID(&userId);
    // The store works on a copy with an empty uid. The caller's notice is replaced after
    // writeWhole has returned, so a throw leaves it as it was, while on success it holds whatever
    // the store filled in.
    NoticeDocument document{"", notice};
    uint32_t id = 0;
    store::writeWhole(userId, [&] { id = addNoticeDocument(userId, document, taskIds); });
    notice = std::move(document.notice);
    return id;
}

void addNoticeCommands(const Program& program) {
    struct Arguments {
        uint32_t noticeId = 0;
        uint32_t taskId = 0;
        std::string file;
        bool force = false;
    };
    // The handlers run after this function has returned, so they share ownership of the values
    // that parsing fills. One object serves all the commands here.
    auto args = std::make_shared<Arguments>();
    const Program& p = program;
    auto fileArgument = [&](CLI::App* sub) {
        sub->add_option("FILE", args->file, "a JSON document; - reads standard input")->required();
    };
    auto noticeArgument = [&](CLI::App* sub, const char* name = "ID") {
        sub->add_option(name, args->noticeId, "the notice id")->required();
    };

    CLI::App* add = program.command(
        program.app, "add", "Add a notice with its contacts, accessories, summary and tasks, all in one transaction",
        "zandrel add meeting.json   (prints the new notice id)");
    fileArgument(add);
    add->add_flag("--force", args->force, "write a notice whose endTime is before its startTime");
    // The local pointer add hides the function of that name, hence the zcli:: in front. The same
    // goes for update, show, summary and the task handlers.
    p.on(add, [p, args] { return zcli::add(p.options, args->file, args->force); });

    CLI::App* update =
        program.command(program.app, "update", "Rewrite a notice; tasks with a taskId are updated, others added",
                        "zandrel show 12 > n.json && $EDITOR n.json && zandrel update 12 n.json");
    // Positional arguments are filled in the order they are added, so the id must be registered
    // before FILE to read as update 12 n.json.
    noticeArgument(update);
    fileArgument(update);
    update->add_flag("--force", args->force, "write a notice whose endTime is before its startTime");
    p.on(update, [p, args] { return zcli::update(p.options, args->noticeId, args->file, args->force); });

    CLI::App* del = program.command(program.app, "delete",
                                    "Delete a notice with its minutes, tasks, contacts and files", "zandrel delete 12");
    noticeArgument(del);
    p.on(del, [p, args] { return remove(p.options, args->noticeId); });

    CLI::App* show = program.command(program.app, "show", "Print a whole notice as it is stored, with its uid",
                                     "zandrel show 12 --json | jq .text8");
    noticeArgument(show);
    auto showFormat = addCalendarFormat(show, "json", "zandrel show --format ics 12 > meeting.ics");
    p.on(show, [p, args, showFormat] {
        return showFormat->chosen("") ? showCalendar(p.options, args->noticeId) : zcli::show(p.options, args->noticeId);
    });

    CLI::App* summary = program.command(program.app, "summary", "Write the minutes of a notice",
                                        "echo '{\"content\": \"Agreed.\", \"state\": 1}' | zandrel summary 12 -");
    noticeArgument(summary);
    fileArgument(summary);
    p.on(summary, [p, args] { return zcli::summary(p.options, args->noticeId, args->file); });

    // task gets no handler of its own here, just subcommands. addQuickAddCommands later looks it
    // up by name to hang task new on it, so this must be registered first.
    CLI::App* task =
        program.command(program.app, "task", "Add, update or show a task of a notice", "zandrel task show 12 3");
    CLI::App* taskAdd = program.command(*task, "add", "Add a task to a notice (prints its id)",
                                        "echo '{\"text1\": \"Send the plan\", \"state\": 1}' | zandrel task add 12 -");
    noticeArgument(taskAdd);
    fileArgument(taskAdd);
    p.on(taskAdd, [p, args] { return zcli::taskAdd(p.options, args->noticeId, args->file); });

    CLI::App* taskUpdate =
        program.command(*task, "update", "Rewrite a task whole: its texts, numbers, contacts and files",
                        "zandrel task update 12 3 task.json");
    noticeArgument(taskUpdate, "NOTICE_ID");
    taskUpdate->add_option("TASK_ID", args->taskId, "the task id")->required();
    fileArgument(taskUpdate);
    p.on(taskUpdate, [p, args] { return zcli::taskUpdate(p.options, args->noticeId, args->taskId, args->file); });

    CLI::App* taskShow = program.command(*task, "show", "Print one task", "zandrel task show 12 3");
    noticeArgument(taskShow, "NOTICE_ID");
    taskShow->add_option("TASK_ID", args->taskId, "the task id")->required();
    p.on(taskShow, [p, args] { return zcli::taskShow(p.options, args->noticeId, args->taskId); });
}

}  // namespace zcli
