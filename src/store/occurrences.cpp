// A series' occurrences by libical's recurrence iterator. The stored lines keep a series' times as
// wall clocks of the zone it repeats in (named by its X-ZANDREL-SERIES-ZONE line; without one, the
// local zone): the rule is stepped there, so that "every Monday at 08:00 in Tokyo" stays that for
// a reader in New York, and each occurrence is then told in the local zone.
#include <libical/ical.h>
#include <zandrel/store.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zandrel::store {
namespace {

constexpr std::string_view kZoneLine = "X-ZANDREL-SERIES-ZONE:";

struct FreeComponent {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Lines = std::unique_ptr<icalcomponent, FreeComponent>;

// "YYYY-MM-DD HH:MM:SS" of a real date and time, as a floating time; nullopt for anything else.
std::optional<icaltimetype> wallFrom(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
            6 ||
        used != 19)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > icaltime_days_in_month(month, year) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    icaltimetype t = icaltime_null_time();
    t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
    return t;
}

std::string textOf(const icaltimetype& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The moment a local wall clock names (in a clock change's gap, the one an hour later, as mktime
// reads it), and back.
std::time_t localMoment(const icaltimetype& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900, tm.tm_mon = t.month - 1, tm.tm_mday = t.day;
    tm.tm_hour = t.hour, tm.tm_min = t.minute, tm.tm_sec = t.second, tm.tm_isdst = -1;
    return std::mktime(&tm);
}
icaltimetype localWall(std::time_t moment) {
    std::tm tm{};
    localtime_r(&moment, &tm);
    icaltimetype t = icaltime_null_time();
    t.year = tm.tm_year + 1900, t.month = tm.tm_mon + 1, t.day = tm.tm_mday;
    t.hour = tm.tm_hour, t.minute = tm.tm_min, t.second = tm.tm_sec;
    return t;
}

// The date and time of day alone: no zone, not a date.
icaltimetype fieldsOf(const icaltimetype& t) {
    icaltimetype f = icaltime_null_time();
    f.year = t.year, f.month = t.month, f.day = t.day, f.hour = t.hour, f.minute = t.minute, f.second = t.second;
    return f;
}

// A wall clock of `zone` (the local zone when null) as one of the local zone, and back.
std::string toLocal(const icaltimetype& wall, icaltimezone* zone) {
    if (!zone) return textOf(wall);
    return textOf(localWall(icaltime_as_timet_with_zone(fieldsOf(wall), zone)));
}
icaltimetype fromLocal(const icaltimetype& local, icaltimezone* zone) {
    if (!zone) return local;
    return fieldsOf(icaltime_from_timet_with_zone(localMoment(local), 0, zone));
}

// The stored lines as one component, and the zone their series repeats in.
struct Series {
    Lines lines;
    icaltimezone* zone = nullptr;
};
Series parsed(const std::string& recurrence) {
    Series s;
    if (!recurrence.empty())
        s.lines.reset(icalparser_parse_string(("BEGIN:VEVENT\r\n" + recurrence + "END:VEVENT\r\n").c_str()));
    if (!s.lines) s.lines.reset(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    if (std::size_t at = recurrence.find(kZoneLine);
        at != std::string::npos && (at == 0 || recurrence[at - 1] == '\n')) {
        std::size_t from = at + kZoneLine.size();
        std::string name = recurrence.substr(from, recurrence.find_first_of("\r\n", from) - from);
        s.zone = icaltimezone_get_builtin_timezone(name.c_str());
    }
    return s;
}

template <class Each>
void eachProperty(icalcomponent* c, icalproperty_kind kind, Each each) {
    for (icalproperty* p = icalcomponent_get_first_property(c, kind); p; p = icalcomponent_get_next_property(c, kind))
        each(p);
}

bool repeats(const std::string& recurrence) {
    return recurrence.find("RRULE") != std::string::npos || recurrence.find("RDATE") != std::string::npos;
}

std::string later(const std::string& local, long long seconds) {
    return textOf(localWall(localMoment(*wallFrom(local)) + static_cast<std::time_t>(seconds)));
}

}  // namespace

std::string recurrenceIdOf(const std::string& recurrence) {
    Series s = parsed(recurrence);
    icalproperty* p = icalcomponent_get_first_property(s.lines.get(), ICAL_RECURRENCEID_PROPERTY);
    if (!p) return "";
    icaltimetype id = icalproperty_get_recurrenceid(p);
    return icaltime_is_date(id) ? textOf(id) : toLocal(id, s.zone);
}

std::vector<std::string> occurrenceStarts(const std::string& start, const std::string& recurrence,
                                          const std::string& from, const std::string& to, std::size_t limit) {
    icalerror_set_errors_are_fatal(0);
    std::vector<std::string> found;
    std::optional<icaltimetype> first = wallFrom(start);
    if (!first) return found;
    Series s = parsed(recurrence);
    const icaltimetype begin = fromLocal(*first, s.zone);
    // A date alone (an all-day series) counts from the series' time of day.
    auto atBegin = [&](icaltimetype t) {
        if (icaltime_is_date(t)) t.is_date = 0, t.hour = begin.hour, t.minute = begin.minute, t.second = begin.second;
        t.zone = nullptr;
        return textOf(t);
    };
    std::vector<std::string> walls, excluded;
    bool ruled = false;
    eachProperty(s.lines.get(), ICAL_RRULE_PROPERTY, [&](icalproperty* p) {
        ruled = true;
        icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (!icaltime_is_null_time(rule.until) && icaltime_is_date(rule.until))
            rule.until.is_date = 0, rule.until.hour = 23, rule.until.minute = 59, rule.until.second = 59;
        icalrecur_iterator* it = icalrecur_iterator_new(rule, begin);
        if (!it) return;
        // A rule without an end stops at the range's end, or after `limit` steps.
        for (std::size_t steps = 0; steps < limit; ++steps) {
            icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next)) break;
            next.zone = nullptr;
            if (toLocal(next, s.zone) > to) break;
            walls.push_back(textOf(next));
        }
        icalrecur_iterator_free(it);
    });
    if (!ruled) walls.push_back(textOf(begin));
    eachProperty(s.lines.get(), ICAL_RDATE_PROPERTY, [&](icalproperty* p) {
        icaldatetimeperiodtype value = icalproperty_get_rdate(p);
        walls.push_back(atBegin(icaltime_is_null_time(value.time) ? value.period.start : value.time));
    });
    eachProperty(s.lines.get(), ICAL_EXDATE_PROPERTY,
                 [&](icalproperty* p) { excluded.push_back(atBegin(icalproperty_get_exdate(p))); });
    std::sort(walls.begin(), walls.end());
    walls.erase(std::unique(walls.begin(), walls.end()), walls.end());
    for (const std::string& wall : walls) {
        if (std::find(excluded.begin(), excluded.end(), wall) != excluded.end()) continue;
        std::string local = toLocal(*wallFrom(wall), s.zone);
        if (local < from || local > to) continue;
        if (found.size() >= limit) break;
        found.push_back(std::move(local));
    }
    return found;
}

bool isWholeTime(const std::string& text) { return wallFrom(text).has_value(); }

Occurrences listOccurrences(const std::vector<DatedNotice>& notices, const std::string& from, const std::string& to,
                            std::size_t most) {
    icalerror_set_errors_are_fatal(0);
    // The occurrences each series has changed on their own.
    std::map<std::string, std::set<std::string>> changed;
    for (const DatedNotice& n : notices)
        if (!n.series.empty()) changed[n.series].insert(recurrenceIdOf(n.recurrence));
    Occurrences result;
    for (const DatedNotice& n : notices) {
        if (!isWholeTime(n.start)) continue;
        const std::string end = isWholeTime(n.end) && n.end >= n.start ? n.end : n.start;
        if (!repeats(n.recurrence)) {
            if (n.start <= to && end >= from) result.found.push_back({n.noticeId, n.start, end, false});
            continue;
        }
        const long long length = static_cast<long long>(localMoment(*wallFrom(end)) - localMoment(*wallFrom(n.start)));
        const std::set<std::string>& moved = changed[n.uid];
        // One more than `most` says that there are more.
        std::vector<std::string> starts = occurrenceStarts(n.start, n.recurrence, "", to, most + 1);
        if (starts.size() > most) {
            starts.resize(most);
            result.bounds.push_back({n.noticeId, n.start, starts.back()});
        }
        for (const std::string& at : starts) {
            std::string until = later(at, length);
            if (until < from || moved.count(at)) continue;
            result.found.push_back({n.noticeId, at, until, true});
        }
    }
    std::stable_sort(result.found.begin(), result.found.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    return result;
}

}  // namespace zandrel::store
