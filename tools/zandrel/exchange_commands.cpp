// export / import: every notice with its summary and tasks, one JSON document per line, each
// with its stable identity. Export reads whole rows through the component; import writes the
// whole file in one transaction and matches notices by identity, so a second run changes nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "calendar_commands.h"
#include "commands.h"
#include "errors.h"
#include "identity.h"
#include "stored_notice.h"
#include "table_rows.h"

namespace zcli {
namespace {

// The notices are read in full before the file is opened, because opening truncates it: a failed
// read then leaves an earlier export as it was. An empty name or "-" leaves toFile closed, and a
// closed toFile is what selects standard output below.
int exportAll(const GlobalOptions& options, const std::string& file) {
    Session session(options);
    std::vector<NoticeDocument> notices = readStoredNotices(options.userId);
    std::ofstream toFile;
    if (!file.empty() && file != "-") {
        toFile.open(file, std::ios::binary | std::ios::trunc);
        if (!toFile) throw inputError("cannot write " + file);
    }
    std::ostream& out = toFile.is_open() ? toFile : std::cout;
    for (const NoticeDocument& notice : notices) out << toJson(notice).dump() << "\n";
    // Buffered output may fail only when it reaches the device, for example on a full disk, so the
    // flush has to come before the stream's state is tested.
    out.flush();
    if (!out) throw refused("writing the export failed");
    // The count goes to standard error and only for a real file, so standard output carries
    // nothing but the JSON lines.
    if (toFile.is_open()) std::cerr << "exported " << notices.size() << " notice(s) to " << file << "\n";
    return kOk;
}

// Draws a one-line progress bar on standard error. Nothing is printed unless standard error is a
// terminal, so a redirected log gets no carriage returns. The clock starts when the object is
// built, so it belongs right before the work it measures.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO)) {}

    // done counts finished items and must not exceed the total: the subtraction below is unsigned
    // and would wrap, and the bar's empty part would get a negative length.
    void step(std::size_t done) {
        if (!shown_) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Both divisions are guarded, since the first step can come before the clock has moved;
        // rate and time left are then shown as 0.
        double rate = seconds > 0 ? done / seconds : 0;
        double left = rate > 0 ? (total_ - done) / rate : 0;
        constexpr int kBar = 30;
        // Multiplying before dividing keeps the integer result useful: 50 of 120 gives 30 * 50 /
        // 120 = 12, so 12 marks and 18 dots.
        int filled = total_ ? static_cast<int>(kBar * done / total_) : kBar;
        // The carriage return redraws the same line on each step; the newline follows once done
        // reaches the total.
        std::fprintf(stderr, "\r[%s%s] %zu/%zu  %.1f/s  %ds left ", std::string(filled, '#').c_str(),
                     std::string(kBar - filled, '.').c_str(), done, total_, rate, static_cast<int>(left + 0.5));
        if (done == total_) std::fputc('\n', stderr);
    }

private:
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A parsed notice with its 1-based line in the input. Blank lines are counted too, so the number
// matches what an editor shows.
struct ImportLine {
    std::size_t number;
    NoticeDocument document;
};

// Every line checked before anything is written, so a bad line leaves the database alone.
std::vector<ImportLine> readImport(const std::string& file, bool force) {
    std::string text = readInput(file);
    std::string source = file == "-" ? "standard input" : file;
    std::vector<ImportLine> lines;
    std::map<std::string, std::size_t> uids;
    std::size_t number = 1;
    // The counter advances in the loop header so that skipped blank lines count as well. A newline
    // at the very end starts no further line, because start then equals the size.
    for (std::size_t start = 0; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The carriage return is in the set so that an empty line of a CRLF file counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            lines.push_back({number, noticeFromText(line, source, number, force)});
        } catch (const Failure& failure) {
            std::string what = failure.what();
            // A message that already names a line is kept as it is; others get the source and line
            // put in front, so the place is not given twice.
            if (what.find(" line ") == std::string::npos)
                what = source + " line " + std::to_string(number) + ": " + what;
            throw inputError(what);
        }
        const std::string& uid = lines.back().document.uid;
        // Notices without a uid cannot be compared with each other, so several of them may stand
        // in one file.
        if (uid.empty()) continue;
        // emplace keeps the first line's number when the uid is already there, which lets the
        // message name both lines.
        if (auto [earlier, fresh] = uids.emplace(uid, number); !fresh)
            throw inputError(source + " line " + std::to_string(number) + ": the uid \"" + uid +
                             "\" is also the uid of line " + std::to_string(earlier->second));
    }
    return lines;
}

// The input is parsed before the session opens, so a malformed file fails without touching the
// database. After that all writes share one WriteScope, and a failure leaves the loop before
// commit is reached.
int importAll(const GlobalOptions& options, const std::string& file, bool force) {
    std::vector<ImportLine> lines = readImport(file, force);
    Session session(options);
    Progress progress(lines.size());
    std::size_t added = 0, updated = 0, unchanged = 0, summaries = 0, tasks = 0;
    WriteScope scope(options.userId);
    UidIndex index(options.userId);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        NoticeDocument& document = lines[i].document;
        summaries += document.notice.vSummary.size();
        tasks += document.notice.vTask.size();
        try {
            // A document without a uid matches nothing stored and is added on each run; a uid is
            // what makes a repeated import recognise its notice.
            std::optional<uint32_t> id = document.uid.empty() ? std::nullopt : index.find(document.uid);
            if (!id) {
                index.add(document.uid, addNoticeDocument(options.userId, document));
                ++added;
            } else if (std::vector<NoticeDocument> stored = readStoredNotices(options.userId, *id);
                       !stored.empty() && comparable(stored.front()) == comparable(document)) {
                // Equality is judged on the comparable() forms of both documents, and an equal
                // notice causes no write.
                ++unchanged;
            } else {
                rewriteNotice(options.userId, *id, document);
                ++updated;
            }
        } catch (const Failure& failure) {
            // The original failure code is kept so that the exit status still tells the kind of
            // error; only the text gains the input line.
            throw Failure(failure.code(), "the notice of line " + std::to_string(lines[i].number) + ": " +
                                              failure.what() + "; nothing was imported");
        }
        progress.step(i + 1);
    }
    scope.commit();
    // Reported after the commit, so the counts describe stored data. The JSON form goes to
    // standard output, the sentence for people to standard error.
    if (options.json)
        std::cout << Json{{"notices", lines.size()}, {"added", added},         {"updated", updated},
                          {"unchanged", unchanged},  {"summaries", summaries}, {"tasks", tasks}}
                         .dump()
                  << "\n";
    else
        std::cerr << "imported " << lines.size() << " notice(s) with " << summaries << " summary(ies) and " << tasks
                  << " task(s): " << added << " added, " << updated << " updated, " << unchanged << " unchanged\n";
    return kOk;
}

}  // namespace

// The option values live in shared pointers because parsing fills them, and the handlers read
// them, after this function has returned. Both commands write their FILE into the same string.
void addExchangeCommands(const Program& program) {
    auto file = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    CLI::App* exportCommand =
        program.command(program.app, "export",
                        "Write every notice whole, with its uid, summary and tasks, as JSON lines (default: stdout)",
                        "zandrel --user 7 export meetings.jsonl");
    exportCommand->add_option("FILE", *file, "where to write; - or nothing: standard output");
    CLI::App* importCommand = program.command(
        program.app, "import",
        "Add every notice of a JSON-lines file, as export writes it, all or nothing in one transaction; "
        "a notice whose uid is already stored is updated in place, or left alone when equal, so importing "
        "a file twice changes nothing",
        "zandrel --user 8 import meetings.jsonl");
    importCommand->add_option("FILE", *file, "JSON lines; - reads standard input")->required();
    importCommand->add_flag("--force", *force, "write notices whose endTime is before their startTime");
    auto exportFormat = addCalendarFormat(exportCommand, "jsonl", "zandrel --user 7 export meetings.ics");
    auto importFormat = addCalendarFormat(importCommand, "jsonl", "zandrel --user 7 import invitation.ics", true);
    const Program& p = program;
    // The format is chosen inside the handler, since the file name is known only after parsing.
    // Capturing p copies the Program, so the handler does not depend on the caller's object.
    p.on(exportCommand, [p, file, exportFormat] {
        return exportFormat->chosen(*file) ? exportCalendar(p.options, *file) : exportAll(p.options, *file);
    });
    p.on(importCommand, [p, file, force, importFormat] {
        // keepGoing reaches only the calendar import and force only the JSON one.
        return importFormat->chosen(*file) ? importCalendar(p.options, *file, importFormat->keepGoing)
                                           : importAll(p.options, *file, *force);
    });
}

}  // namespace zcli
