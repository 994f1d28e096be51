// The days a view shows, picked by the day words list and occurrences share (--date, --today,
// --week, --from, --to), and whether a meeting happens in them: a meeting belongs to every day
// it overlaps, so a three-day offsite is on its second day too.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace zcli {

struct DayWords {
    std::string date;      // a day (today, fri, 2026-03-14) or the start of a stored time (2026-03)
    std::string from, to;  // days or times, both ends included
    bool today = false, week = false;
};

// From low up to high, both included, in the comparable form ("YYYY-MM-DD HH:MM:SS"); an empty
// end is open.
struct DayRange {
    std::string low, high;
    bool any() const { return !low.empty() || !high.empty(); }
    // Whether a meeting from start to end (stored times; an end that is none, or before the
    // start, is the start) overlaps the range. An undated meeting is in none.
    bool overlaps(const std::string& start, const std::string& end) const;
};

// The range the words name; an input error naming the option for a word that is no day, or
// --to before --from.
DayRange dayRangeOf(const DayWords& words);

// The day words as options of a command, into those fields; --today and --week take no other.
void addDayOptions(CLI::App* command, std::string& date, std::string& from, std::string& to, bool& today, bool& week);

}  // namespace zcli
