/*
 * Keeps the calendar data of notices and tasks in two tables, one row per notice and one per task
 * that has something to store. A user's bank may still hold this data in borrowed columns of the
 * notices table; moved() tells which layout applies, and the readers follow it. The first write
 * transaction moves the data through a hook registered with the store, so the writers address the
 * new tables alone. A task's UID is stored only when it differs from the one derived from its
 * notice's UID and its row id. Rows are read and written by position, so the column lists and the
 * code that indexes them must change together.
 */
#include "formats/calendar_store.h"

#include <ctime>
#include <set>

#include "formats/icalendar.h"
#include "formats/identity.h"
#include "host/errors.h"
#include "host/text.h"
#include "time/dates.h"

namespace zcli {
namespace {

// The calendar table's columns, in the component's order.
enum CalendarColumn : uint32_t {
    // These values are the column numbers passed to the store, so they must match the table's real
    // layout.
    kRowId = 0,
    kNotice = 1,
    kUid = 2,
    kSequence = 3,
    kRecurrence = 4,
    kProperties = 5,
    kSeries = 6,
    kZone = 7,
};
// The order is a contract: fromRow and addCalendarRow use positions in this list, with the notice
// id at 0 and the zone at 6.
const std::vector<uint32_t> kCalendarColumns{kNotice, kUid, kSequence, kRecurrence, kProperties, kSeries, kZone};
// The task calendar table's: a task's UID, one row per task that stores one.
enum TaskCalendarColumn : uint32_t {
    kTaskRowId = 0,
    kTask = 1,
    kTaskNotice = 2,
    kTaskUid = 3,
    kTaskDue = 4,
    kTaskCompleted = 5,
    kTaskPriority = 6,
    kTaskProperties = 7,
};
const std::vector<uint32_t> kToDoColumns{kTaskDue, kTaskCompleted, kTaskPriority, kTaskProperties};
// Its row of notice 0 (no notice has that id) says that the borrowed columns were moved.
constexpr uint32_t kMovedMark = 0;

// Where the tool once kept them: the UID from outside, the series' lines, the other
// properties, the series a changed occurrence belongs to, the tasks' UIDs, SEQUENCE.
constexpr uint32_t kOldUid = 13, kOldRecurrence = 18, kOldProperties = 19, kOldSeries = 21, kOldTaskUids = 23,
                   kOldSequence = 26;

// Splits at newlines and keeps empty entries, because the position tells which task a UID belongs
// to: "a", an empty line and "b" give three entries with the middle one empty. An empty text gives
// no entries at all.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// iCalendar content lines as the tool writes them: each ended by CRLF, a property's name (in
// `names`, or one of the tool's own, when given) before its parameters or value, or the folded
// rest of the line before.
bool contentLines(const std::string& text, const std::set<std::string>& names = {}) {
    // The text must end in CRLF; this also guarantees that the search in the loop finds an end for
    // each line.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && names.empty()) continue;
        // The name ends at the first semicolon or colon: "RRULE:FREQ=DAILY" gives RRULE. A line
        // without either sign, or with nothing before it, is not a content line.
        std::size_t name = line.find_first_of(";:");
        if (name == 0 || name == std::string::npos) return false;
        for (std::size_t i = 0; i < name; ++i)
            if (!std::isalnum(static_cast<unsigned char>(line[i])) && line[i] != '-') return false;
        if (!names.empty() && !names.count(line.substr(0, name)) && line.compare(0, 10, "X-ZANDREL-") != 0)
            return false;
    }
    return true;
}

bool oneLine(const std::string& text) { return !text.empty() && text.find_first_of("\r\n") == std::string::npos; }

// What borrowed columns (in borrowedColumns() order) hold in the tool's form. SEQUENCE is a
// number any host could have put there: it counts as the tool's only beside another of its values.
StoredCalendar fromBorrowed(const store::Row& row, std::vector<uint32_t>* taken) {
    StoredCalendar c;
    // Records the real column number for a position in the row, so the positions used below must
    // follow borrowedColumns().
    auto take = [&](std::size_t at, bool form) {
        if (form && taken) taken->push_back(borrowedColumns()[at]);
        return form;
    };
    std::string uid = toUtf8(row[0].text), recurrence = toUtf8(row[1].text), properties = toUtf8(row[2].text),
                series = toUtf8(row[3].text), taskUids = toUtf8(row[4].text);
    if (take(0, oneLine(uid))) c.uid = uid;
    if (take(1, contentLines(recurrence, {"RRULE", "RDATE", "EXDATE", "RECURRENCE-ID"})))
        c.columns.recurrence = recurrence;
    if (take(2, contentLines(properties))) c.columns.properties = properties;
    if (take(3, oneLine(series))) c.columns.series = series;
    if (take(4, !taskUids.empty() && taskUids.find('\r') == std::string::npos)) c.columns.taskUids = lines(taskUids);
    // Has to come last, since c.empty() looks at what the earlier columns gave.
    if (take(5, row[5].number != 0 && !c.empty())) c.columns.sequence = row[5].number;
    return c;
}

// Expects a row in the order of kCalendarColumns without the row id. Position 0 is the notice id,
// which the caller uses as the key.
StoredCalendar fromRow(const store::Row& row) {
    StoredCalendar c;
    c.uid = toUtf8(row[1].text);
    c.columns.sequence = row[2].number;
    c.columns.recurrence = toUtf8(row[3].text);
    c.columns.properties = toUtf8(row[4].text);
    c.columns.series = toUtf8(row[5].text);
    c.zone = toUtf8(row[6].text);
    return c;
}

std::vector<uint32_t> withId(const std::vector<uint32_t>& columns) {
    std::vector<uint32_t> all{0};
    all.insert(all.end(), columns.begin(), columns.end());
    return all;
}

// Users whose bank was seen moved; a rollback forgets what its transaction saw.
std::set<uint32_t>& movedBanks() {
    static std::set<uint32_t> users;
    return users;
}

bool moved(uint32_t userId) {
    if (movedBanks().count(userId)) return true;
    // The mark is a calendar row under notice 0, written at the end of the move, so its presence
    // means that the whole move was done.
    if (store::readRows(userId, store::Table::calendar, {kRowId}, kNotice, kMovedMark).empty()) return false;
    movedBanks().insert(userId);
    return true;
}

// Adds a row even when all fields are empty, which the move needs for its mark. The task UIDs and
// to-do fields in c.columns are not written here, as they belong to the task table.
void addCalendarRow(uint32_t userId, uint32_t noticeId, const StoredCalendar& c) {
    std::vector<store::Value> values(kCalendarColumns.size());
    values[0].number = noticeId;
    values[1].text = toUtf16(c.uid);
    values[2].number = c.columns.sequence;
    values[3].text = toUtf16(c.columns.recurrence);
    values[4].text = toUtf16(c.columns.properties);
    values[5].text = toUtf16(c.columns.series);
    values[6].text = toUtf16(c.zone);
    if (int rc = store::addRow(userId, store::Table::calendar, kCalendarColumns, values); rc != 0)
        throw refused("the calendar fields of notice " + std::to_string(noticeId) +
                      " could not be written: " + resultInWords(rc));
}

// The task calendar table's columns a reader takes: the task, its UID and its to-do's fields.
const std::vector<uint32_t>& taskCalendarColumns() {
    static const std::vector<uint32_t> columns{kTask,          kTaskUid,      kTaskDue,
                                               kTaskCompleted, kTaskPriority, kTaskProperties};
    return columns;
}

// A row of those columns from the UID on.
ToDoFields toDoFrom(const store::Row& row) {
    // The carried flags stay at their default, all fields, because a stored row knows each of
    // them.
    ToDoFields t;
    t.due = toUtf8(row[2].text);
    t.completed = toUtf8(row[3].text);
    t.priority = row[4].number;
    t.properties = toUtf8(row[5].text);
    return t;
}

// An empty UID is kept in the batch as it is; taskUidsOf turns it into the derived one. To-do
// fields get an entry only when one of them is set.
void takeTaskRow(const store::Row& row, CalendarBatch& batch) {
    batch.taskUids[row[0].number] = toUtf8(row[1].text);
    if (ToDoFields t = toDoFrom(row); !t.empty()) batch.toDos[row[0].number] = std::move(t);
}

// The UID ("" for the derived one) and the to-do's fields, in the order of kTaskUid and kToDoColumns.
std::vector<store::Value> toDoValues(const std::string& uid, const ToDoFields& t) {
    std::vector<store::Value> values(5);
    values[0].text = toUtf16(uid);
    values[1].text = toUtf16(t.due);
    values[2].text = toUtf16(t.completed);
    values[3].number = t.priority;
    values[4].text = toUtf16(t.properties);
    return values;
}

}  // namespace

// The single list of old columns for reading, recognising and clearing. Its order is the one
// fromBorrowed indexes, not the numeric one.
const std::vector<uint32_t>& borrowedColumns() {
    static const std::vector<uint32_t> columns{kOldUid,    kOldRecurrence, kOldProperties,
                                               kOldSeries, kOldTaskUids,   kOldSequence};
    return columns;
}

// Gives an empty result when the notice has no row. taken is filled only from the borrowed layout;
// in a moved bank there is nothing left to report. Task UIDs and to-do fields of a moved bank are
// not part of the result and come from the task table.
StoredCalendar readCalendar(uint32_t userId, uint32_t noticeId, std::vector<uint32_t>* taken) {
    if (!moved(userId)) {
        StoredCalendar c;
        store::forEachRow(
            userId, store::Table::notices, withId(borrowedColumns()), 0, noticeId,
            [&](const store::Row& row) { c = fromBorrowed(store::Row(row.begin() + 1, row.end()), taken); });
        return c;
    }
    StoredCalendar c;
    store::forEachRow(userId, store::Table::calendar, withId(kCalendarColumns), kNotice, noticeId,
                      [&](const store::Row& row) { c = fromRow(store::Row(row.begin() + 1, row.end())); });
    return c;
}

std::map<uint32_t, StoredCalendar> readCalendars(uint32_t userId) {
    std::map<uint32_t, StoredCalendar> all;
    if (!moved(userId)) {
        // The filter column -1 reads the whole table. Notices without calendar fields get no
        // entry, just as a moved bank has no row for them.
        store::forEachRow(userId, store::Table::notices, withId(borrowedColumns()), -1, 0, [&](const store::Row& row) {
            StoredCalendar c = fromBorrowed(store::Row(row.begin() + 1, row.end()), nullptr);
            if (!c.empty()) all[row[0].number] = std::move(c);
        });
        return all;
    }
    store::forEachRow(userId, store::Table::calendar, withId(kCalendarColumns), -1, 0, [&](const store::Row& row) {
        // The row id comes first here, so the notice id is at 1. The mark of the move is not a
        // notice and must not reach the callers.
        if (row[1].number != kMovedMark) all[row[1].number] = fromRow(store::Row(row.begin() + 1, row.end()));
    });
    return all;
}

// Replaces the notice's row by erasing it and adding a new one, so no old value survives and an
// empty calendar leaves no row. The task rows are not touched; writeTaskUid and writeToDo handle
// those.
void writeCalendar(uint32_t userId, uint32_t noticeId, const StoredCalendar& calendar) {
    if (int rc = store::eraseRows(userId, store::Table::calendar, kNotice, noticeId); rc != 0)
        throw refused("the calendar fields of notice " + std::to_string(noticeId) +
                      " could not be written: " + resultInWords(rc));
    StoredCalendar row = calendar;
    row.columns.taskUids.clear();  // each task's is a row of its own
    row.columns.toDos.clear();
    if (!row.empty()) addCalendarRow(userId, noticeId, row);
}

// Uses the task's row id and not its place, so adding or removing other tasks does not change it:
// notice "abc" with task 5 gives "abc-task-id5".
std::string derivedTaskUid(const std::string& noticeUid, uint32_t taskId) {
    return noticeUid + "-task-id" + std::to_string(taskId);
}

// Describes the reads that fill the batch for many notices at once; the caller runs them. The
// callbacks hold a reference to the batch, so it must outlive them. A bank that is not moved needs
// no extra read and gives an empty list, as fillCalendarBatch takes the data from the notice rows
// instead.
std::vector<store::RowRead> calendarReads(uint32_t userId, const std::vector<uint32_t>& ids, CalendarBatch& batch) {
    batch.moved = moved(userId);
    if (!batch.moved) return {};
    return {{store::Table::calendar, kCalendarColumns, static_cast<int>(kNotice), ids,
             [&batch](const store::Row& row) { batch.calendars[row[0].number] = fromRow(row); }},
            {store::Table::taskCalendar, taskCalendarColumns(), static_cast<int>(kTaskNotice), ids,
             [&batch](const store::Row& row) { takeTaskRow(row, batch); }}};
}

// The counterpart of calendarReads for the borrowed layout; in a moved bank it does nothing. Cells
// are picked by column number, so the rows must have been read with their columns from 0 on in
// table order, not as a selection.
void fillCalendarBatch(const std::vector<const store::Row*>& noticeRows, CalendarBatch& batch) {
    if (batch.moved) return;
    for (const store::Row* row : noticeRows) {
        const uint32_t id = (*row)[0].number;
        store::Row borrowed;
        for (uint32_t column : borrowedColumns()) borrowed.push_back((*row)[column]);
        batch.calendars[id] = fromBorrowed(borrowed, &batch.taken[id]);
    }
}

// Gives one UID per task in the order of taskIds. The two layouts differ in what they go by:
// before the move the place in the list, counted from 1 for the fallback, and after it the task's
// id. borrowed is read only before the move.
std::vector<std::string> taskUidsOf(const CalendarBatch& batch, const std::string& noticeUid,
                                    const std::vector<uint32_t>& taskIds, const std::vector<std::string>& borrowed) {
    std::vector<std::string> uids;
    if (!batch.moved) {
        // As releases before the table gave them: the one stored at the task's place, else its place.
        for (std::size_t k = 0; k < taskIds.size(); ++k)
            uids.push_back(k < borrowed.size() && !borrowed[k].empty() ? borrowed[k] : taskUid(noticeUid, k + 1));
        return uids;
    }
    for (uint32_t taskId : taskIds) {
        auto found = batch.taskUids.find(taskId);
        uids.push_back(found != batch.taskUids.end() && !found->second.empty() ? found->second
                                                                               : derivedTaskUid(noticeUid, taskId));
    }
    return uids;
}

// The same rule for a single notice: it loads that notice's task rows into a batch of its own and
// leaves the choice to the overload above.
std::vector<std::string> taskUidsOf(uint32_t userId, uint32_t noticeId, const std::string& noticeUid,
                                    const std::vector<uint32_t>& taskIds, const std::vector<std::string>& borrowed) {
    CalendarBatch batch;
    batch.moved = moved(userId);
    if (batch.moved)
        store::forEachRow(userId, store::Table::taskCalendar, taskCalendarColumns(), kTaskNotice, noticeId,
                          [&](const store::Row& row) { takeTaskRow(row, batch); });
    return taskUidsOf(batch, noticeUid, taskIds, borrowed);
}

namespace {

// The task's row of the task calendar table, when it has one.
struct TaskRow {
    // Needed because updateRow addresses a row by its own id, not by the task's.
    uint32_t rowId = 0;
    std::string uid;  // "" the derived one
    ToDoFields toDo;
};
std::optional<TaskRow> taskRowOf(uint32_t userId, uint32_t taskId) {
    std::optional<TaskRow> found;
    store::forEachRow(
        userId, store::Table::taskCalendar, withId(taskCalendarColumns()), kTask, taskId, [&](const store::Row& row) {
            if (found) return;
            found = TaskRow{row[0].number, toUtf8(row[2].text), toDoFrom(store::Row(row.begin() + 1, row.end()))};
        });
    return found;
}

// Makes the task's row hold uid and fields, in place (none when both are empty).
void writeTaskRow(uint32_t userId, uint32_t noticeId, uint32_t taskId, const std::optional<TaskRow>& stored,
                  const std::string& uid, const ToDoFields& fields) {
    std::vector<store::Value> values = toDoValues(uid, fields);
    // Columns and values are built side by side and must stay aligned: the UID first, then the
    // to-do fields. An added row gets the task and notice ids in front of both lists.
    std::vector<uint32_t> columns{kTaskUid};
    columns.insert(columns.end(), kToDoColumns.begin(), kToDoColumns.end());
    int rc = 0;
    if (stored && uid.empty() && fields.empty()) {
        rc = store::eraseRows(userId, store::Table::taskCalendar, kTask, taskId);
    } else if (stored) {
        rc = store::updateRow(userId, store::Table::taskCalendar, stored->rowId, columns, values);
    } else if (!uid.empty() || !fields.empty()) {
        std::vector<store::Value> all(2);
        all[0].number = taskId;
        all[1].number = noticeId;
        all.insert(all.end(), values.begin(), values.end());
        columns.insert(columns.begin(), {kTask, kTaskNotice});
        rc = store::addRow(userId, store::Table::taskCalendar, columns, all);
    }
    if (rc != 0)
        throw refused("the uid and to-do fields of task " + std::to_string(taskId) + " of notice " +
                      std::to_string(noticeId) + " could not be written: " + resultInWords(rc));
}

}  // namespace

void writeTaskUid(uint32_t userId, uint32_t noticeId, uint32_t taskId, const std::string& noticeUid,
                  const std::string& uid, const ToDoFields* toDo) {
    // A UID equal to the derived one is stored as empty: "abc-task-id5" for task 5 of notice "abc"
    // needs no text. If that is all there is, the task needs no row.
    const std::string own = uid == derivedTaskUid(noticeUid, taskId) ? std::string() : uid;
    std::optional<TaskRow> stored = taskRowOf(userId, taskId);
    // What the write does not carry stays as stored.
    const ToDoFields had = stored ? stored->toDo : ToDoFields{};
    writeTaskRow(userId, noticeId, taskId, stored, own, toDo ? toDo->over(had) : had);
}

// Changes to-do fields without changing the UID. The stored UID is passed back in, since
// writeTaskRow replaces the whole row and an empty text would return the task to its derived UID.
void writeToDo(uint32_t userId, uint32_t noticeId, uint32_t taskId, const ToDoFields& toDo) {
    std::optional<TaskRow> stored = taskRowOf(userId, taskId);
    writeTaskRow(userId, noticeId, taskId, stored, stored ? stored->uid : std::string(),
                 toDo.over(stored ? stored->toDo : ToDoFields{}));
}

// Records the present time as the completion time unless one is stored already, so repeated calls
// keep the first.
void stampCompletion(uint32_t userId, uint32_t noticeId, uint32_t taskId) {
    std::optional<TaskRow> stored = taskRowOf(userId, taskId);
    if (stored && !stored->toDo.completed.empty()) return;
    std::time_t now = clockNow();
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The text is 20 characters for a four-digit year, as in "2031-05-04T09:30:00Z", so the buffer
    // has room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    ToDoFields completed;
    completed.completed = text;
    // Marks the completion time as the only field given, so that over() keeps the stored due time,
    // priority and properties.
    completed.carried = ToDoFields::kCompleted;
    writeTaskRow(userId, noticeId, taskId, stored, stored ? stored->uid : std::string(),
                 completed.over(stored ? stored->toDo : ToDoFields{}));
}

// Finds only UIDs that are stored; a notice whose UID is worked out from its own data is not found
// this way.
std::optional<uint32_t> noticeWithStoredUid(uint32_t userId, const std::string& uid) {
    // Rows may hold an empty UID, so searching for an empty one would match a notice that has none
    // of its own.
    if (uid.empty()) return std::nullopt;
    if (!moved(userId)) {
        // The borrowed columns are searched by reading all of them. The map is ordered by notice
        // id, so the lowest matching id wins.
        for (const auto& [id, c] : readCalendars(userId))
            if (c.uid == uid) return id;
        return std::nullopt;
    }
    std::optional<uint32_t> found;
    store::forEachRowWithText(userId, store::Table::calendar, {kNotice}, kUid, toUtf16(uid),
                              [&](const store::Row& row) {
                                  if (!found) found = row[0].number;
                              });
    return found;
}

// Moves a user's calendar data from the borrowed columns to the two tables, once: with the mark in
// place it returns at once. All rows are collected before the first write, so no table is changed
// while it is being read.
void moveBorrowedColumns(uint32_t userId) {
    if (moved(userId)) return;
    std::vector<std::pair<uint32_t, store::Row>> found;
    store::forEachRow(userId, store::Table::notices, withId(borrowedColumns()), -1, 0, [&](const store::Row& row) {
        found.emplace_back(row[0].number, store::Row(row.begin() + 1, row.end()));
    });
    std::map<uint32_t, std::vector<uint32_t>> tasks;  // of each notice, in their order
    // Column 0 is the task's id and column 2 the notice it belongs to. The order in which the rows
    // arrive decides each task's place, and with it the UID it gets below.
    store::forEachRow(userId, store::Table::tasks, {0, 2}, -1, 0,
                      [&](const store::Row& row) { tasks[row[1].number].push_back(row[0].number); });
    // The creation texts are collected because uidOf takes one beside the stored UID to give the
    // notice's UID, on which the task UIDs are built.
    std::map<uint32_t, std::u16string> created;
    store::forEachRow(userId, store::Table::notices, {0, kCreatedColumn}, -1, 0,
                      [&](const store::Row& row) { created[row[0].number] = row[1].text; });
    for (const auto& [id, row] : found) {
        std::vector<uint32_t> taken;
        StoredCalendar c = fromBorrowed(row, &taken);
        // Each task keeps the UID it was exported with, its place among the tasks included.
        const std::vector<uint32_t>& ids = tasks[id];
        if (!ids.empty()) {
            std::string noticeUid = uidOf(userId, id, c.uid, created[id]);
            // This depends on the mark not being written yet: taskUidsOf still sees an unmoved
            // bank and gives the UIDs by place. writeTaskUid then ties each to its task's id, so
            // later changes in the order do not alter it.
            std::vector<std::string> uids = taskUidsOf(userId, id, noticeUid, ids, c.columns.taskUids);
            for (std::size_t k = 0; k < ids.size(); ++k) writeTaskUid(userId, id, ids[k], noticeUid, uids[k]);
        }
        // The task UIDs are now in the task table, so they must not count when deciding whether
        // the notice needs a row.
        c.columns.taskUids.clear();
        if (c.empty()) continue;
        addCalendarRow(userId, id, c);
        // Default values, one for each recognised column, empty exactly what was moved; a column
        // with content in another form is not in taken and keeps it.
        std::vector<store::Value> cleared(taken.size());
        if (int rc = store::updateRow(userId, store::Table::notices, id, taken, cleared); rc != 0)
            throw refused("the calendar fields of notice " + std::to_string(id) +
                          " could not be moved: " + resultInWords(rc));
    }
    // Written last, since from here on the readers ignore the borrowed columns. An earlier mark
    // would hide notices not yet moved and change the task UIDs given above.
    addCalendarRow(userId, kMovedMark, {});
}

// A rollback can take the mark's row away again. Without this the remembered answer would send the
// readers to tables that no longer hold the data.
void forgetCalendarState(uint32_t userId) { movedBanks().erase(userId); }

namespace {
// Every write transaction of the store begins by moving the borrowed columns.
const bool kMovesFirst = (store::onEveryWrite(moveBorrowedColumns, forgetCalendarState), true);
}  // namespace

// Gives the zone's name, "UTC" when there is no name but the rule is plainly that, or an empty
// text when the zone cannot be named.
std::string processZone() {
    if (std::string name = ics::localZoneName(); !name.empty()) return name;
    // No zone by name: UTC itself, or a rule no other process can be told.
    ::tzset();
    // tzset fills both globals from the environment. A zero offset alone is not enough, because a
    // zone with summer time can have it too; daylight must be 0 as well.
    return ::timezone == 0 && ::daylight == 0 ? "UTC" : "";
}

}  // namespace zcli
