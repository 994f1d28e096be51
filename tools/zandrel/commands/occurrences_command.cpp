// occurrences: every meeting in a range of days, a series as each of its occurrences, for hosts
// that know single meetings only: the store's listing (store.h) of the notices read whole.
#include <iostream>
#include <map>

#include "commands/commands.h"
#include "formats/icalendar.h"
#include "host/errors.h"
#include "host/stored_notice.h"
#include "host/text.h"

namespace zcli {
namespace {

struct Range {
    std::string from, to;  // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"
};

// "YYYY-MM-DD" from its first second, or to its last; a whole time as it is.
std::string boundary(const std::string& text, bool end, const char* option) {
    std::string whole = text.size() == 10 ? text + (end ? " 23:59:59" : " 00:00:00") : text;
    if (ics::laterBy(whole, 0) != whole)
        throw inputError(std::string(option) + " must be a date YYYY-MM-DD or a time YYYY-MM-DD HH:MM:SS, not \"" +
                         text + "\"");
    return whole;
}

// A stored time padded to the whole form ("2026-03-14" from its midnight); "" when it is none.
std::string whole(const std::u16string& stored) {
    static const std::string kRest = "2000-01-01 00:00:00";
    std::string text = toUtf8(stored);
    if (text.size() < 10 || text.size() > 19) return "";
    text += kRest.substr(text.size());
    return ics::laterBy(text, 0) == text ? text : "";
}

// The occurrences of one series looked at, from its first on: a bound on the time and memory a
// series without end takes.
constexpr std::size_t kMostOccurrences = 100000;
constexpr const char* kMostInWords = "100,000";

int listOccurrences(const GlobalOptions& options, const Range& range) {
    std::string from = boundary(range.from, false, "--from"), to = boundary(range.to, true, "--to");
    if (to < from) throw inputError("--to (" + range.to + ") is before --from (" + range.from + ")");
    Session session(options);
    std::vector<NoticeDocument> notices = readStoredNotices(options.userId);
    std::map<uint32_t, const NoticeDocument*> byId;
    std::vector<store::DatedNotice> dated;
    for (const NoticeDocument& d : notices) {
        byId[d.notice.noticeId] = &d;
        // A calendar's task list has no times of its own.
        if (d.calendar.properties.find("X-ZANDREL-TASK-LIST") != std::string::npos) continue;
        dated.push_back({d.notice.noticeId, d.uid, whole(d.notice.startTime), whole(d.notice.endTime),
                         d.calendar.recurrence, d.calendar.series});
    }
    store::Occurrences found = store::listOccurrences(dated, from, to, kMostOccurrences);
    // Never a silent cut: said on standard error, whatever the output's form.
    for (const store::SeriesBound& bound : found.bounds)
        std::cerr << "zandrel: notice " << bound.noticeId << " repeats more than " << kMostInWords << " times from "
                  << bound.start << " on: the first " << kMostInWords << " of more are looked at, the last on "
                  << bound.last << ", and none after it is listed\n";
    if (options.json) {
        Json rows = Json::array();
        for (const store::Occurrence& o : found.found)
            rows.push_back({{"noticeId", o.noticeId},
                            {"uid", byId[o.noticeId]->uid},
                            {"startTime", o.start},
                            {"endTime", o.end},
                            {"text8", toUtf8(byId[o.noticeId]->notice.text8)},
                            {"repeats", o.repeats}});
        std::cout << rows.dump() << "\n";
        return kOk;
    }
    for (const store::Occurrence& o : found.found)
        std::cout << o.start << "\t" << o.end << "\t" << o.noticeId << "\t" << toUtf8(byId[o.noticeId]->notice.text8)
                  << "\n";
    std::cerr << found.found.size() << " occurrence(s) from " << from << " to " << to << "\n";
    return kOk;
}

}  // namespace

void addOccurrencesCommand(const Program& program) {
    auto range = std::make_shared<Range>();
    CLI::App* sub = program.command(program.app, "occurrences",
                                    "every meeting from one day to another, each occurrence of a series on its own",
                                    "zandrel occurrences --from 2026-03-01 --to 2026-03-31");
    sub->add_option("--from", range->from, "the first day, YYYY-MM-DD (or a time YYYY-MM-DD HH:MM:SS)")->required();
    sub->add_option("--to", range->to, "the last day, YYYY-MM-DD (or a time)")->required();
    const GlobalOptions& options = program.options;
    program.on(sub, [&options, range] { return listOccurrences(options, *range); });
}

}  // namespace zcli
