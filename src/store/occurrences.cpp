// A series' occurrences by libical's recurrence iterator. The stored lines keep a series' times as
// wall clocks of the zone it repeats in (SeriesZoneText; without one, the local zone): the
// rule is stepped there, so that "every Monday at 08:00 in Tokyo" stays that for a reader in New
// York, and each occurrence is then told in the local zone.
#include <libical/ical.h>
#include <zandrel/store.h>
#include "store/series_zone.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace zandrel::store {
namespace {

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

// A wall clock of zone (the local zone when null) as a moment, and back.
std::time_t momentOf(const icaltimetype& wall, icaltimezone* zone) {
    return zone ? icaltime_as_timet_with_zone(fieldsOf(wall), zone) : localMoment(wall);
}
icaltimetype wallOf(std::time_t moment, icaltimezone* zone) {
    return zone ? fieldsOf(icaltime_from_timet_with_zone(moment, 0, zone)) : localWall(moment);
}

// The local time seconds after a local time, and the seconds between two: "" and 0 when a time
// is not a whole one.
std::string laterBy(const std::string& time, long long seconds) {
    std::optional<icaltimetype> t = wallFrom(time);
    return t ? textOf(localWall(localMoment(*t) + static_cast<std::time_t>(seconds))) : "";
}
long long secondsBetween(const std::string& a, const std::string& b) {
    std::optional<icaltimetype> x = wallFrom(a), y = wallFrom(b);
    return x && y ? static_cast<long long>(localMoment(*y) - localMoment(*x)) : 0;
}

// The stored lines as one component.
Lines parsed(const std::string& recurrence) {
    Lines lines;
    if (!recurrence.empty())
        lines.reset(icalparser_parse_string(("BEGIN:VEVENT\r\n" + recurrence + "END:VEVENT\r\n").c_str()));
    if (!lines) lines.reset(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    return lines;
}

template <class Each>
void eachProperty(icalcomponent* c, icalproperty_kind kind, Each each) {
    for (icalproperty* p = icalcomponent_get_first_property(c, kind); p; p = icalcomponent_get_next_property(c, kind))
        each(p);
}

bool repeats(const std::string& recurrence) {
    return recurrence.find("RRULE") != std::string::npos || recurrence.find("RDATE") != std::string::npos;
}

// A stored time padded to the whole form ("2026-03-14" from its midnight); "" when it is none.
std::string whole(const std::string& stored) {
    static const std::string kRest = "2000-01-01 00:00:00";
    if (stored.size() < 10 || stored.size() > 19) return "";
    std::string text = stored + kRest.substr(stored.size());
    return wallFrom(text) ? text : "";
}

// The end of an occurrence from at of a notice from start to end: as many days on for an all-day
// one (a day is a date, whatever a clock change does to its hours), else as long.
std::string spanEnd(const std::string& at, const std::string& start, const std::string& end) {
    if (start.compare(11, 8, "00:00:00") == 0 && end.compare(11, 8, "23:59:00") == 0) {
        long long days =
            (secondsBetween(start.substr(0, 10) + " 12:00:00", end.substr(0, 10) + " 12:00:00") + 43200) / 86400;
        std::string noon = laterBy(at.substr(0, 10) + " 12:00:00", days * 86400);
        if (!noon.empty()) return noon.substr(0, 10) + " 23:59:00";
    }
    return laterBy(at, secondsBetween(start, end));
}

// 100000 as "100,000".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string recurrenceIdOf(const std::string& recurrence) {
    icalerror_set_errors_are_fatal(0);
    Lines lines = parsed(recurrence);
    icalproperty* p = icalcomponent_get_first_property(lines.get(), ICAL_RECURRENCEID_PROPERTY);
    if (!p) return "";
    icaltimetype id = icalproperty_get_recurrenceid(p);
    const SeriesZone series = seriesZoneOf(recurrence);
    if (!series.zone || icaltime_is_date(id)) return textOf(fieldsOf(id));
    return textOf(localWall(momentOf(id, series.zone)));
}

bool changesLaterToo(const std::string& recurrence) {
    icalerror_set_errors_are_fatal(0);
    Lines lines = parsed(recurrence);
    icalproperty* p = icalcomponent_get_first_property(lines.get(), ICAL_RECURRENCEID_PROPERTY);
    icalparameter* range = p ? icalproperty_get_first_parameter(p, ICAL_RANGE_PARAMETER) : nullptr;
    return range && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
}

std::vector<std::string> occurrenceStarts(const std::string& start, const std::string& recurrence,
                                          const std::string& from, const std::string& to, std::size_t limit) {
    icalerror_set_errors_are_fatal(0);
    std::vector<std::string> found;
    std::optional<icaltimetype> first = wallFrom(start);
    if (!first) return found;
    Lines lines = parsed(recurrence);
    // Stepped on the wall clock of the series' zone (the local one when it has none), each
    // occurrence then told in the local zone. A date alone (an all-day series) is the day from the
    // series' time of day in the texts compared.
    const SeriesZone series = seriesZoneOf(recurrence);
    icaltimezone* zone = series.zone;
    const icaltimetype begin = zone ? wallOf(localMoment(*first), zone) : *first;
    auto wall = [](icaltimetype t) { return textOf(fieldsOf(t)); };
    auto local = [&](const std::string& at) { return zone ? textOf(localWall(momentOf(*wallFrom(at), zone))) : at; };
    auto atBegin = [&](icaltimetype t) {
        if (icaltime_is_date(t)) t.is_date = 0, t.hour = begin.hour, t.minute = begin.minute, t.second = begin.second;
        return wall(t);
    };
    std::vector<std::string> starts;
    bool ruled = false;
    eachProperty(lines.get(), ICAL_RRULE_PROPERTY, [&](icalproperty* p) {
        ruled = true;
        icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (!icaltime_is_null_time(rule.until) && icaltime_is_date(rule.until))
            rule.until.is_date = 0, rule.until.hour = 23, rule.until.minute = 59, rule.until.second = 59;
        icalrecur_iterator* it = icalrecur_iterator_new(rule, begin);
        if (!it) return;
        // A rule without an end stops at the range's end, or after `limit` steps (the caller says
        // when that bound was reached).
        for (std::size_t steps = 0; steps < limit; ++steps) {
            icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next)) break;
            std::string at = wall(next);
            if (local(at) > to) break;
            starts.push_back(std::move(at));
        }
        icalrecur_iterator_free(it);
    });
    if (!ruled) starts.push_back(wall(begin));
    eachProperty(lines.get(), ICAL_RDATE_PROPERTY, [&](icalproperty* p) {
        icaldatetimeperiodtype value = icalproperty_get_rdate(p);
        starts.push_back(atBegin(icaltime_is_null_time(value.time) ? value.period.start : value.time));
    });
    // An EXDATE of a date leaves out every occurrence on that day of the series' zone.
    std::vector<std::string> excluded, excludedDays;
    eachProperty(lines.get(), ICAL_EXDATE_PROPERTY, [&](icalproperty* p) {
        icaltimetype at = icalproperty_get_exdate(p);
        if (icaltime_is_date(at))
            excludedDays.push_back(wall(at).substr(0, 10));
        else
            excluded.push_back(wall(at));
    });
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const std::string& at : starts) {
        if (std::find(excluded.begin(), excluded.end(), at) != excluded.end() ||
            std::find(excludedDays.begin(), excludedDays.end(), at.substr(0, 10)) != excludedDays.end())
            continue;
        std::string here = local(at);
        if (here < from || here > to) continue;
        if (found.size() >= limit) break;
        found.push_back(std::move(here));
    }
    return found;
}

bool isWholeTime(const std::string& text) { return wallFrom(text).has_value(); }

Occurrences listOccurrences(const std::vector<DatedNotice>& notices, const std::string& from, const std::string& to,
                            std::size_t most) {
    icalerror_set_errors_are_fatal(0);
    // The occurrences each series has changed on their own, and the changes that hold for the
    // later occurrences too (RANGE=THISANDFUTURE), by the occurrence they begin with.
    std::map<std::string, std::set<std::string>> changed;
    std::map<std::string, std::map<std::string, const DatedNotice*>> changedOn;
    for (const DatedNotice& n : notices) {
        if (n.series.empty()) continue;
        std::string id = recurrenceIdOf(n.recurrence);
        changed[n.series].insert(id);
        if (changesLaterToo(n.recurrence) && !whole(n.start).empty()) changedOn[n.series][id] = &n;
    }
    Occurrences result;
    for (const DatedNotice& n : notices) {
        const std::string start = whole(n.start);
        if (start.empty()) continue;
        std::string end = whole(n.end);
        if (end.empty() || end < start) end = start;
        if (!repeats(n.recurrence)) {
            if (start <= to && end >= from) result.found.push_back({n.noticeId, start, end, false});
            continue;
        }
        const std::set<std::string>& moved = changed[n.uid];
        const std::map<std::string, const DatedNotice*>& later = changedOn[n.uid];
        // One more than `most` says that there are more.
        std::vector<std::string> starts = occurrenceStarts(start, n.recurrence, "", to, most + 1);
        if (starts.size() > most) {
            starts.resize(most);
            result.bounds.push_back({n.noticeId, start, starts.back()});
        }
        for (const std::string& at : starts) {
            if (moved.count(at)) continue;
            // The latest change of this and the later occurrences before this one moves it as it
            // moved its own, and gives it its length and its notice.
            if (auto change = later.upper_bound(at); change != later.begin()) {
                const auto& [id, by] = *std::prev(change);
                std::string own = whole(by->start), ownEnd = whole(by->end);
                std::string shifted = laterBy(at, secondsBetween(id, own));
                std::string until = spanEnd(shifted, own, ownEnd.empty() || ownEnd < own ? own : ownEnd);
                if (until >= from && shifted <= to) result.found.push_back({by->noticeId, shifted, until, false});
                continue;
            }
            std::string until = spanEnd(at, start, end);
            if (until >= from) result.found.push_back({n.noticeId, at, until, true});
        }
    }
    std::stable_sort(result.found.begin(), result.found.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    return result;
}

std::string boundSentence(const SeriesBound& bound, std::size_t most) {
    const std::string count = grouped(most);
    return "notice " + std::to_string(bound.noticeId) + " repeats more than " + count + " times from " + bound.start +
           " on: the first " + count + " of more are looked at, the last on " + bound.last +
           ", and none after it is listed";
}

}  // namespace zandrel::store
