// occurrences: every meeting in a range of days (list's day words), a series as each of its
// occurrences, for hosts that know single meetings only. A series is expanded by libical's
// recurrence iterator on the wall clock of its own zone, less its EXDATEs and the occurrences
// changed on their own (a notice tied to the series by RECURRENCE-ID), which are listed as
// themselves, and moved by a change of this and the later occurrences. An occurrence is in the
// range when it overlaps it.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "commands/commands.h"
#include "formats/icalendar.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"
#include "time/day_range.h"

namespace zcli {
namespace {

struct OccurrenceOptions {
    DayWords days;
    std::string format;  // "" the rows below, or one of list's --format forms
};

// A stored time padded to the whole form ("2026-03-14" from its midnight); "" when it is none.
std::string whole(const std::u16string& stored) {
    static const std::string kRest = "2000-01-01 00:00:00";
    std::string text = toUtf8(stored);
    if (text.size() < 10 || text.size() > 19) return "";
    text += kRest.substr(text.size());
    return ics::laterBy(text, 0) == text ? text : "";
}

// The end of an occurrence from at of a notice from start to end: as many days on for an
// all-day one (a day is a date, whatever a clock change does to its hours), else as long.
std::string spanEnd(const std::string& at, const std::string& start, const std::string& end) {
    if (start.compare(11, 8, "00:00:00") == 0 && end.compare(11, 8, "23:59:00") == 0) {
        long long days =
            (ics::secondsBetween(start.substr(0, 10) + " 12:00:00", end.substr(0, 10) + " 12:00:00") + 43200) / 86400;
        std::string noon = ics::laterBy(at.substr(0, 10) + " 12:00:00", days * 86400);
        if (!noon.empty()) return noon.substr(0, 10) + " 23:59:00";
    }
    return ics::laterBy(at, ics::secondsBetween(start, end));
}

// The occurrences of one series looked at, from its first on: a bound on the time and memory a
// series without end takes.
constexpr std::size_t kMostOccurrences = 100000;
constexpr const char* kMostInWords = "100,000";

bool repeats(const CalendarColumns& calendar) {
    return calendar.recurrence.find("RRULE") != std::string::npos ||
           calendar.recurrence.find("RDATE") != std::string::npos;
}

// The names of a notice's own contacts of roles 0 to 4, each once, as list shows them.
std::string contactNames(const stNotice& notice) {
    std::string names;
    for (const auto& role : notice.roleContacts)
        for (const stContact& contact : role) {
            std::string name = toUtf8(contact.userName);
            if (names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
        }
    return names;
}

int listOccurrences(const GlobalOptions& options, const OccurrenceOptions& asked) {
    checkRowFormat(asked.format);
    DayRange range = dayRangeOf(asked.days);
    if (range.low.empty() || range.high.empty())
        throw inputError("occurrences takes the days at both ends: --date, --today, --week, or --from and --to");
    const std::string &from = range.low, &to = range.high;
    Session session(options);
    std::vector<NoticeDocument> notices = readStoredNotices(options.userId);
    // The occurrences each series has changed on their own, and the changes that hold for the
    // later occurrences too (RANGE=THISANDFUTURE), by the occurrence they begin with.
    std::map<std::string, std::set<std::string>> changed;
    std::map<std::string, std::map<std::string, const NoticeDocument*>> changedOn;
    for (const NoticeDocument& d : notices) {
        if (d.calendar.series.empty()) continue;
        std::string id = ics::recurrenceIdOf(d.calendar.recurrence);
        changed[d.calendar.series].insert(id);
        if (ics::changesLaterToo(d.calendar.recurrence) && !whole(d.notice.startTime).empty())
            changedOn[d.calendar.series][id] = &d;
    }

    struct Occurrence {
        std::string start, end;
        const NoticeDocument* notice;
    };
    std::vector<Occurrence> found;
    std::vector<std::string> cut;  // a sentence for each series whose occurrences were not all looked at
    for (const NoticeDocument& d : notices) {
        std::string start = whole(d.notice.startTime), end = whole(d.notice.endTime);
        if (start.empty() || d.calendar.properties.find("X-ZANDREL-TASK-LIST") != std::string::npos) continue;
        if (end.empty() || end < start) end = start;
        if (!repeats(d.calendar)) {
            if (start <= to && end >= from) found.push_back({start, end, &d});
            continue;
        }
        const std::set<std::string>& moved = changed[d.uid];
        const std::map<std::string, const NoticeDocument*>& later = changedOn[d.uid];
        std::vector<std::string> starts =
            ics::occurrenceStarts(start, d.calendar.recurrence, "", to, kMostOccurrences + 1);
        if (starts.size() > kMostOccurrences) {
            starts.resize(kMostOccurrences);
            cut.push_back("notice " + std::to_string(d.notice.noticeId) + " repeats more than " + kMostInWords +
                          " times from " + start + " on: the first " + kMostInWords +
                          " of more are looked at, the last on " + starts.back() + ", and none after it is listed");
        }
        for (const std::string& at : starts) {
            if (moved.count(at)) continue;
            // The latest change of this and the later occurrences before this one moves it as
            // it moved its own, and gives it its length and its notice.
            auto change = later.upper_bound(at);
            if (change != later.begin()) {
                const NoticeDocument& by = *std::prev(change)->second;
                std::string own = whole(by.notice.startTime), ownEnd = whole(by.notice.endTime);
                std::string shifted = ics::laterBy(at, ics::secondsBetween(std::prev(change)->first, own));
                std::string until = spanEnd(shifted, own, ownEnd.empty() || ownEnd < own ? own : ownEnd);
                if (until >= from && shifted <= to) found.push_back({shifted, until, &by});
                continue;
            }
            std::string until = spanEnd(at, start, end);
            if (until < from) continue;
            found.push_back({at, until, &d});
        }
    }
    // Never a silent cut: said on standard error, whatever the output's form.
    for (const std::string& sentence : cut) std::cerr << "zandrel: " << readable(sentence) << "\n";
    std::stable_sort(found.begin(), found.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    if (!asked.format.empty()) {
        Json rows = Json::array();
        for (const Occurrence& o : found)
            rows.push_back({{"noticeId", o.notice->notice.noticeId},
                            {"startTime", o.start},
                            {"endTime", o.end},
                            {"text8", toUtf8(o.notice->notice.text8)},
                            {"text16", toUtf8(o.notice->notice.text16)},
                            {"text9", toUtf8(o.notice->notice.text9)},
                            {"contacts", contactNames(o.notice->notice)}});
        printRows(options, rows, asked.format, rows.size());
        return kOk;
    }
    if (options.json) {
        Json rows = Json::array();
        for (const Occurrence& o : found)
            rows.push_back({{"noticeId", o.notice->notice.noticeId},
                            {"uid", o.notice->uid},
                            {"startTime", o.start},
                            {"endTime", o.end},
                            {"text8", toUtf8(o.notice->notice.text8)},
                            {"repeats", repeats(o.notice->calendar)}});
        std::cout << rows.dump() << "\n";
        return kOk;
    }
    for (const Occurrence& o : found)
        std::cout << o.start << "\t" << o.end << "\t" << o.notice->notice.noticeId << "\t"
                  << readable(toUtf8(o.notice->notice.text8)) << "\n";
    // A part of the calendar (--date 2026-03) ends with its last time.
    std::string last = to.back() == '~' ? "the end of " + to.substr(0, to.size() - 1) : to;
    std::cerr << found.size() << " occurrence(s) from " << from << " to " << last << "\n";
    return kOk;
}

}  // namespace

void addOccurrencesCommand(const Program& program) {
    auto asked = std::make_shared<OccurrenceOptions>();
    CLI::App* sub = program.command(program.app, "occurrences",
                                    "every meeting in a range of days, each occurrence of a series on its own",
                                    "zandrel occurrences --from 2026-03-01 --to 2026-03-31   or   zandrel occurrences "
                                    "--week --format '{start} {title}'");
    DayWords& days = asked->days;
    addDayOptions(sub, days.date, days.from, days.to, days.today, days.week);
    sub->add_option("--format", asked->format,
                    "as list's: table, tsv, csv, json, or a template such as '{start} {title}' ({id} {start} {end} "
                    "{title} {place} {topic} {contacts})");
    const GlobalOptions& options = program.options;
    program.on(sub, [&options, asked] { return listOccurrences(options, *asked); });
}

}  // namespace zcli
