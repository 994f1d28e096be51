// The zone a series repeats in, as the store keeps it among a series' lines, for hosts that map
// calendars with libical themselves (the store's occurrences read it the same way).
//
// A series repeats on the wall clock of its DTSTART's zone, so that "every Monday at 08:00 in
// Tokyo" stays that for a reader in New York. Its lines name that zone by an
// X-ZANDREL-SERIES-ZONE line: a zone the system knows by name (tzdata), or "UTC"; a zone only a
// calendar file defined (Outlook's "W. Europe Standard Time") comes with its VTIMEZONE,
// percent-encoded in an X-ZANDREL-SERIES-VTIMEZONE line. Lines without such a line are wall
// clocks of the local zone.
#pragma once

#include <libical/ical.h>
#include <zandrel/store.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::store {

struct ZoneFree {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};

// A zone by its name; zone null for none (the local zone's wall clocks).
struct SeriesZone {
    icaltimezone* zone = nullptr;
    std::string name;
    std::shared_ptr<icaltimezone> owned = {};  // a zone a file defined (VTIMEZONE), kept alive
};

// The zone the lines (as DatedNotice::recurrence holds them) name; none when they name none, or
// one that is not known or whose VTIMEZONE does not read.
ZANDREL_STORE_API SeriesZone seriesZoneOf(const std::string& recurrence);
// A VTIMEZONE as a zone of its own, under name; none when libical cannot use it.
ZANDREL_STORE_API SeriesZone zoneOfVtimezone(icalcomponent* vtimezone, const std::string& name);
// The lines that name zone among a series' lines, each ending in CRLF.
ZANDREL_STORE_API std::string seriesZoneLines(const SeriesZone& zone);

// Text as the letters, digits and "-._~" it holds, every other byte as %XX; and back (nullopt
// for a % without two hex digits after it; the bytes are not checked further).
ZANDREL_STORE_API std::string percentEncoded(std::string_view text);
ZANDREL_STORE_API std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace zandrel::store
