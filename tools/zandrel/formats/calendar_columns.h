// What a calendar event carries beyond the notice's record, kept in the tool's calendar table
// (formats/calendar_store.h says where), and carried by the JSON form as "calendar", so that a
// round trip through either form keeps it. Times inside are local wall clocks, as the notice's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zcli {

// What a to-do program keeps of a task beyond the task's record: its due time ("YYYY-MM-DD" for a
// day, else "YYYY-MM-DDTHH:MM:SSZ" in UTC), when it was completed (the same UTC form), its
// PRIORITY (0 none, 1 highest to 9 lowest) and the VTODO's other properties and VALARMs as
// iCalendar lines.
struct ToDoFields {
    std::string due, completed;
    uint32_t priority = 0;
    std::string properties;
    // Which of them a writer gives (a document may name some alone); the others stay as stored.
    enum Carried : unsigned { kDue = 1, kCompleted = 2, kPriority = 4, kProperties = 8, kAll = 15 };
    unsigned carried = kAll;

    bool empty() const { return due.empty() && completed.empty() && priority == 0 && properties.empty(); }
    bool operator==(const ToDoFields& o) const {
        return due == o.due && completed == o.completed && priority == o.priority && properties == o.properties;
    }
    // These over the stored ones: what they carry, and the stored rest.
    ToDoFields over(const ToDoFields& stored) const {
        ToDoFields out = stored;
        if (carried & kDue) out.due = due;
        if (carried & kCompleted) out.completed = completed;
        if (carried & kPriority) out.priority = priority;
        if (carried & kProperties) out.properties = properties;
        out.carried = kAll;
        return out;
    }
};

struct CalendarColumns {
    uint32_t sequence = 0;                    // SEQUENCE of the revision stored
    std::string recurrence;                   // RRULE, RDATE and EXDATE lines of a series, or the RECURRENCE-ID
                                              // line of a changed occurrence
    std::string properties;                   // the event's other properties and its VALARMs, as iCalendar lines
    std::string series;                       // the UID of the series a changed occurrence belongs to
    std::vector<std::string> taskUids;        // the UIDs of the notice's tasks in their order ("" derived)
    std::map<std::string, ToDoFields> toDos;  // of the tasks that have any, by their UID

    bool empty() const {
        return sequence == 0 && recurrence.empty() && properties.empty() && series.empty() && taskUids.empty() &&
               toDos.empty();
    }
    bool operator==(const CalendarColumns&) const = default;
};

}  // namespace zcli
