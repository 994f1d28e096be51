// The local clock, read once per use as the host platform's local time.
#pragma once

#include <optional>
#include <string>

namespace zandrel {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime localNow();

// "%04d-%02d-%02d %02d:%02d:%02d"
std::u16string timeStamp(const LocalTime& t);

namespace testing {
// Test support: while set, localNow() answers this time instead of the system clock.
void setClock(std::optional<LocalTime> fixed);
}  // namespace testing

}  // namespace zandrel
