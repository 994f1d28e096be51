// The store's occurrences of a range: a series stepped in its own zone and told in the local one,
// its changed occurrences listed as themselves, and the bound on a series without end said, never
// a silent cut.
#include <gtest/gtest.h>
#include <zandrel/store.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

namespace store = zandrel::store;

// The process's zone is `zone` while it lives.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) previous_ = tz, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (had_)
            ::setenv("TZ", previous_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string previous_;
    bool had_ = false;
};

std::vector<std::string> startsOf(const store::Occurrences& occurrences) {
    std::vector<std::string> starts;
    for (const store::Occurrence& o : occurrences.found) starts.push_back(o.start);
    return starts;
}

// A weekly series at 08:00 in Tokyo, read in Berlin: each occurrence at Berlin's hour for it
// (00:00 in winter, 01:00 once Berlin's summer time began), one moved on its own listed as itself
// and not twice, one left out by EXDATE, a single meeting beside it by its overlap.
TEST(StoreOccurrences, ASeriesStepsInItsZoneLessWhatChangedOnItsOwn) {
    LocalZone berlin("Europe/Berlin");
    const std::string series =
        "X-ZANDREL-SERIES-ZONE:Asia/Tokyo\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n"
        "EXDATE:20260401T080000\r\n";
    std::vector<store::DatedNotice> notices{
        {1, "weekly@x", "2026-03-18 00:00:00", "2026-03-18 01:00:00", series, ""},
        {2, "moved@x", "2026-03-25 10:00:00", "2026-03-25 11:00:00",
         "X-ZANDREL-SERIES-ZONE:Asia/Tokyo\r\nRECURRENCE-ID:20260325T080000\r\n", "weekly@x"},
        {3, "single@x", "2026-03-31 23:30:00", "2026-04-01 00:30:00", "", ""},
    };
    store::Occurrences found = store::listOccurrences(notices, "2026-03-18 00:00:00", "2026-04-30 23:59:59");
    EXPECT_TRUE(found.bounds.empty());
    EXPECT_EQ(startsOf(found),
              (std::vector<std::string>{"2026-03-18 00:00:00", "2026-03-25 10:00:00", "2026-03-31 23:30:00",
                                        "2026-04-08 01:00:00", "2026-04-15 01:00:00", "2026-04-22 01:00:00"}));
    ASSERT_EQ(found.found.size(), 6u);
    EXPECT_EQ(found.found[3].end, "2026-04-08 02:00:00");
    EXPECT_TRUE(found.found[3].repeats);
    EXPECT_FALSE(found.found[2].repeats);

    // The range cuts by overlap: the single meeting ends inside it.
    store::Occurrences later = store::listOccurrences(notices, "2026-04-01 00:00:00", "2026-04-09 00:00:00");
    EXPECT_EQ(startsOf(later), (std::vector<std::string>{"2026-03-31 23:30:00", "2026-04-08 01:00:00"}));
}

// A series without end: as many as the bound are looked at, and the answer says so with the last
// one looked at; a range that ends before the bound is reached says nothing.
TEST(StoreOccurrences, TheBoundIsSaidWhenReached) {
    LocalZone utc("UTC");
    std::vector<store::DatedNotice> notices{
        {7, "daily@x", "2026-01-01 09:00:00", "2026-01-01 09:30:00", "RRULE:FREQ=DAILY\r\n", ""}};
    store::Occurrences bounded = store::listOccurrences(notices, "2026-01-03 00:00:00", "2030-01-01 00:00:00", 5);
    ASSERT_EQ(bounded.bounds.size(), 1u);
    EXPECT_EQ(bounded.bounds[0].noticeId, 7u);
    EXPECT_EQ(bounded.bounds[0].start, "2026-01-01 09:00:00");
    EXPECT_EQ(bounded.bounds[0].last, "2026-01-05 09:00:00");
    EXPECT_EQ(startsOf(bounded),
              (std::vector<std::string>{"2026-01-03 09:00:00", "2026-01-04 09:00:00", "2026-01-05 09:00:00"}));

    store::Occurrences within = store::listOccurrences(notices, "2026-01-01 00:00:00", "2026-01-04 00:00:00", 5);
    EXPECT_TRUE(within.bounds.empty());
    EXPECT_EQ(within.found.size(), 3u);
}

}  // namespace
