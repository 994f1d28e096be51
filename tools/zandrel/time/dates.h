// Days and times as people type them ("tomorrow 10:00", "fri 9", "2027-01-05 14:30", "+2h"),
// read in the local zone (TZ) against the tool's clock, and written in the stored form.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zcli {

// The tool's notion of now: the system clock, unless setClock gave a fixed time. Only the
// phrases below read it; the library keeps its own clock.
std::time_t clockNow();
// Fixes the clock at a local time "YYYY-MM-DD HH:MM[:SS]" (the hidden --now of the tests);
// anything else is an input error.
void setClock(const std::string& localTime);

// A day, or a day and a time of day, in local time.
struct When {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    bool timed = false;

    // "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" for a day alone.
    std::string stored() const;
    // The same day at 00:00:00, and at 23:59:59.
    When startOfDay() const;
    When endOfDay() const;
    When plusDays(int days) const;
    // 0 Sunday to 6 Saturday.
    int weekday() const;
};

// Reads one moment from words[at...] and moves at past the words it took; nothing (at kept)
// when words[at] begins none. Forms: a day (today, tomorrow, yesterday, a weekday as mon or
// monday: the next such day, today included; YYYY-MM-DD) optionally followed by a time (9,
// 9:30, 14:30:00, 9am, 2:30pm; a bare hour only after a day); a time alone (today); now; an
// offset "+2h", "+90m", "+1d", "+1w", "+1h30m" from now, or from `from` when given (an end
// after its start). With `from`, a time alone is on from's day. A word that looks like a day or
// time but is none (2027-02-30, 25:00) is an input error.
std::optional<When> readWhen(const std::vector<std::string>& words, std::size_t& at, const When* from = nullptr);

// The whole text as one moment (split at blanks); an input error naming `what` otherwise.
When parseWhen(const std::string& text, const std::string& what);

// The days of a month of the Gregorian calendar (month 1 to 12).
inline int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day's fields as the calendar has them: 2027-02-30 is no day, nor is any of the year 0.
// Every day the tool reads, typed or in a document, is held to this.
inline bool realDay(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= daysInMonth(year, month);
}

// today's date at 00:00, in local time.
When today();

// "YYYY-MM-DD HH:MM:SS" as the comparable form of a stored time: a leading part (a day alone,
// "2026-03") completed with the earliest values; "" for an undated or unreadable text.
std::string comparableTime(const std::string& stored);

// A to-do's due time as it is kept: a day as "YYYY-MM-DD", a time as the instant in UTC
// "YYYY-MM-DDTHH:MM:SSZ" (read in the local zone).
std::string dueOf(const When& when);
// A due time so kept as comparableTime gives a local time: a day as its start, a UTC instant on
// the local clock, a floating time as written; "" for anything else.
std::string comparableDue(const std::string& due);

}  // namespace zcli
