// What the tool keeps of a notice beyond its record (its UID from outside and the calendar's
// fields, calendar_columns.h): in the component's calendar table, one row per notice, removed
// with the notice whoever deletes it. Banks written before that table kept them in columns of the
// notice table that no export names (13, 18, 19, 21, 23, 26); the first write moves what they hold
// in the form the tool wrote, once, and leaves anything else there as a host's.
#pragma once

#include <map>

#include <zandrel/store.h>
#include "formats/calendar_columns.h"
#include "formats/calendar_json.h"
#include "formats/records_json.h"

namespace zcli {

struct StoredCalendar {
    std::string uid;  // "" when the notice's UID is the derived one
    CalendarColumns columns;
    std::string zone;  // the zone its times were written in; "" unknown (read in the local zone)
    bool empty() const { return uid.empty() && columns.empty() && zone.empty(); }
};

// The zone of this process by its name in the zone database ("UTC" for UTC); "" when it has no
// such name (a POSIX rule in TZ).
std::string processZone();

// The notice table's columns the tool once borrowed, in this order.
const std::vector<uint32_t>& borrowedColumns();

// The notice's, from the calendar table (without its tasks' UIDs: taskUidsOf); in a bank whose
// borrowed columns were not moved yet, from those (what the move would take), taken receiving the
// columns it came from. Throws a refusal when the rows cannot be read.
StoredCalendar readCalendar(uint32_t userId, uint32_t noticeId, std::vector<uint32_t>* taken = nullptr);
// Every notice's that has one, by notice id, from one read.
std::map<uint32_t, StoredCalendar> readCalendars(uint32_t userId);
// What the store keeps of the notices of one batch, read together: their calendar rows and
// their tasks' UID rows, one read of each table for the whole batch; in a bank whose borrowed
// columns were not moved yet, from the notice rows themselves (what the move would take, with
// the columns each came from in taken).
struct CalendarBatch {
    bool moved = true;
    std::map<uint32_t, StoredCalendar> calendars;     // by notice id, those that have one
    std::map<uint32_t, std::vector<uint32_t>> taken;  // by notice id, when not moved
    std::map<uint32_t, std::string> taskUids;         // by task id, those stored ("" the derived one)
    std::map<uint32_t, ToDoFields> toDos;             // by task id, those that have any
};
// The reads that fill the batch for the notices with these ids, to be made with the batch's
// other reads (none in a bank whose borrowed columns were not moved yet); then the batch
// completed from noticeRows, whole rows of the notice table (every column, in column order).
std::vector<store::RowRead> calendarReads(uint32_t userId, const std::vector<uint32_t>& ids, CalendarBatch& batch);
void fillCalendarBatch(const std::vector<const store::Row*>& noticeRows, CalendarBatch& batch);
// taskUidsOf for a notice of the batch.
std::vector<std::string> taskUidsOf(const CalendarBatch& batch, const std::string& noticeUid,
                                    const std::vector<uint32_t>& taskIds, const std::vector<std::string>& borrowed);

// Makes the notice's row hold exactly calendar (none when it is empty; its taskUids are left to
// writeTaskUid), inside the caller's WriteScope; throws a refusal.
void writeCalendar(uint32_t userId, uint32_t noticeId, const StoredCalendar& calendar);
// The notice whose stored UID this is; throws a refusal when the rows cannot be read.
std::optional<uint32_t> noticeWithStoredUid(uint32_t userId, const std::string& uid);

// The UID of a task that stores none: its notice's, "-task-id" and the task's id, which the task
// keeps wherever it is in the notice.
std::string derivedTaskUid(const std::string& noticeUid, uint32_t taskId);
// The UIDs of the notice's tasks given in their order: stored or derived; in a bank not moved yet,
// as earlier releases gave them (borrowed: the list they kept, by place).
std::vector<std::string> taskUidsOf(uint32_t userId, uint32_t noticeId, const std::string& noticeUid,
                                    const std::vector<uint32_t>& taskIds, const std::vector<std::string>& borrowed);
// Makes the task store uid (nothing when it is the derived one) and, when given, its to-do's
// fields, inside the caller's WriteScope: its row is changed in place, so that what the write does
// not carry (the to-do's fields, when none are given) stays as stored.
void writeTaskUid(uint32_t userId, uint32_t noticeId, uint32_t taskId, const std::string& noticeUid,
                  const std::string& uid, const ToDoFields* toDo = nullptr);

// Makes the task's to-do hold what toDo carries (the rest as stored), its UID as stored, inside
// the caller's WriteScope; throws a refusal.
void writeToDo(uint32_t userId, uint32_t noticeId, uint32_t taskId, const ToDoFields& toDo);
// The task was just marked done: it keeps the time it was completed (now, in UTC), unless it
// keeps one already. Inside the caller's WriteScope; throws a refusal.
void stampCompletion(uint32_t userId, uint32_t noticeId, uint32_t taskId);

// Inside a WriteScope that was just begun: moves the borrowed columns once (see above).
void moveBorrowedColumns(uint32_t userId);
// After a rollback: what was learnt of the bank in the transaction may not hold.
void forgetCalendarState(uint32_t userId);

}  // namespace zcli
