// export, show and import in iCalendar (icalendar.h): what the --format hooks of those
// commands call.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace zcli {

// The --format option of a command that also speaks iCalendar (and --keep-going for import).
struct CalendarFormat {
    std::string otherFormat;  // the command's own, its default
    std::string format;
    bool keepGoing = false;

    // True for --format ics, and for a FILE ending in ".ics" when no format is given. Any other
    // format, or --keep-going with the command's own format, is a usage error.
    bool chosen(const std::string& file) const;
};
// example joins the command's examples in its --help; import adds --keep-going.
std::shared_ptr<CalendarFormat> addCalendarFormat(CLI::App* command, const std::string& otherFormat,
                                                  const std::string& example, bool import = false);

// Every notice whole, with its tasks, as one VCALENDAR in FILE ("-" or "": standard output).
int exportCalendar(const GlobalOptions& options, const std::string& file);
// One notice with its tasks as a VCALENDAR on standard output.
int showCalendar(const GlobalOptions& options, uint32_t noticeId);
// Every VEVENT of FILE as a notice and every VTODO as a task of one, in one transaction, matched
// by UID. keepGoing: components that cannot be read are reported by line and left out instead
// of refusing the whole file.
int importCalendar(const GlobalOptions& options, const std::string& file, bool keepGoing);

}  // namespace zcli
