// The iCalendar form (RFC 5545) of notices and their tasks, read and written through libical:
// one VEVENT per notice, one VTODO per task. Both directions walk one description of each
// record (icalendar.cpp); docs/icalendar.md is that description as a table.
#pragma once

#include <zandrel/zandrel.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/calendar_columns.h"

namespace zcli::ics {

// What travels with a notice beyond its record: its identity and its revision.
struct Revision {
    std::string uid;
    uint32_t sequence = 0;
    std::string created;   // local "YYYY-MM-DD HH:MM:SS"; "" when not known
    std::string modified;  // the same form
};

struct NoticeToWrite {
    const stNotice* notice = nullptr;
    Revision revision;                          // its sequence is the stored one
    const CalendarColumns* calendar = nullptr;  // what the event came with; none for a notice made here
    std::string zone = {};                      // the zone its times were written in; "" the local one
};

// One VCALENDAR. Times are written in UTC, from the stored wall-clock texts read in the local
// zone (TZ), those of a series in the local zone by name with its VTIMEZONE; a notice from
// 00:00:00 to 23:59:00, or with a start that is a date alone, is written as an all-day event.
// notes receives
// one sentence for each notice that a calendar program may not show as stored (no start time).
std::string writeCalendar(const std::vector<NoticeToWrite>& notices, std::vector<std::string>* notes);

struct EventRead {
    stNotice notice;  // its minutes in vSummary; no tasks
    Revision revision;
    CalendarColumns calendar;  // its SEQUENCE, series and the properties kept as they are
    bool ours = false;         // carries the X-ZANDREL- properties this program writes
    std::size_t line = 0;      // of its BEGIN:VEVENT
};

struct TaskRead {
    stTask task;
    std::string uid;
    std::string relatedTo;     // the UID of its notice; "" when the VTODO names none
    std::string calendarName;  // X-WR-CALNAME of its calendar, else its PRODID
    std::string modified;      // the later of its LAST-MODIFIED and DTSTAMP, local
    ToDoFields toDo;           // DUE, COMPLETED, PRIORITY and what else the to-do carries
    bool ours = false;
    std::size_t line = 0;
};

struct Refusal {
    std::size_t line = 0;
    std::string reason;
};

struct CalendarRead {
    std::vector<EventRead> events;
    std::vector<TaskRead> tasks;
    std::vector<Refusal> refused;    // components that cannot become a notice or a task
    std::vector<std::string> notes;  // what was read otherwise than written: cut texts, repeats
};

// A file that cannot be read as a whole (not iCalendar, cut short, not UTF-8, a NUL byte, a
// line over kMaxLineBytes, more than kMaxComponents events and tasks) throws an input error
// naming the source and the line; a component that cannot become a notice is refused with its
// line, and the others are still read.
// keepGoing also reads what the strict form refuses as a whole: components without
// BEGIN:VCALENDAR around them, and a misspelt or missing END (each line left out named in notes).
CalendarRead readCalendar(const std::string& text, const std::string& source, bool keepGoing = false);

// A fixed 64-bit FNV-1a of text in hex: the same on every run and machine.
std::string fingerprint(const std::string& text);
// The name of the local zone (TZ, else /etc/localtime's), "" when it has none.
std::string localZoneName();

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxComponents = 10000;

// Which side holds the later revision of an event: the higher SEQUENCE, then the later
// LAST-MODIFIED. Equal ones, or an incoming side without a time, are a tie.
enum class Newer { incoming, tie, stored };
Newer newerSide(const Revision& incoming, const Revision& stored);

}  // namespace zcli::ics
