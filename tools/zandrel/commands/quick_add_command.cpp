// new and task new: a meeting or a task from a few words, with times as people type them, for
// a day's work without writing a document.
#include <iostream>

#include <zandrel/store.h>
#include "commands/commands.h"
#include "formats/calendar_store.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"
#include "time/dates.h"

namespace zcli {
namespace {

// Makes a meeting or a task from words typed on the command line. For a meeting, Words splits the
// arguments, meetingOf reads the times off the front and keeps the rest as the title, and
// addMeeting stores the notice through addWholeNotice. For a task, addTaskNamed joins the title
// and writes it, with its due time, in one block. Both read their times before opening a Session,
// so a mistyped one stops the command first. addQuickAddCommands needs the task command to be
// registered already.
std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) text += (text.empty() ? "" : " ") + words[i];
    return text;
}

stContact contactNamed(const std::string& name) {
    stContact contact;
    contact.userName = toUtf16(name);
    return contact;
}

struct QuickMeeting {
    std::vector<std::string> words;  // START [END] TITLE
    // A demand on the words, not a conversion: meetingOf refuses times when it is set. Days given
    // without it make a meeting of whole days all the same.
    bool wholeDays = false;
    std::string place;
    std::vector<std::string> with;
};

// The words one by one, also those of an argument holding several ("2027-01-05 14:30", as a
// script passes a time), with where each began: the title keeps its own spacing.
struct Words {
    std::vector<std::string> words;
    // Parallel to words. The arguments "2027-01-05 14:30" and "Plan" give three words with origins
    // (0,0), (0,11) and (1,0).
    std::vector<std::pair<std::size_t, std::size_t>> origins;  // argument, offset in it

    explicit Words(const std::vector<std::string>& arguments) {
        for (std::size_t a = 0; a < arguments.size(); ++a) {
            const std::string& argument = arguments[a];
            std::size_t from = argument.find_first_not_of(" \t");
            if (from == std::string::npos) {  // an empty or blank argument is still a word of a title
                words.push_back(argument);
                origins.emplace_back(a, 0);
                continue;
            }
            while (from != std::string::npos) {
                std::size_t to = argument.find_first_of(" \t", from);
                words.push_back(argument.substr(from, to == std::string::npos ? std::string::npos : to - from));
                origins.emplace_back(a, from);
                // After the last word the search starts at the argument's end, finds nothing and
                // so ends the loop.
                from = argument.find_first_not_of(" \t", to == std::string::npos ? argument.size() : to);
            }
        }
    }

    // The arguments from the word at on, as given.
    std::string textFrom(const std::vector<std::string>& arguments, std::size_t at) const {
        // No words left gives an empty title, which meetingOf reports as an error.
        if (at >= words.size()) return "";
        auto [argument, offset] = origins[at];
        // Cutting the original argument, not joining the words, keeps its spacing: for "fri 9
        // Budget  review" and "Q1" with at = 2 the offset is 7, and the title is "Budget  review
        // Q1" with both inner spaces.
        std::string text = arguments[argument].substr(offset);
        return argument + 1 < arguments.size() ? text + " " + joined(arguments, argument + 1) : text;
    }
};

// The notice the words describe: you its organiser (role 0), the --with people its participants
// (role 2), a draft (state 1) as a new meeting is. A start with a time and no end lasts an hour.
stNotice meetingOf(const QuickMeeting& quick, const std::string& me) {
    const Words split(quick.words);
    const std::vector<std::string>& words = split.words;
    std::size_t at = 0;
    // readWhen moves at past the words it used, so at marks where the rest begins.
    std::optional<When> start = readWhen(words, at);
    if (!start)
        throw inputError("\"" + quick.words.front() +
                         "\" is no start; give a day or a time first (tomorrow 10:00, fri 9, 2027-01-05 14:30, +2h)");
    std::optional<When> end;
    std::size_t afterStart = at;
    // The start is passed along so that an END such as +45m counts from it. In "fri 9 10:00" one
    // word is left after the start, so 10:00 becomes the title.
    if (at + 1 < words.size()) end = readWhen(words, at, &*start);  // the last word is always title
    // An end of another kind than the start (a day after a time) is the title's first word.
    if (at >= words.size() || (end && end->timed != start->timed)) {
        // The words tried as an end go back to the title. In "tomorrow 10:00 fri Standup" the end
        // would be a day after a timed start, so the title is "fri Standup". If the end used up
        // all the words, they become the title too.
        at = afterStart;
        end.reset();
    }
    if (quick.wholeDays && (start->timed || (end && end->timed)))
        throw inputError("--date makes a meeting of whole days: give days without a time");
    if (!end) {
        if (start->timed) {
            std::size_t in = 0;
            // The default hour goes through the same reading as a typed +1h, counted from the
            // start. readWhen needs a position to advance, and in keeps it from touching at.
            end = readWhen({"+1h"}, in, &*start);
        } else {
            // A day without an end is a meeting of that one day.
            end = start;
        }
    }
    // The stored texts are compared, so their form must sort by time. Both are of one kind by now,
    // because a mismatched end was dropped above. An end equal to the start passes.
    if (end->stored() < start->stored())
        throw inputError("the meeting would end (" + end->stored() + ") before it starts (" + start->stored() + ")");
    std::string title = split.textFrom(quick.words, at);
    if (title.empty()) throw inputError("a title is needed after the times");

    stNotice notice;
    notice.state = 1;
    notice.text8 = toUtf16(title);
    notice.text16 = toUtf16(quick.place);
    notice.startTime = toUtf16(start->stored());
    notice.endTime = toUtf16(end->stored());
    // Without a user name in the options the notice gets no organiser.
    if (!me.empty()) notice.roleContacts[0].push_back(contactNamed(me));
    for (const std::string& name : quick.with) notice.roleContacts[2].push_back(contactNamed(name));
    checkTimes(notice, false);
    return notice;
}

int addMeeting(const GlobalOptions& options, const QuickMeeting& quick) {
    stNotice notice = meetingOf(quick, options.userName);
    Session session(options);
    uint32_t id = addWholeNotice(notice);
    // addWholeNotice has replaced notice with what the store was given back, so the answer is read
    // from there and not from the typed words.
    std::string start = toUtf8(notice.startTime), end = toUtf8(notice.endTime), title = toUtf8(notice.text8);
    if (options.json)
        printDocument({{"noticeId", id}, {"startTime", start}, {"endTime", end}, {"text8", title}}, true);
    else
        std::cout << "added notice " << id << ": " << readable(title) << ", " << start << " to " << end << "\n";
    return kOk;
}

int addTaskNamed(const GlobalOptions& options, uint32_t noticeId, const std::vector<std::string>& words,
                 const std::string& due) {
    stTask task;
    // The arguments are joined with single spaces; spacing inside a quoted argument stays.
    task.text1 = toUtf16(joined(words));
    task.state = 1;
    ToDoFields toDo;
    if (!due.empty()) toDo.due = dueOf(parseWhen(due, "--due"));
    Session session(options);
    loadNotice(noticeId);
    uint32_t taskId = 0;
    store::writeWhole(options.userId, [&] {
        taskId = addTask(options.userId, task, noticeId);
        // Without --due there are no to-do fields, and the task is stored alone. Otherwise both go
        // into one block, as the fields need the new task id.
        if (!toDo.empty()) writeToDo(options.userId, noticeId, taskId, toDo);
    });
    if (options.json) {
        Json answer = {{"noticeId", noticeId}, {"taskId", taskId}};
        if (!toDo.due.empty()) answer["due"] = toDo.due;
        printDocument(answer, true);
    } else {
        std::cout << "added task " << taskId << " to notice " << noticeId
                  << (toDo.due.empty() ? "" : ", due " + toDo.due) << "\n";
    }
    return kOk;
}

}  // namespace

void addQuickAddCommands(const Program& program) {
    auto quick = std::make_shared<QuickMeeting>();
    CLI::App* add = program.command(
        program.app, "new", "Add a meeting from a few words: START [END] TITLE, times as you type them",
        "zandrel new tomorrow 10:00 11:30 Budget review --place 'Room A' --with alice --with bob\n"
        "  zandrel new fri 9 +45m Standup    zandrel new --date 2027-01-05 2027-01-07 Offsite\n"
        "A day is today, tomorrow, yesterday, mon...sun (the next one, today included) or 2027-01-05; a time\n"
        "9:30, 14:30, 2pm, or a bare hour after a day (fri 9); now; +2h, +90m, +1d from now (for END: from\n"
        "START). Without END a meeting lasts an hour. Times are local (TZ). You are its organiser.");
    add->add_option("WORDS", quick->words, "START [END] TITLE")->required();
    add->add_flag("--date", quick->wholeDays, "a meeting of whole days: START and END are days");
    add->add_option("--place", quick->place, "where it takes place");
    // One value for each --with lets the words after it fall to the title; take_all keeps all the
    // names when the option is repeated.
    add->add_option("--with", quick->with, "a participant (again for each)")->expected(1)->take_all();
    const Program& p = program;
    p.on(add, [p, quick] { return addMeeting(p.options, *quick); });

    // CLI11 throws when no such subcommand exists, so addNoticeCommands must have run before this.
    CLI::App* task = program.app.get_subcommand("task");
    // The options write into these when the command line is parsed, after this function has
    // returned; the copies held by the handler keep them alive until then.
    auto noticeId = std::make_shared<uint32_t>(0);
    auto title = std::make_shared<std::vector<std::string>>();
    CLI::App* taskNew = program.command(*task, "new", "Add a task to a notice from its title (prints its id)",
                                        "zandrel task new 12 Send the minutes --due fri");
    taskNew->add_option("NOTICE_ID", *noticeId, "the notice id")->required();
    taskNew->add_option("TITLE", *title, "the task's title")->required();
    auto due = std::make_shared<std::string>();
    taskNew->add_option("--due", *due,
                        "when it is due: a day, or a day and a time, as for new (fri, 2027-01-05 17:00)");
    p.on(taskNew, [p, noticeId, title, due] { return addTaskNamed(p.options, *noticeId, *title, *due); });
}

}  // namespace zcli
