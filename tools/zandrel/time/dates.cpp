/*
 * Reads typed days and times into When values and converts between local time, UTC and the stored
 * text forms. readWhen tries each word as now, an offset, a day and then a time; the helpers
 * return nothing for a word that is not their form, which lets the next one try, and throw for one
 * that has the form but an impossible value. What now and today mean comes from clockNow, so a
 * clock fixed by setClock must be set before any phrase is read. Local conversions go through
 * mktime and localtime_r and depend on the process's time zone.
 */
#include "time/dates.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <regex>
#include <sstream>

#include "host/errors.h"

namespace zcli {
namespace {

// Empty means the system clock is used.
std::optional<std::time_t> fixedClock;

std::string lower(std::string word) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be where char is signed.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::tm toTm(const When& when) {
    std::tm tm{};
    tm.tm_year = when.year - 1900;
    tm.tm_mon = when.month - 1;
    tm.tm_mday = when.day;
    tm.tm_hour = when.hour;
    tm.tm_min = when.minute;
    tm.tm_sec = when.second;
    // A negative value makes mktime work out itself whether summer time applies at that date.
    tm.tm_isdst = -1;
    return tm;
}

When fromTm(const std::tm& tm, bool timed) {
    When when;
    when.year = tm.tm_year + 1900;
    when.month = tm.tm_mon + 1;
    when.day = tm.tm_mday;
    when.timed = timed;
    if (timed) when.hour = tm.tm_hour, when.minute = tm.tm_min, when.second = tm.tm_sec;
    return when;
}

When localAt(std::time_t t, bool timed) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return fromTm(tm, timed);
}

// mktime adjusts the struct it is given, so it gets a copy. A day without a time counts as its
// midnight.
std::time_t secondsOf(const When& when) {
    std::tm tm = toTm(when);
    return std::mktime(&tm);
}

// A wall clock typed in the local zone that its clocks skip (the hour a change to summer time
// leaves out) names no moment: stored as typed, it would read as an hour that never passed.
// Refused with a sentence, as a calendar program asks again rather than guessing.
const When& existingLocally(const When& when) {
    if (!when.timed) return when;
    std::tm tm = toTm(when);
    // mktime moves a time that does not exist to one that does: where clocks jump from 02:00 to
    // 03:00, 02:30 comes back with another hour, and the comparison below notices. The function
    // returns a reference to its own argument, so callers must copy the result while that is
    // alive.
    std::mktime(&tm);
    if (tm.tm_hour == when.hour && tm.tm_min == when.minute && tm.tm_mday == when.day) return when;
    char typed[32];
    std::snprintf(typed, sizeof typed, "%04d-%02d-%02d %02d:%02d", when.year, when.month, when.day, when.hour,
                  when.minute);
    throw inputError(std::string(typed) +
                     " does not exist in the local zone: its clocks skip that time when they change to summer "
                     "time; give a time before or after the gap");
}

std::optional<When> dayWord(const std::string& text) {
    static const char* const weekdays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
    std::string word = lower(text);
    When now = today();
    if (word == "today") return now;
    if (word == "tomorrow") return now.plusDays(1);
    if (word == "yesterday") return now.plusDays(-1);
    for (int d = 0; d < 7; ++d) {
        std::string name = weekdays[d];
        // Three letters or more of a weekday's name are enough. The 7 added before the remainder
        // keeps the distance from 0 to 6: on a Wednesday (3), "mon" gives (1 - 3 + 7) % 7 = 5 days
        // ahead, and "wed" gives 0, today.
        if (word == name || (word.size() >= 3 && name.rfind(word, 0) == 0))
            return now.plusDays((d - now.weekday() + 7) % 7);
    }
    static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (!std::regex_match(text, m, iso)) return std::nullopt;
    When when;
    when.year = std::stoi(m[1]), when.month = std::stoi(m[2]), when.day = std::stoi(m[3]);
    if (!realDay(when.year, when.month, when.day)) throw inputError("\"" + text + "\" is not a day of the calendar");
    return when;
}

// A time of day into when; a bare hour counts only where allowBare.
bool timeWord(const std::string& text, bool allowBare, When& when) {
    static const std::regex form(R"((\d{1,2})(?::(\d{2}))?(?::(\d{2}))?(am|pm)?)", std::regex::icase);
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    // "9" is bare, while "9:30" and "9am" are not. A lone number is too ambiguous to be a time
    // unless a day came before it.
    bool bare = !m[2].matched && !m[4].matched;
    if (bare && !allowBare) return false;
    int hour = std::stoi(m[1]), minute = m[2].matched ? std::stoi(m[2]) : 0,
        second = m[3].matched ? std::stoi(m[3]) : 0;
    if (m[4].matched) {
        if (hour < 1 || hour > 12) throw inputError("\"" + text + "\" is not a time of day");
        // The remainder turns 12 into 0 before the afternoon's 12 hours are added: 12am is 0, 12pm
        // is 12 and 2pm is 14.
        hour = hour % 12 + (lower(m[4]) == "pm" ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) throw inputError("\"" + text + "\" is not a time of day");
    // Written only after all checks, so a word that is refused leaves the caller's value as it
    // was.
    when.hour = hour, when.minute = minute, when.second = second;
    when.timed = true;
    return true;
}

// "+2h", "+1h30m", "+3d": seconds, and whether the offset is whole days.
std::optional<std::pair<long long, bool>> offsetWord(const std::string& text) {
    static const std::regex form(R"(\+(\d+(min|m|h|d|w))+)");
    if (!std::regex_match(text, form)) return std::nullopt;
    static const std::regex part(R"((\d+)(min|m|h|d|w))");
    long long seconds = 0;
    // Stays true only while each unit is d or w: "+1w" gives 604800 and true, "+1d2h" gives 93600
    // and false.
    bool days = true;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
        std::string count = (*it)[1], unit = (*it)[2];
        // Six digits keep stoll in range and each product small: 999999 weeks are about 6e11
        // seconds.
        if (count.size() > 6) throw inputError("\"" + text + "\" is too far off");
        long long n = std::stoll(count);
        if (unit == "m" || unit == "min") seconds += n * 60, days = false;
        if (unit == "h") seconds += n * 3600, days = false;
        if (unit == "d") seconds += n * 86400;
        if (unit == "w") seconds += n * 7 * 86400;
    }
    return std::pair{seconds, days};
}

}  // namespace

std::time_t clockNow() { return fixedClock ? *fixedClock : std::time(nullptr); }

void setClock(const std::string& localTime) {
    static const std::regex form(R"((\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}(:\d{2})?))");
    std::smatch m;
    When when;
    // The order counts: m holds groups only after a match, and the first dayWord call rejects an
    // impossible day before the second is dereferenced.
    if (!std::regex_match(localTime, m, form) || !dayWord(m[1]) || !timeWord(m[2], false, when))
        throw inputError("--now takes a local time YYYY-MM-DD HH:MM[:SS], not \"" + localTime + "\"");
    When day = *dayWord(m[1]);
    day.hour = when.hour, day.minute = when.minute, day.second = when.second, day.timed = true;
    fixedClock = secondsOf(day);
}

// Zero-padded fields from the year down make text order the same as time order, so stored times
// can be compared as strings.
std::string When::stored() const {
    char text[32];
    if (timed)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

When When::startOfDay() const {
    When start = *this;
    start.hour = start.minute = start.second = 0;
    start.timed = true;
    return start;
}

When When::plusDays(int days) const {
    std::tm tm = toTm(*this);
    // mktime carries a day outside the month into the next or previous one: January 30 plus 3 is
    // day 33, which becomes February 2. The clock fields are put back afterwards, so the wall time
    // stays the same across a clock change.
    tm.tm_mday += days;
    // Noon keeps a day's arithmetic off the hour a zone's clock change skips or repeats.
    int hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
    tm.tm_hour = 12;
    std::mktime(&tm);
    When moved = fromTm(tm, false);
    moved.hour = hour, moved.minute = minute, moved.second = second, moved.timed = timed;
    return moved;
}

// mktime fills in tm_wday from the date; noon keeps a clock change near midnight from shifting the
// day.
int When::weekday() const {
    std::tm tm = toTm(*this);
    tm.tm_hour = 12;
    std::mktime(&tm);
    return tm.tm_wday;
}

When When::endOfDay() const {
    When end = startOfDay();
    end.hour = 23, end.minute = 59, end.second = 59;
    return end;
}

When today() { return localAt(clockNow(), false); }

// The position moves only past words that were understood, so a caller can tell how much was read
// and go on from there.
std::optional<When> readWhen(const std::vector<std::string>& words, std::size_t& at, const When* from) {
    if (at >= words.size()) return std::nullopt;
    const std::string& word = words[at];
    if (lower(word) == "now") {
        ++at;
        return localAt(clockNow(), true);
    }
    if (auto offset = offsetWord(word)) {
        ++at;
        auto [seconds, wholeDays] = *offset;
        // A start without a time must have an end without one, so only whole days are accepted and
        // the seconds are turned back into days: "+1w" is 604800 / 86400 = 7.
        if (from && !from->timed) {
            if (!wholeDays) throw inputError("a day without a time ends days later (+1d), not \"" + word + "\"");
            return from->plusDays(static_cast<int>(seconds / 86400));
        }
        // Adds elapsed seconds to the instant, so "+1d" here means 24 hours even across a clock
        // change.
        std::time_t base = from ? secondsOf(*from) : clockNow();
        When moved = localAt(base + static_cast<std::time_t>(seconds), true);
        // An offset from now lands on a whole minute: at 10:15:42, "+2h" gives 12:15:00.
        if (!from) moved.second = 0;
        return moved;
    }
    if (std::optional<When> day = dayWord(word)) {
        ++at;
        // The second word is taken only if it is a time: "fri 9" uses both words, "fri lunch"
        // leaves "lunch" to the caller.
        if (at < words.size() && timeWord(words[at], true, *day)) ++at;
        return existingLocally(*day);
    }
    When time = from ? *from : today();
    if (timeWord(word, false, time)) {
        ++at;
        return existingLocally(time);
    }
    return std::nullopt;
}

When parseWhen(const std::string& text, const std::string& what) {
    std::istringstream in(text);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    std::size_t at = 0;
    std::optional<When> when = readWhen(words, at);
    // Blank text gives no words and so no moment; words left over are refused too, rather than
    // ignored.
    if (!when || at != words.size())
        throw inputError(what + " takes a day or a time (2027-01-05, today, tomorrow, fri, 14:30, +2h), not \"" + text +
                         "\"");
    return *when;
}

std::string comparableTime(const std::string& stored) {
    static const std::string earliest = "0000-01-01 00:00:00";
    static const std::regex form(R"(\d{4}(-\d{2}(-\d{2}( \d{2}(:\d{2}(:\d{2})?)?)?)?)?)");
    if (stored.empty() || !std::regex_match(stored, form)) return "";
    // The pattern lets the text end only after a complete field, so the rest of the template fits
    // on exactly: "2026-03" has 7 characters and gains "-01 00:00:00". A full time gains nothing.
    return stored + earliest.substr(stored.size());
}

std::string dueOf(const When& when) {
    // A day stays a day in every zone. Only a timed value becomes an instant: 14:30 in a zone two
    // hours ahead of UTC is written as 12:30:00Z.
    if (!when.timed) return when.stored();
    std::tm local{};
    local.tm_year = when.year - 1900, local.tm_mon = when.month - 1, local.tm_mday = when.day;
    local.tm_hour = when.hour, local.tm_min = when.minute, local.tm_sec = when.second, local.tm_isdst = -1;
    std::time_t moment = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string comparableDue(const std::string& due) {
    static const std::regex day(R"(\d{4}-\d{2}-\d{2})"), time(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z?))");
    if (std::regex_match(due, day)) return comparableTime(due);
    std::smatch m;
    if (!std::regex_match(due, m, time)) return "";
    // Without a Z the time belongs to no zone, so only the T is replaced by a blank and nothing is
    // converted.
    if (m[7].length() == 0) return due.substr(0, 10) + " " + due.substr(11, 8);
    std::tm utc{};
    utc.tm_year = std::stoi(m[1]) - 1900, utc.tm_mon = std::stoi(m[2]) - 1, utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]), utc.tm_min = std::stoi(m[5]), utc.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC; mktime would take them as local and shift the result by the
    // zone's offset.
    std::time_t moment = timegm(&utc);
    std::tm local{};
    localtime_r(&moment, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace zcli
