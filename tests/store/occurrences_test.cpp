// The store's occurrences of a range: a series stepped in its own zone and told in the local one,
// its changed occurrences listed as themselves, and the bound on a series without end said, never
// a silent cut.
#include <gtest/gtest.h>
#include <zandrel/store.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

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

// A series as calendar programs expand it, each case in the process's zone named: a change of this
// and the later occurrences moves every later one and lists it as the changed notice; an EXDATE
// of a date leaves out the whole day; a zone only a VTIMEZONE defines is followed over its own
// clock change; an all-day occurrence keeps its days over the local clock change; a stored start
// that is a date alone is that day's midnight, and one inside a clock change's gap is still listed. Rows: "notice start
// end" and "+" for one stepped from its notice's series.
struct SeriesCase {
    const char* what;
    const char* zone;
    std::vector<store::DatedNotice> notices;
    const char* from;
    const char* to;
    std::vector<std::string> rows;
};

// The lines of a series in "W. Europe Standard Time", a zone only its VTIMEZONE defines.
std::string windowsZoneLines() {
    static const char* kVtimezone =
        "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
        "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    return store::seriesZoneLines({"W. Europe Standard Time", kVtimezone});
}

std::vector<std::string> rowsOf(const store::Occurrences& occurrences) {
    std::vector<std::string> rows;
    for (const store::Occurrence& o : occurrences.found)
        rows.push_back(std::to_string(o.noticeId) + " " + o.start + " " + o.end + (o.repeats ? " +" : ""));
    return rows;
}

TEST(StoreOccurrences, SeriesExpandAsCalendarProgramsExpandThem) {
    const SeriesCase cases[] = {
        {"this and the later occurrences changed",
         "UTC",
         {{1, "w@x", "2026-03-02 09:00:00", "2026-03-02 10:00:00", "RRULE:FREQ=WEEKLY;COUNT=5\r\n", ""},
          {2, "w@x-0316", "2026-03-16 11:00:00", "2026-03-16 11:30:00",
           "RECURRENCE-ID;RANGE=THISANDFUTURE:20260316T090000\r\n", "w@x"}},
         "2026-03-01 00:00:00",
         "2026-03-31 23:59:59",
         {"1 2026-03-02 09:00:00 2026-03-02 10:00:00 +", "1 2026-03-09 09:00:00 2026-03-09 10:00:00 +",
          "2 2026-03-16 11:00:00 2026-03-16 11:30:00", "2 2026-03-23 11:00:00 2026-03-23 11:30:00",
          "2 2026-03-30 11:00:00 2026-03-30 11:30:00"}},
        {"an EXDATE of a date leaves out its day",
         "UTC",
         {{3, "h@x", "2026-03-01 09:00:00", "2026-03-01 09:30:00",
           "RRULE:FREQ=HOURLY;INTERVAL=12;COUNT=6\r\nEXDATE;VALUE=DATE:20260302\r\n", ""}},
         "2026-03-01 00:00:00",
         "2026-03-31 23:59:59",
         {"3 2026-03-01 09:00:00 2026-03-01 09:30:00 +", "3 2026-03-01 21:00:00 2026-03-01 21:30:00 +",
          "3 2026-03-03 09:00:00 2026-03-03 09:30:00 +", "3 2026-03-03 21:00:00 2026-03-03 21:30:00 +"}},
        {"a zone of its own VTIMEZONE, read in UTC",
         "UTC",
         {{4, "v@x", "2026-03-16 07:00:00", "2026-03-16 08:00:00", windowsZoneLines() + "RRULE:FREQ=WEEKLY;COUNT=3\r\n",
           ""}},
         "2026-03-01 00:00:00",
         "2026-04-30 23:59:59",
         {"4 2026-03-16 07:00:00 2026-03-16 08:00:00 +", "4 2026-03-23 07:00:00 2026-03-23 08:00:00 +",
          "4 2026-03-30 06:00:00 2026-03-30 07:00:00 +"}},
        {"two days over Berlin's clock change",
         "Europe/Berlin",
         {{5, "d@x", "2026-03-21 00:00:00", "2026-03-22 23:59:00", "RRULE:FREQ=WEEKLY;COUNT=2\r\n", ""}},
         "2026-03-01 00:00:00",
         "2026-04-30 23:59:59",
         {"5 2026-03-21 00:00:00 2026-03-22 23:59:00 +", "5 2026-03-28 00:00:00 2026-03-29 23:59:00 +"}},
        {"a start that is a date alone",
         "UTC",
         {{6, "", "2026-03-14", "", "", ""}},
         "2026-03-14 00:00:00",
         "2026-03-14 23:59:59",
         {"6 2026-03-14 00:00:00 2026-03-14 00:00:00"}},
        {"a meeting a host stored inside Berlin's clock-change gap",
         "Europe/Berlin",
         {{8, "", "2027-03-28 02:30:00", "2027-03-28 03:30:00", "", ""}},
         "2027-03-28 00:00:00",
         "2027-03-28 23:59:59",
         {"8 2027-03-28 02:30:00 2027-03-28 03:30:00"}},
    };
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(c.what);
        LocalZone zone(c.zone);
        store::Occurrences found = store::listOccurrences(c.notices, c.from, c.to);
        EXPECT_TRUE(found.bounds.empty());
        EXPECT_EQ(rowsOf(found), c.rows);
    }
}

// A series' zone as hosts read and write it: the lines written for a zone read back as that zone,
// a VTIMEZONE's text byte for byte (its line ends, colons, semicolons and commas percent-coded), and
// lines without a zone line, or with a broken escape in the VTIMEZONE line, name none.
TEST(StoreOccurrences, ASeriesZoneReadsBackAsItWasWritten) {
    const std::string vtimezone =
        "BEGIN:VTIMEZONE\r\nTZID:Custom; \"Zone\", Ä\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    const std::string rule = "RRULE:FREQ=WEEKLY\r\n";
    for (const store::SeriesZoneText& zone : {store::SeriesZoneText{"UTC", ""}, store::SeriesZoneText{"Asia/Tokyo", ""},
                                              store::SeriesZoneText{"Custom; \"Zone\", Ä", vtimezone}}) {
        std::optional<store::SeriesZoneText> read = store::seriesZoneText(store::seriesZoneLines(zone) + rule);
        ASSERT_TRUE(read) << zone.name;
        EXPECT_EQ(read->name, zone.name);
        EXPECT_EQ(read->vtimezone, zone.vtimezone) << zone.name;
    }
    for (const char* lines :
         {"RRULE:FREQ=WEEKLY\r\n", "X-ZANDREL-SERIES-ZONE:Custom\r\nX-ZANDREL-SERIES-VTIMEZONE:BEGIN%3AVT%4\r\n"})
        EXPECT_FALSE(store::seriesZoneText(lines)) << lines;
}

// The bound is said in one sentence that every host gives alike, its count as a person reads it.
TEST(StoreOccurrences, TheBoundIsSaidInASentence) {
    const store::SeriesBound bound{7, "2026-01-01 09:00:00", "2299-10-16 09:00:00"};
    EXPECT_EQ(store::boundSentence(bound),
              "notice 7 repeats more than 100,000 times from 2026-01-01 09:00:00 on: the first 100,000 of more are "
              "looked at, the last on 2299-10-16 09:00:00, and none after it is listed");
    EXPECT_NE(store::boundSentence(bound, 5).find("the first 5 of more"), std::string::npos);
}

}  // namespace
