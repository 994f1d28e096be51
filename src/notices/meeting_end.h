// Whether a notice's meeting is over: its end time text against the local clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"

namespace zandrel {

// The layout of the platform's SYSTEMTIME; dayOfWeek and milliseconds are never set.
struct MeetingTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// Reads "YYYY-MM-DD hh:mm:ss" by fixed positions, each slice as atoi reads it: an empty, short or
// malformed text leaves the unreadable fields 0.
MeetingTime parseEndTime(std::u16string text);

// True when now has reached the end time's minute; seconds do not count.
bool hasEnded(const MeetingTime& end, const LocalTime& now);

// Reloads the notice cache with the notice and compares its end time with the clock: nullopt when
// the notice cannot be loaded.
std::optional<bool> meetingEnded(uint32_t noticeId);

// 1 when the meeting has ended, 0 when it has not or the notice's row cannot be read (its child
// lists are not needed for the answer).
int checkMeetingEnd(uint32_t noticeId);

}  // namespace zandrel
