// export / import: every notice with its summary and tasks, one JSON document per line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "errors.h"

namespace zcli {
namespace {

int exportAll(const GlobalOptions& options, const std::string& file) {
    Session session(options);
    std::ofstream toFile;
    if (!file.empty() && file != "-") {
        toFile.open(file, std::ios::binary | std::ios::trunc);
        if (!toFile) throw inputError("cannot write " + file);
    }
    std::ostream& out = toFile.is_open() ? toFile : std::cout;
    ConstructSelectCondition(u"", u"");
    std::vector<uint32_t> ids;
    LogTail tail;
    GetAllID(&ids, 0);
    if (ids.empty() && !tail.lastLine().empty()) libraryFailed(tail, "the notices could not be listed");
    for (uint32_t id : ids) out << toJson(*loadNotice(id)).dump() << "\n";
    out.flush();
    if (!out) throw refused("writing the export failed");
    if (toFile.is_open()) std::cerr << "exported " << ids.size() << " notice(s) to " << file << "\n";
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

int importAll(const GlobalOptions& options, const std::string& file) {
    // Every line is checked before anything is written, so a bad line leaves the database alone.
    std::istringstream lines(readInput(file));
    std::string source = file == "-" ? "standard input" : file;
    std::vector<stNotice> notices;
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            fromJson(parseDocument(line, source, number), notices.emplace_back());
        } catch (const Failure& failure) {
            std::string what = failure.what();
            if (what.find(" at line ") == std::string::npos)
                what = source + " line " + std::to_string(number) + ": " + what;
            throw inputError(what);
        }
    }
    Session session(options);
    Progress progress(notices.size());
    std::size_t summaries = 0, tasks = 0;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        try {
            addWholeNotice(notices[i]);
        } catch (const Failure& failure) {
            throw Failure(failure.code(), "after " + std::to_string(i) + " notice(s), " + failure.what());
        }
        summaries += notices[i].vSummary.size();
        tasks += notices[i].vTask.size();
        progress.step(i + 1);
    }
    if (options.json)
        std::cout << Json{{"notices", notices.size()}, {"summaries", summaries}, {"tasks", tasks}}.dump() << "\n";
    else
        std::cerr << "imported " << notices.size() << " notice(s) with " << summaries << " summary(ies) and " << tasks
                  << " task(s)\n";
    return kOk;
}

}  // namespace

void addExchangeCommands(const Program& program) {
    auto file = std::make_shared<std::string>();
    CLI::App* exportCommand = program.command(
        program.app, "export", "Write every notice with its summary and tasks as JSON lines (default: stdout)",
        "zandrel --user 7 export meetings.jsonl");
    exportCommand->add_option("FILE", *file, "where to write; - or nothing: standard output");
    CLI::App* importCommand =
        program.command(program.app, "import", "Add every notice of a JSON-lines file, as export writes it",
                        "zandrel --user 8 import meetings.jsonl");
    importCommand->add_option("FILE", *file, "JSON lines; - reads standard input")->required();
    const Program& p = program;
    p.on(exportCommand, [p, file] { return exportAll(p.options, *file); });
    p.on(importCommand, [p, file] { return importAll(p.options, *file); });
}

}  // namespace zcli
