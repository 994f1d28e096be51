/*
 * Supplies local calendar time from the system clock, or the time a test has pinned, and turns
 * such a time into text.
 */
#include "core/clock.h"

#include <cstdio>
#include <ctime>

namespace zandrel {
namespace {
std::optional<LocalTime>& fixedClock() {
    static std::optional<LocalTime> fixed;
    return fixed;
}
}  // namespace

LocalTime localNow() {
    if (fixedClock()) return *fixedClock();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1; nanoseconds are
    // truncated, keeping milliseconds within 0-999.
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

std::u16string timeStamp(const LocalTime& t) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    // A negative n, snprintf's failure result, gives an empty text; the ASCII characters widen one
    // to one.
    return std::u16string(text, text + (n > 0 ? n : 0));
}

// Passing nullopt returns localNow() to the system clock.
void testing::setClock(std::optional<LocalTime> fixed) { fixedClock() = fixed; }

}  // namespace zandrel
