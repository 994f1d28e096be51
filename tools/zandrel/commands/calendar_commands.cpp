// export, show and import in iCalendar. Export reads the notices whole through the component,
// with their identities; import writes the whole file in one transaction, matching events by
// UID, so importing a file again updates what it made instead of adding copies.
#include "commands/calendar_commands.h"

#include <iostream>
#include <list>
#include <map>
#include <optional>

#include <zandrel/store.h>
#include "formats/icalendar.h"
#include "formats/identity.h"
#include "host/errors.h"
#include "host/output_file.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

constexpr uint32_t kChangedColumn = 7;

std::string sourceName(const std::string& file) { return file == "-" ? "standard input" : file; }

// The created and changed times of the notices (of one, when given), by id.
std::map<uint32_t, ics::Revision> revisions(uint32_t userId, std::optional<uint32_t> only) {
    std::map<uint32_t, ics::Revision> found;
    for (const store::Row& row : store::readRows(userId, store::Table::notices, {0, kCreatedColumn, kChangedColumn},
                                                 only ? 0 : -1, only.value_or(0))) {
        ics::Revision& revision = found[row[0].number];
        revision.created = toUtf8(row[1].text);
        revision.modified = toUtf8(row[2].text);
    }
    return found;
}

std::string calendarOf(uint32_t userId, const std::vector<NoticeDocument>& documents, std::optional<uint32_t> only,
                       std::vector<std::string>* notes) {
    std::map<uint32_t, ics::Revision> known = revisions(userId, only);
    std::vector<ics::NoticeToWrite> items;
    for (const NoticeDocument& document : documents) {
        ics::Revision revision = known[document.notice.noticeId];
        revision.uid = document.uid;
        revision.sequence = document.calendar.sequence;
        items.push_back({&document.notice, revision, &document.calendar, document.zone});
    }
    return ics::writeCalendar(items, notes);
}

std::size_t taskCount(const std::vector<NoticeDocument>& documents) {
    std::size_t tasks = 0;
    for (const NoticeDocument& document : documents) tasks += document.notice.vTask.size();
    return tasks;
}

// ---- import --------------------------------------------------------------------------------

struct Tally {
    std::size_t added = 0, updated = 0, unchanged = 0, kept = 0, tasks = 0;
};

// A foreign event changes what calendars carry; what only this program writes (the numbers,
// the send mark, the minutes) stays as stored.
void takeEvent(stNotice& into, const ics::EventRead& event) {
    const stNotice& from = event.notice;
    if (event.ours) {
        std::vector<stTask> tasks = std::move(into.vTask);
        uint32_t id = into.noticeId;
        static_cast<stNoticeInfo&>(into) = from;
        into.category = from.category;
        into.state = from.state;
        into.value4 = from.value4;
        into.value5 = from.value5;
        into.vSummary = from.vSummary;
        into.vTask = std::move(tasks);
        into.noticeId = id;
        return;
    }
    into.text8 = from.text8;
    into.text9 = from.text9;
    into.text16 = from.text16;
    into.startTime = from.startTime;
    into.endTime = from.endTime;
    into.state = from.state;
    for (int role = 0; role < 5; ++role) {
        // The second texts of the people the notice already had are no calendar's to drop.
        std::list<stContact> people = from.roleContacts[role];
        for (stContact& person : people)
            for (const stContact& known : into.roleContacts[role])
                if (known.userName == person.userName && person.text7.empty()) person.text7 = known.text7;
        into.roleContacts[role] = std::move(people);
    }
    into.accessories = from.accessories;
}

// The UID of the task at place k of a notice: the one it came with, else the derived one.
std::string uidOfTask(const CalendarColumns& calendar, const std::string& noticeUid, std::size_t k) {
    return k < calendar.taskUids.size() && !calendar.taskUids[k].empty() ? calendar.taskUids[k]
                                                                         : taskUid(noticeUid, k + 1);
}

// The mark `task done` sets, which a completed to-do is.
constexpr uint8_t kDoneMark = 10;

// The to-do's DUE, COMPLETED, PRIORITY and other lines, kept beside its task by its UID (none
// given: a stored due time the other program took away goes too).
void takeToDo(CalendarColumns& calendar, const ics::TaskRead& todo) {
    if (todo.toDo.empty() && !calendar.toDos.count(todo.uid)) return;
    calendar.toDos[todo.uid] = todo.toDo;
}

// The task a VTODO names by its UID (two to-dos with the same title are two tasks); replaced
// when replace, added with its UID when there is none.
void takeTask(NoticeDocument& document, const std::string& noticeUid, const ics::TaskRead& todo, bool replace) {
    std::vector<stTask>& tasks = document.notice.vTask;
    std::vector<std::string>& uids = document.calendar.taskUids;
    stTask* match = nullptr;
    for (std::size_t k = 0; k < tasks.size() && !match; ++k)
        if (!todo.uid.empty() && todo.uid == uidOfTask(document.calendar, noticeUid, k)) match = &tasks[k];
    if (!match) {
        tasks.push_back(todo.task);
        uids.resize(tasks.size() - 1);
        uids.push_back(todo.uid);
        takeToDo(document.calendar, todo);
        return;
    }
    if (!replace) return;
    stTask task = todo.task;
    takeToDo(document.calendar, todo);
    if (!todo.ours) {
        for (int i = 1; i < 5; ++i) task.texts[i] = match->texts[i];
        task.value4 = match->value4;
        // Done or not as the other program says; a mark of another meaning stays.
        if (task.byte10 != kDoneMark) task.byte10 = match->byte10 == kDoneMark ? 0 : match->byte10;
    }
    task.taskId = match->taskId;
    task.noticeId = match->noticeId;
    *match = std::move(task);
}

struct Target {
    std::string uid;
    const ics::EventRead* event = nullptr;
    std::vector<const ics::TaskRead*> todos;
    bool taskList = false;  // the notice of a calendar's tasks without a meeting
};

// The notice that holds the tasks without a meeting of the calendar named so.
ics::EventRead taskListOf(const std::string& calendarName, const std::string& uid) {
    ics::EventRead list;
    list.notice.text8 = toUtf16("Tasks of " + (calendarName.empty() ? std::string("a calendar") : calendarName));
    list.revision.uid = uid;
    list.calendar.properties = "X-ZANDREL-TASK-LIST:1\r\n";
    return list;
}

std::string taskListUid(const std::string& calendarName) {
    return "zandrel-tasks-" + ics::fingerprint(calendarName) + "@zandrel";
}

void report(const std::string& source, const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::cerr << readable(source + " " + note) << "\n";
}

// Writes one notice of the file: added when its UID is new; else rewritten when the file's
// revision is newer and differs; its VTODOs merged into its tasks. Each VTODO is looked at on
// its own: another program changes a to-do without touching its event, so a VTODO modified
// since the stored notice was replaces its task whatever the event's revision.
void importTarget(uint32_t userId, UidIndex& index, const Target& target, Tally& tally) {
    std::optional<uint32_t> id = index.find(target.uid);
    NoticeDocument document;
    document.uid = target.uid;
    NoticeDocument stored;
    bool take = target.event != nullptr;
    std::string storedChange;  // the stored notice's change time, when it was read
    if (id) {
        std::vector<NoticeDocument> found = readStoredNotices(userId, *id);
        if (found.empty()) throw refused("notice " + std::to_string(*id) + " could not be read back");
        stored = std::move(found.front());
        document.notice = stored.notice;
        document.calendar = stored.calendar;
        document.rowColumns = stored.rowColumns;
        if (target.taskList) {
            take = false;
        } else if (target.event) {
            // The stored SEQUENCE first, then the later of the times against the stored change
            // time (RFC 5546).
            ics::Revision have = revisions(userId, *id)[*id];
            have.sequence = stored.calendar.sequence;
            storedChange = have.modified;
            ics::Newer side = ics::newerSide(target.event->revision, have);
            take = side == ics::Newer::incoming;
            // A tie is the same revision: the stored notice stays as it is.
            if (side == ics::Newer::tie) ++tally.unchanged;
            if (side == ics::Newer::stored) ++tally.kept;
        }
    }
    if (take) {
        takeEvent(document.notice, *target.event);
        std::vector<std::string> taskUids = std::move(document.calendar.taskUids);
        document.calendar = target.event->calendar;
        document.calendar.taskUids = std::move(taskUids);
    }
    for (const ics::TaskRead* todo : target.todos) {
        const bool changedSince = !todo->modified.empty() && todo->modified >= storedChange;
        takeTask(document, target.uid, *todo, take || !target.event || target.taskList || changedSince);
    }
    tally.tasks += target.todos.size();
    uint32_t written = 0;
    if (!id) {
        written = addNoticeDocument(userId, document);
        index.add(target.uid, written);
        ++tally.added;
    } else if (comparable(stored) == comparable(document)) {
        if (take) ++tally.unchanged;
    } else {
        rewriteNotice(userId, *id, document);
        written = *id;
        if (take) ++tally.updated;
    }
    if (target.taskList && written && !id) {
        // Its tasks' latest time, so that the same file read again writes the same stamps.
        std::string latest;
        for (const ics::TaskRead* todo : target.todos) latest = std::max(latest, todo->modified);
        if (!latest.empty()) {
            std::vector<store::Value> values(2);
            values[0].text = values[1].text = toUtf16(latest);
            if (int rc =
                    store::updateRow(userId, store::Table::notices, written, {kCreatedColumn, kChangedColumn}, values);
                rc != 0)
                throw refused("the times of notice " + std::to_string(written) +
                              " could not be written: " + resultInWords(rc));
        }
    }
    if (!written || !take || target.taskList) return;
    // The stored times become the event's: the same file read again is a tie, and an export
    // gives the event back as it came.
    std::vector<uint32_t> columns;
    std::vector<store::Value> values;
    auto time = [&](uint32_t column, const std::string& text) {
        if (text.empty()) return;
        columns.push_back(column);
        values.emplace_back().text = toUtf16(text);
    };
    if (!id) time(kCreatedColumn, target.event->revision.created);
    time(kChangedColumn, target.event->revision.modified);
    if (columns.empty()) return;
    if (int rc = store::updateRow(userId, store::Table::notices, written, columns, values); rc != 0)
        throw refused("the times of notice " + std::to_string(written) + " could not be written: " + resultInWords(rc));
}

}  // namespace

bool CalendarFormat::chosen(const std::string& file) const {
    if (!format.empty() && format != otherFormat && format != "ics")
        throw inputError("--format must be " + otherFormat + " or ics, not \"" + format + "\"");
    bool ics = format == "ics" || (format.empty() && file.size() > 4 && file.compare(file.size() - 4, 4, ".ics") == 0);
    if (keepGoing && !ics) throw inputError("--keep-going is for iCalendar files (--format ics)");
    return ics;
}

std::shared_ptr<CalendarFormat> addCalendarFormat(CLI::App* command, const std::string& otherFormat,
                                                  const std::string& example, bool import) {
    auto options = std::make_shared<CalendarFormat>();
    options->otherFormat = otherFormat;
    bool hasFile = command->get_option_no_throw("FILE") != nullptr;
    command->add_option(
        "--format", options->format,
        otherFormat + " (the default) or ics, iCalendar" + (hasFile ? "; a FILE ending in .ics is taken as ics" : ""));
    command->footer(command->get_footer() + "\n  " + example);
    if (import)
        command->add_flag("--keep-going", options->keepGoing,
                          "leave out the events and tasks that cannot be read, each named by its line, and import "
                          "the others");
    return options;
}

int exportCalendar(const GlobalOptions& options, const std::string& file) {
    Session session(options);
    bool toFile = !file.empty() && file != "-";
    std::optional<ReplacingFile> out;  // private, and replacing the old file only when complete
    if (toFile) out.emplace(file);
    std::vector<std::string> notes;
    std::vector<NoticeDocument> documents;
    std::string text;
    {
        store::ReadScope snapshot(options.userId);  // the notices and their times from one snapshot
        documents = readStoredNotices(options.userId);
        text = calendarOf(options.userId, documents, std::nullopt, &notes);
    }
    if (out) {
        out->write(text);
        out->commit();
    } else {
        std::cout << text << std::flush;
        if (!std::cout) throw refused("writing the export failed");
    }
    for (const std::string& note : notes) std::cerr << "zandrel: " << readable(note) << "\n";
    if (toFile)
        std::cerr << "exported " << documents.size() << " notice(s) and " << taskCount(documents) << " task(s) to "
                  << file << "\n";
    return kOk;
}

int showCalendar(const GlobalOptions& options, uint32_t noticeId) {
    Session session(options);
    std::vector<NoticeDocument> documents = readStoredNotices(options.userId, noticeId);
    if (documents.empty()) throw refused("there is no notice " + std::to_string(noticeId));
    std::vector<std::string> notes;
    std::cout << calendarOf(options.userId, documents, noticeId, &notes);
    for (const std::string& note : notes) std::cerr << "zandrel: " << readable(note) << "\n";
    return kOk;
}

int importCalendar(const GlobalOptions& options, const std::string& file, bool keepGoing) {
    std::string source = sourceName(file);
    ics::CalendarRead calendar = ics::readCalendar(readInput(file), source, keepGoing);

    // Every event once: of revisions of one UID (a mailbox's invitation and its updates), the
    // newest by SEQUENCE, then LAST-MODIFIED; the first of equal ones.
    std::map<std::string, std::size_t> placeOfUid;
    std::vector<const ics::EventRead*> events;
    for (const ics::EventRead& event : calendar.events) {
        auto [place, fresh] = placeOfUid.emplace(event.revision.uid, events.size());
        if (fresh) {
            events.push_back(&event);
            continue;
        }
        const ics::EventRead*& kept = events[place->second];
        const ics::EventRead* older = &event;
        if (ics::newerSide(event.revision, kept->revision) == ics::Newer::incoming) std::swap(kept, older);
        calendar.notes.push_back("line " + std::to_string(older->line) + ": an older revision of the event of line " +
                                 std::to_string(kept->line) + " (UID " + event.revision.uid + "); left out");
    }
    for (const ics::Refusal& refusal : calendar.refused)
        std::cerr << source << " line " << refusal.line << ": " << refusal.reason << (keepGoing ? "; left out" : "")
                  << "\n";
    if (!calendar.refused.empty() && !keepGoing)
        throw inputError(source + ": " + std::to_string(calendar.refused.size()) +
                         " component(s) refused, so nothing was imported (--keep-going imports the others)");

    Session session(options);
    store::WriteScope scope(options.userId);
    UidIndex index(options.userId);
    std::vector<Target> targets;
    std::map<std::string, std::size_t> targetOf;
    for (const ics::EventRead* event : events) {
        targetOf[event->revision.uid] = targets.size();
        targets.push_back({event->revision.uid, event, {}});
    }
    std::vector<std::string> notes = calendar.notes;
    // A calendar's tasks without a meeting join one notice of that calendar's, so that none is
    // left behind.
    std::list<ics::EventRead> taskLists;
    for (const ics::TaskRead& todo : calendar.tasks) {
        std::string at = "line " + std::to_string(todo.line) + ": the task \"" + toUtf8(todo.task.text1) + "\" ";
        auto found = todo.relatedTo.empty() ? targetOf.end() : targetOf.find(todo.relatedTo);
        if (found == targetOf.end() && !todo.relatedTo.empty() && index.find(todo.relatedTo)) {
            found = targetOf.emplace(todo.relatedTo, targets.size()).first;
            targets.push_back({todo.relatedTo, nullptr, {}});
        }
        if (found == targetOf.end()) {
            bool ourList = todo.relatedTo.rfind("zandrel-tasks-", 0) == 0;
            std::string uid = ourList ? todo.relatedTo : taskListUid(todo.calendarName);
            found = targetOf.find(uid);
            if (found == targetOf.end()) {
                const ics::EventRead& list = taskLists.emplace_back(taskListOf(todo.calendarName, uid));
                found = targetOf.emplace(uid, targets.size()).first;
                targets.push_back({uid, &list, {}, true});
            }
            const ics::EventRead& list = *targets[found->second].event;
            notes.push_back(at +
                            (todo.relatedTo.empty() ? "names no meeting (no RELATED-TO)"
                             : ourList
                                 ? "belongs to tasks without a meeting"
                                 : "names " + todo.relatedTo + ", which is no event of the file and no stored notice") +
                            "; it joins the notice \"" + toUtf8(list.notice.text8) + "\" (UID " + uid +
                            "), which holds this calendar's tasks without a meeting");
        }
        targets[found->second].todos.push_back(&todo);
    }

    Tally tally;
    for (const Target& target : targets) {
        try {
            importTarget(options.userId, index, target, tally);
        } catch (const Failure& failure) {
            std::size_t line = target.event ? target.event->line : target.todos.front()->line;
            throw Failure(failure.code(),
                          source + " line " + std::to_string(line) + ": " + failure.what() + "; nothing was imported");
        }
    }
    scope.commit();

    report(source, notes);
    if (options.json) {
        std::cout << Json{{"events", events.size()},
                          {"tasks", tally.tasks},
                          {"added", tally.added},
                          {"updated", tally.updated},
                          {"unchanged", tally.unchanged},
                          {"kept", tally.kept},
                          {"refused", calendar.refused.size()},
                          {"notes", notes}}
                         .dump()
                  << "\n";
    } else {
        std::cerr << "imported " << events.size() << " event(s) and " << tally.tasks << " task(s) from " << source
                  << ": " << tally.added << " added, " << tally.updated << " updated, " << tally.unchanged
                  << " unchanged, " << tally.kept << " kept (the stored one is newer)";
        if (!calendar.refused.empty()) std::cerr << ", " << calendar.refused.size() << " left out";
        std::cerr << "\n";
    }
    return kOk;
}

}  // namespace zcli
