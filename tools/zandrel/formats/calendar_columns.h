// What a calendar event carries beyond the notice's record, kept in the tool's calendar table
// (formats/calendar_store.h says where), and carried by the JSON form as "calendar", so that a
// round trip through either form keeps it. Times inside are local wall clocks, as the notice's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zcli {

struct CalendarColumns {
    uint32_t sequence = 0;              // SEQUENCE of the revision stored
    std::string recurrence;             // RRULE, RDATE and EXDATE lines of a series, or the RECURRENCE-ID
                                        // line of a changed occurrence
    std::string properties;             // the event's other properties and its VALARMs, as iCalendar lines
    std::string series;                 // the UID of the series a changed occurrence belongs to
    std::vector<std::string> taskUids;  // the UIDs of the notice's tasks in their order ("" derived)

    bool empty() const {
        return sequence == 0 && recurrence.empty() && properties.empty() && series.empty() && taskUids.empty();
    }
    bool operator==(const CalendarColumns&) const = default;
};

}  // namespace zcli
