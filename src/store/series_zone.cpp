// The zone a series repeats in, read from and written to its stored lines.
#include "store/series_zone.h"
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zandrel::store {
namespace {

// Turns a series' stored recurrence lines into a zone libical can reckon in, and writes the lines
// that hold it. Reading goes through seriesZoneText, which wraps the lines in a VEVENT and picks
// out two X- properties; seriesZoneOf then resolves the result to UTC, a libical builtin zone or a
// zone built from the stored VTIMEZONE. Writing percent-encodes the VTIMEZONE so that its many
// lines fit in one property value, and reading undoes this.
constexpr const char* kZoneProperty = "X-ZANDREL-SERIES-ZONE";
constexpr const char* kRulesProperty = "X-ZANDREL-SERIES-VTIMEZONE";  // percent-encoded
constexpr const char* kUtcName = "UTC";

struct FreeComponent {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, FreeComponent>;

// The value of the first X- property of that name, as written; nullopt when there is none.
std::optional<std::string> xValue(icalcomponent* lines, const char* name) {
    for (icalproperty* p = icalcomponent_get_first_property(lines, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(lines, ICAL_X_PROPERTY)) {
        const char* its = icalproperty_get_x_name(p);
        if (!its || strcasecmp(its, name) != 0) continue;
        icalvalue* value = icalproperty_get_value(p);
        // A value of another kind than X is taken in its printed form, as icalvalue_get_x fits X
        // values only.
        const char* text = value && icalvalue_isa(value) == ICAL_X_VALUE ? icalvalue_get_x(value)
                                                                         : icalproperty_get_value_as_string(p);
        // A property without text still counts as found and gives an empty string; nullopt is kept
        // for an absent one.
        return text ? text : "";
    }
    return std::nullopt;
}

}  // namespace

std::optional<SeriesZoneText> seriesZoneText(const std::string& recurrence) {
    // Makes libical report malformed input through its return values instead of aborting the
    // process; the setting is libical's own, not this call's.
    icalerror_set_errors_are_fatal(0);
    // The recurrence must be empty or end in a line break, or END:VEVENT would run on into its
    // last line.
    Component lines(icalparser_parse_string(("BEGIN:VEVENT\r\n" + recurrence + "END:VEVENT\r\n").c_str()));
    if (!lines) return std::nullopt;
    std::optional<std::string> name = xValue(lines.get(), kZoneProperty);
    if (!name) return std::nullopt;
    if (*name == kUtcName) return SeriesZoneText{kUtcName, {}};
    std::optional<std::string> rules = xValue(lines.get(), kRulesProperty);
    if (!rules) return SeriesZoneText{*name, {}};
    std::optional<std::string> text = percentDecoded(*rules);
    // A rules line that is present but empty or undecodable voids the whole zone; it doesn't fall
    // back to the builtin zone of that name.
    if (!text || text->empty()) return std::nullopt;
    return SeriesZoneText{*name, *text};
}

std::string seriesZoneLines(const SeriesZoneText& zone) {
    std::string lines = std::string(kZoneProperty) + ":" + zone.name + "\r\n";
    if (!zone.vtimezone.empty()) lines += std::string(kRulesProperty) + ":" + percentEncoded(zone.vtimezone) + "\r\n";
    return lines;
}

SeriesZone seriesZoneOf(const std::string& recurrence) {
    std::optional<SeriesZoneText> text = seriesZoneText(recurrence);
    if (!text) return {};
    if (text->name == kUtcName) return {icaltimezone_get_utc_timezone(), kUtcName};
    if (text->vtimezone.empty()) {
        icaltimezone* zone = icaltimezone_get_builtin_timezone(text->name.c_str());
        return zone ? SeriesZone{zone, text->name} : SeriesZone{};
    }
    Component vtimezone(icalparser_parse_string(text->vtimezone.c_str()));
    if (!vtimezone || icalcomponent_isa(vtimezone.get()) != ICAL_VTIMEZONE_COMPONENT) return {};
    icaltimezone* zone = icaltimezone_new();
    // Until this succeeds the component still belongs to vtimezone, so the failure path frees only
    // the zone. Releasing earlier would leak the component, and not releasing afterwards would
    // free it twice.
    if (!icaltimezone_set_component(zone, vtimezone.get())) {
        icaltimezone_free(zone, 1);
        return {};
    }
    vtimezone.release();  // the zone's own now
    // The raw pointer stays valid only while a copy of the shared owner lives. The UTC and builtin
    // zones above belong to libical and so carry no owner.
    return {zone, text->name, std::shared_ptr<icaltimezone>(zone, [](icaltimezone* z) { icaltimezone_free(z, 1); })};
}

std::string percentEncoded(std::string_view text) {
    std::string out;
    // Unsigned, because isalnum takes no negative values and %02X would print a sign-extended byte
    // with too many digits. A line feed becomes %0A.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it, while
        // "%41" passes and gives "A".
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
        // Skips the two digits, and the loop steps past the percent sign. Decoded output is not
        // scanned again, so "%2541" gives "%41".
        i += 2;
    }
    return out;
}

}  // namespace zandrel::store
