// export / import: every notice with its summary and tasks, one JSON document per line, each
// with its stable identity. Export reads whole rows through the component; import writes the
// whole file in one transaction and matches notices by identity, so a second run changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <zandrel/store.h>
#include "commands/calendar_commands.h"
#include "commands/commands.h"
#include "formats/identity.h"
#include "formats/parse_ahead.h"
#include "host/errors.h"
#include "host/output_file.h"
#include "host/stored_notice.h"

namespace zcli {
namespace {

int exportAll(const GlobalOptions& options, const std::string& file) {
    Session session(options);
    bool toFile = !file.empty() && file != "-";
    std::optional<ReplacingFile> out;
    if (toFile) out.emplace(file);
    std::size_t count = 0;
    std::string line;
    try {
        // One snapshot, each notice written as it is read: the memory of one notice, whatever
        // the data bank holds.
        forEachStoredNotice(options.userId, [&](NoticeDocument& notice) {
            line.clear();
            appendJsonLine(notice, line);
            if (out)
                out->write(line);
            else if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
                throw refused("writing the export to standard output failed");
            ++count;
        });
        if (out) out->commit();
    } catch (const Failure& failure) {
        throw Failure(failure.code(), std::string(failure.what()) +
                                          (toFile ? "; nothing was exported and " + file + " was left as it was"
                                                  : "; the export is incomplete"));
    }
    if (!toFile && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        throw refused("writing the export to standard output failed");
    if (toFile) std::cerr << "exported " << count << " notice(s) to " << file << "\n";
    return kOk;
}

class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO)) {}

    void step(std::size_t done) {
        if (!shown_) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        double rate = seconds > 0 ? done / seconds : 0;
        double left = rate > 0 ? (total_ - done) / rate : 0;
        constexpr int kBar = 30;
        int filled = total_ ? static_cast<int>(kBar * done / total_) : kBar;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu  %.1f/s  %ds left ", std::string(filled, '#').c_str(),
                     std::string(kBar - filled, '.').c_str(), done, total_, rate, static_cast<int>(left + 0.5));
        if (done == total_) std::fputc('\n', stderr);
    }

private:
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The lines of an import file, one at a time. Standard input, or a pipe, is kept in an unnamed
// temporary file as it is read, so that the second pass reads it again.
class ImportFile {
public:
    explicit ImportFile(const std::string& file) : source_(file == "-" ? "standard input" : file) {
        bool again = false;  // a file that can be read from its start again
        if (file == "-") {
            in_ = stdin;
        } else {
            struct stat status {};
            if (::stat(file.c_str(), &status) != 0) {
                if (errno == ENOENT) throw inputError("there is no file " + file + " to import");
                throw inputError("cannot read " + file + ": " + std::strerror(errno));
            }
            if (S_ISDIR(status.st_mode))
                throw inputError(file + " is a directory; import reads a file of JSON lines, as export writes them");
            in_ = std::fopen(file.c_str(), "rb");
            if (!in_) throw inputError("cannot read " + file + ": " + std::strerror(errno));
            own_ = true;
            again = S_ISREG(status.st_mode);
            if (again && ::fstat(::fileno(in_), &opened_) != 0)
                throw inputError("cannot read " + file + ": " + std::strerror(errno));
            if (again) path_ = file;
        }
        if (!again && !(spool_ = std::tmpfile()))
            throw refused("no temporary file to keep " + source_ + " in: " + std::strerror(errno));
    }
    ~ImportFile() {
        if (own_) std::fclose(in_);
        if (spool_) std::fclose(spool_);
        std::free(buffer_);
    }
    ImportFile(const ImportFile&) = delete;
    ImportFile& operator=(const ImportFile&) = delete;

    const std::string& source() const { return source_; }

    // The next line into line (without its end), false at the end. A read error is refused.
    bool next(std::string& line) {
        errno = 0;
        ssize_t n = ::getline(&buffer_, &room_, in_);
        // A read that failed part way gives what it read before: never a line to parse.
        if (std::ferror(in_))
            throw inputError("reading " + source_ + " failed after line " + std::to_string(lines_) + ": " +
                             std::strerror(errno ? errno : EIO) + "; nothing was imported");
        if (n < 0) return false;
        ++lines_;
        line.assign(buffer_, static_cast<std::size_t>(n));
        mixBytes(line);
        if (spool_ && std::fwrite(line.data(), 1, line.size(), spool_) != line.size())
            throw refused("keeping " + source_ + " in a temporary file failed: " + std::strerror(errno));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // A byte order mark, as some editors write at the start of a file, is no part of it.
        if (first_ && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first_ = false;
        return true;
    }

    // Back to the first line, for the second pass.
    void rewind() {
        if (spool_) {
            if (std::fflush(spool_) != 0) throw refused("keeping " + source_ + " in a temporary file failed");
            if (own_) std::fclose(in_);
            in_ = spool_;
            spool_ = nullptr;
            own_ = true;
        }
        std::rewind(in_);
        first_ = true;
        lines_ = 0;
        firstPass_ = std::exchange(hash_, kHashStart);
    }

    // After the second pass: it read what the first did, from the same file, untouched since it
    // was opened (its size, time and identity, and a hash of every byte read). Import writes one
    // content, or nothing.
    void checkUnchanged(bool wholeSecondPass = true) const {
        if (path_.empty()) return;  // read once and kept: the same bytes both times
        struct stat now {
        }, named{};
        bool same = (!wholeSecondPass || hash_ == firstPass_) && ::fstat(::fileno(in_), &now) == 0 && unchanged(now) &&
                    ::stat(path_.c_str(), &named) == 0 && unchanged(named);
        if (!same)
            throw refused(source_ +
                          " changed while it was imported (its size, time or content is not what it was "
                          "when import read it first); nothing was imported");
    }

private:
    static constexpr uint64_t kHashStart = 14695981039346656037ULL;
    // A rewrite of the same size between the passes is told apart by its bytes: eight at a time
    // (each pass cuts the file at the same line ends), multiplied and folded as FNV-1a does one.
    void mixBytes(const std::string& bytes) {
        const std::size_t n = bytes.size(), whole = n - n % 8;
        for (std::size_t i = 0; i < whole; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            hash_ = (hash_ ^ word) * 1099511628211ULL;
            hash_ ^= hash_ >> 32;
        }
        for (std::size_t i = whole; i < n; ++i)
            hash_ = (hash_ ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
    }
    bool unchanged(const struct stat& s) const {
        return s.st_dev == opened_.st_dev && s.st_ino == opened_.st_ino && s.st_size == opened_.st_size &&
               s.st_mtim.tv_sec == opened_.st_mtim.tv_sec && s.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec &&
               s.st_ctim.tv_sec == opened_.st_ctim.tv_sec && s.st_ctim.tv_nsec == opened_.st_ctim.tv_nsec;
    }

    std::string source_;
    std::string path_;  // a regular file read twice; empty otherwise
    struct stat opened_ {};
    uint64_t hash_ = kHashStart, firstPass_ = kHashStart;
    std::size_t lines_ = 0;
    std::FILE* in_ = nullptr;
    std::FILE* spool_ = nullptr;
    bool own_ = false;
    char* buffer_ = nullptr;
    std::size_t room_ = 0;
    bool first_ = true;
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

NoticeDocument readLine(const std::string& line, const std::string& source, std::size_t number, bool force) {
    try {
        NoticeDocument document = noticeFromText(line, source, number, force);
        checkTaskIds(document.notice);
        return document;
    } catch (const Failure& failure) {
        std::string what = failure.what();
        if (what.find(" line ") == std::string::npos) what = source + " line " + std::to_string(number) + ": " + what;
        throw inputError(what);
    }
}

// The lines of the file parsed ahead on other threads, handed back in their order: the notice of
// each, or what its line or the reading of the file threw, met where the file has it.
class ParsedLines {
public:
    ParsedLines(ImportFile& input, bool force)
        : input_(input), ahead_([source = input.source(), force](const std::string& line, std::size_t number) {
              return std::pair(readLine(line, source, number, force), number);
          }) {}

    // The next notice with the number of its line, false at the end.
    bool next(NoticeDocument& document, std::size_t& number) {
        while (!ended_ && !ahead_.full()) {
            try {
                if (!input_.next(line_)) {
                    ended_ = true;
                    break;
                }
            } catch (...) {
                ended_ = true;
                unread_ = std::current_exception();  // after the lines read before it
                break;
            }
            ++read_;
            if (!blank(line_)) ahead_.handIn(line_, read_);
        }
        if (ahead_.empty()) {
            if (unread_) {
                readFailed_ = true;
                std::rethrow_exception(unread_);
            }
            return false;
        }
        std::tie(document, number) = ahead_.take();
        return true;
    }
    // A notice written, taken apart on the parsing threads.
    void dispose(NoticeDocument&& document) { ahead_.dispose({std::move(document), 0}); }
    // Whether what next threw came from reading the file, not from a line.
    bool readFailed() const { return readFailed_; }

private:
    ImportFile& input_;
    ParseAhead<std::pair<NoticeDocument, std::size_t>> ahead_;
    std::string line_;
    std::size_t read_ = 0;
    bool ended_ = false, readFailed_ = false;
    std::exception_ptr unread_;
};

// The first pass: every line checked before anything is written, so that a bad line leaves
// the database alone. Only the identities are kept, to find one given twice. Returns how many
// notices the file holds.
std::size_t checkImport(ImportFile& input, bool force) {
    std::unordered_map<std::string, std::size_t> uids;
    std::size_t notices = 0, number = 0;
    NoticeDocument document;
    ParsedLines lines(input, force);
    while (lines.next(document, number)) {
        ++notices;
        std::string uid = std::move(document.uid);
        lines.dispose(std::move(document));
        if (uid.empty()) continue;
        if (auto [earlier, fresh] = uids.emplace(std::move(uid), number); !fresh)
            throw inputError(input.source() + " line " + std::to_string(number) + ": the uid \"" + earlier->first +
                             "\" is also the uid of line " + std::to_string(earlier->second));
    }
    return notices;
}

int importAll(const GlobalOptions& options, const std::string& file, bool force, bool prune) {
    auto started = std::chrono::steady_clock::now();
    ImportFile input(file);
    const std::size_t total = checkImport(input, force);
    input.rewind();

    Session session(options);
    Progress progress(total);
    std::size_t added = 0, updated = 0, unchanged = 0, summaries = 0, tasks = 0, done = 0;
    TaskTally taskTally;
    // The engine's bulk form for the file's notices: all or nothing as any write, quicker for many.
    store::WriteScope scope(options.userId, total);
    UidIndex index(options.userId);
    ParsedLines lines(input, force);
    for (;;) {
        NoticeDocument document;
        std::size_t number = 0;
        try {
            if (!lines.next(document, number)) break;
        } catch (const Failure&) {
            // A line that passed the first pass: the file changed.
            if (!lines.readFailed()) input.checkUnchanged(false);
            throw;
        }
        summaries += document.notice.vSummary.size();
        tasks += document.notice.vTask.size();
        try {
            std::optional<uint32_t> id = document.uid.empty() ? std::nullopt : index.find(document.uid);
            std::vector<NoticeDocument> stored;
            if (id) stored = readStoredNotices(options.userId, *id);
            if (!id || stored.empty()) {
                taskTally.added += document.notice.vTask.size();
                index.add(document.uid, addNoticeDocument(options.userId, document));
                ++added;
            } else if (comparable(stored.front()) == comparable(document)) {
                taskTally.unchanged += document.notice.vTask.size();
                ++unchanged;
            } else {
                taskTally += rewriteNotice(options.userId, *id, document, stored.front(), {.prune = prune});
                ++updated;
            }
        } catch (const Failure& failure) {
            throw Failure(failure.code(), "the notice of line " + std::to_string(number) + ": " + failure.what() +
                                              "; nothing was imported");
        }
        lines.dispose(std::move(document));
        progress.step(++done);
    }
    if (done != total) throw refused(input.source() + " changed while it was imported; nothing was imported");
    input.checkUnchanged();
    scope.commit();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rate = seconds > 0 ? total / seconds : 0;
    if (options.json) {
        std::cout << Json{{"notices", total},
                          {"added", added},
                          {"updated", updated},
                          {"unchanged", unchanged},
                          {"summaries", summaries},
                          {"tasks", tasks},
                          {"tasksAdded", taskTally.added},
                          {"tasksUpdated", taskTally.updated},
                          {"tasksUnchanged", taskTally.unchanged},
                          {"tasksKept", taskTally.kept},
                          {"tasksRemoved", taskTally.removed},
                          {"seconds", seconds},
                          {"noticesPerSecond", rate}}
                         .dump()
                  << "\n";
    } else {
        char timing[64];
        std::snprintf(timing, sizeof timing, "%.1f s, %.0f notices/s", seconds, rate);
        std::cerr << "imported " << total << " notice(s) with " << summaries << " summary(ies) and " << tasks
                  << " task(s): " << added << " added, " << updated << " updated, " << unchanged
                  << " unchanged; their tasks: " << taskTally.added << " added, " << taskTally.updated << " updated, "
                  << taskTally.unchanged << " unchanged, " << taskTally.kept << " kept, " << taskTally.removed
                  << " removed; " << timing << "\n";
    }
    return kOk;
}

}  // namespace

void addExchangeCommands(const Program& program) {
    auto file = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    auto prune = std::make_shared<bool>(false);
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
    importCommand->add_flag("--prune", *prune,
                            "remove the stored tasks of an updated notice that its document does not name "
                            "(by default they are kept)");
    auto exportFormat = addCalendarFormat(exportCommand, "jsonl", "zandrel --user 7 export meetings.ics");
    auto importFormat = addCalendarFormat(importCommand, "jsonl", "zandrel --user 7 import invitation.ics", true);
    const Program& p = program;
    p.on(exportCommand, [p, file, exportFormat] {
        return exportFormat->chosen(*file) ? exportCalendar(p.options, *file) : exportAll(p.options, *file);
    });
    p.on(importCommand, [p, file, force, prune, importFormat] {
        return importFormat->chosen(*file) ? importCalendar(p.options, *file, importFormat->keepGoing)
                                           : importAll(p.options, *file, *force, *prune);
    });
}

}  // namespace zcli
