// The zone a series repeats in (SeriesZoneText) as a zone libical reckons in, for the store's
// occurrence expansion.
#pragma once

#include <libical/ical.h>
#include <zandrel/store.h>

#include <memory>
#include <string>

namespace zandrel::store {

// A zone by its name; zone null for none (the local zone's wall clocks).
struct SeriesZone {
    icaltimezone* zone = nullptr;
    std::string name;
    std::shared_ptr<icaltimezone> owned = {};  // a zone a file defined (VTIMEZONE), kept alive
};

// The zone the lines name; none when they name none, or one that is not known or whose VTIMEZONE
// does not read.
SeriesZone seriesZoneOf(const std::string& recurrence);

}  // namespace zandrel::store
