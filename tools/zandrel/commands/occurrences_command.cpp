// occurrences: every meeting in a range of days (list's day words), a series as each of its
// occurrences, for hosts that know single meetings only: the store lists them, this formats them.
#include <zandrel/store.h>

#include <iostream>
#include <map>

#include "commands/commands.h"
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
    // A notice that holds a calendar's tasks without a meeting is no meeting.
    std::vector<zandrel::store::DatedNotice> dated;
    std::map<uint32_t, const NoticeDocument*> byId;
    for (const NoticeDocument& d : notices) {
        if (d.calendar.properties.find("X-ZANDREL-TASK-LIST") != std::string::npos) continue;
        dated.push_back({d.notice.noticeId, d.uid, toUtf8(d.notice.startTime), toUtf8(d.notice.endTime),
                         d.calendar.recurrence, d.calendar.series});
        byId[d.notice.noticeId] = &d;
    }
    zandrel::store::Occurrences listed = zandrel::store::listOccurrences(dated, from, to);
    // Never a silent cut: said on standard error, whatever the output's form.
    for (const zandrel::store::SeriesBound& bound : listed.bounds)
        std::cerr << "zandrel: " << readable(zandrel::store::boundSentence(bound)) << "\n";
    struct Occurrence {
        std::string start, end;
        const NoticeDocument* notice;
        bool repeats;
    };
    std::vector<Occurrence> found;
    for (const zandrel::store::Occurrence& o : listed.found)
        found.push_back({o.start, o.end, byId.at(o.noticeId), o.repeats});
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
                            {"repeats", o.repeats}});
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
