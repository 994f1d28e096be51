// The zone a series repeats in, read from and written to its stored lines.
#include <strings.h>
#include <zandrel/series_zone.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace zandrel::store {
namespace {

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
        const char* text = value && icalvalue_isa(value) == ICAL_X_VALUE ? icalvalue_get_x(value)
                                                                         : icalproperty_get_value_as_string(p);
        return text ? text : "";
    }
    return std::nullopt;
}

}  // namespace

SeriesZone zoneOfVtimezone(icalcomponent* vtimezone, const std::string& name) {
    icaltimezone* zone = icaltimezone_new();
    if (!icaltimezone_set_component(zone, icalcomponent_new_clone(vtimezone))) {
        icaltimezone_free(zone, 1);
        return {};
    }
    std::shared_ptr<icaltimezone> owned(zone, ZoneFree{});
    return {zone, name, owned};
}

SeriesZone seriesZoneOf(const std::string& recurrence) {
    icalerror_set_errors_are_fatal(0);
    Component lines(icalparser_parse_string(("BEGIN:VEVENT\r\n" + recurrence + "END:VEVENT\r\n").c_str()));
    if (!lines) return {};
    std::optional<std::string> name = xValue(lines.get(), kZoneProperty);
    if (!name) return {};
    if (*name == kUtcName) return {icaltimezone_get_utc_timezone(), kUtcName};
    if (std::optional<std::string> rules = xValue(lines.get(), kRulesProperty)) {
        std::optional<std::string> text = percentDecoded(*rules);
        Component vtimezone(text ? icalparser_parse_string(text->c_str()) : nullptr);
        if (vtimezone && icalcomponent_isa(vtimezone.get()) == ICAL_VTIMEZONE_COMPONENT)
            return zoneOfVtimezone(vtimezone.get(), *name);
        return {};
    }
    icaltimezone* zone = icaltimezone_get_builtin_timezone(name->c_str());
    return zone ? SeriesZone{zone, *name} : SeriesZone{};
}

std::string seriesZoneLines(const SeriesZone& zone) {
    std::string lines = std::string(kZoneProperty) + ":" + zone.name + "\r\n";
    if (!zone.owned) return lines;
    char* text = icalcomponent_as_ical_string_r(icaltimezone_get_component(zone.zone));
    lines += std::string(kRulesProperty) + ":" + percentEncoded(text ? text : "") + "\r\n";
    std::free(text);
    return lines;
}

std::string percentEncoded(std::string_view text) {
    std::string out;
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
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace zandrel::store
