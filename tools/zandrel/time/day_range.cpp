#include "time/day_range.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <vector>

#include "host/errors.h"
#include "time/dates.h"

namespace zcli {
namespace {

// What follows every stored time of a leading part in the comparison: "2026-03~" comes after
// each time of March 2026 and before April's.
constexpr const char* kAfterPart = "~";

// --date: a day people name, or the start of the stored form (2026-03: the whole month).
DayRange dateRange(const std::string& date) {
    std::size_t at = 0;
    std::vector<std::string> word{date};
    if (std::optional<When> day = readWhen(word, at); day && !day->timed && at == 1)
        return {day->startOfDay().stored(), day->endOfDay().stored()};
    static const std::string form = "0000-00-00 00:00:00";
    bool prefix = !date.empty() && date.size() <= form.size();
    for (std::size_t i = 0; prefix && i < date.size(); ++i)
        prefix = form[i] == '0' ? date[i] >= '0' && date[i] <= '9' : date[i] == form[i];
    if (!prefix || comparableTime(date).empty())
        throw inputError("--date takes a day (2026-03-14, today, tomorrow, fri) or the start of one (2026-03), not \"" +
                         date + "\"");
    return {comparableTime(date), date + kAfterPart};
}

}  // namespace

bool DayRange::overlaps(const std::string& start, const std::string& end) const {
    std::string first = comparableTime(start);
    if (first.empty()) return false;
    // A stored end that is a leading part (a day alone) lasts to the end of that part.
    std::string last = comparableTime(end).empty() ? first : end.size() < 19 ? end + kAfterPart : end;
    if (last < first) last = first;
    return (low.empty() || last >= low) && (high.empty() || first <= high);
}

DayRange dayRangeOf(const DayWords& words) {
    DayRange range;
    if (words.today || words.week) {
        When first = today();
        if (words.week) first = first.plusDays(-((first.weekday() + 6) % 7));  // the week from its Monday
        range.low = first.startOfDay().stored();
        range.high = first.plusDays(words.week ? 6 : 0).endOfDay().stored();
    }
    if (!words.from.empty()) {
        When from = parseWhen(words.from, "--from");
        range.low = (from.timed ? from : from.startOfDay()).stored();
    }
    if (!words.to.empty()) {
        When to = parseWhen(words.to, "--to");
        range.high = (to.timed ? to : to.endOfDay()).stored();
    }
    if (!range.low.empty() && !range.high.empty() && range.high < range.low)
        throw inputError("--to " + words.to + " is before --from " + words.from);
    if (!words.date.empty()) {
        // --date with --from or --to: the days both name.
        DayRange day = dateRange(words.date);
        if (range.low.empty() || day.low > range.low) range.low = day.low;
        if (range.high.empty() || day.high < range.high) range.high = day.high;
    }
    return range;
}

void addDayOptions(CLI::App* command, std::string& date, std::string& from, std::string& to, bool& today, bool& week) {
    command->add_option("--date", date,
                        "meetings on a day (2026-03-14, today, tomorrow, fri) or in a part of the calendar (2026-03)");
    CLI::Option* first = command->add_option(
        "--from", from, "meetings that last to this day or time or later (tomorrow, 2026-03-14 10:00)");
    CLI::Option* last = command->add_option("--to", to, "meetings that begin by this day (the whole day) or time");
    CLI::Option* day = command->add_flag("--today", today, "meetings that happen today, wholly or in part");
    CLI::Option* days = command->add_flag("--week", week, "meetings that happen in this week, Monday to Sunday");
    day->excludes(days)->excludes(first)->excludes(last);
    days->excludes(first)->excludes(last);
}

}  // namespace zcli
