// list: the ids GetAllID selects, one row each with its values read whole from the component,
// narrowed by a range of start times and a search, as a table fitted to the terminal or in a
// form for other programs.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include <zandrel/store.h>
#include "commands/commands.h"
#include "host/errors.h"
#include "host/text.h"
#include "time/dates.h"
#include "time/day_range.h"

namespace zcli {
namespace {

// A notice's row as list shows it: its texts whole and the names of its own contacts of roles 0
// to 4, by role and then row id, each name once.
Json shownRow(const store::ListedNotice& notice) {
    std::string contacts;
    for (const std::u16string& wide : notice.contacts) {
        std::string name = toUtf8(wide);
        if (contacts.find(name) != std::string::npos) continue;
        contacts += (contacts.empty() ? "" : ", ") + name;
    }
    return {{"noticeId", notice.noticeId},       {"startTime", toUtf8(notice.startTime)},
            {"endTime", toUtf8(notice.endTime)}, {"text8", toUtf8(notice.title)},
            {"text16", toUtf8(notice.place)},    {"text9", toUtf8(notice.topic)},
            {"value5", notice.value5},           {"contacts", contacts}};
}

// The ids GetAllID selects with one condition (the library takes a start-time prefix or a
// search text, the prefix winning when both are given).
std::vector<uint32_t> selectIds(int category, const std::string& date, const std::string& search) {
    ConstructSelectCondition(toUtf16(date), toUtf16(search));
    std::vector<uint32_t> ids;
    LogTail tail;
    GetAllID(&ids, category);
    // GetAllID keeps the ids read before an engine error and logs it: a shorter list is no list.
    if (!tail.lastLine().empty()) libraryFailed(tail, "the notices could not be listed");
    return ids;
}

// The columns of a row: the word people read and write ({title}), the document's field.
struct Field {
    const char* word;
    const char* key;
};
constexpr Field kFields[] = {{"id", "noticeId"},  {"start", "startTime"}, {"end", "endTime"},      {"title", "text8"},
                             {"place", "text16"}, {"topic", "text9"},     {"contacts", "contacts"}};

std::string cell(const Json& row, const char* key) {
    const Json& value = row[key];
    return value.is_string() ? readable(value.get<std::string>()) : value.dump();
}

const Field* fieldNamed(const std::string& name) {
    for (const Field& field : kFields)
        if (name == field.word || name == field.key) return &field;
    return nullptr;
}

// What the user's own text search finds: the library's selection (ASCII case ignored, on the
// whole stored texts) and, beside it, the texts read for display compared with case ignored in
// every script.
bool found(const store::ListedNotice& notice, const std::set<uint32_t>& selected, const std::string& search) {
    if (selected.count(notice.noticeId)) return true;
    for (const std::u16string* text : {&notice.title, &notice.place, &notice.topic})
        if (containsFolded(toUtf8(*text), search)) return true;
    return false;
}

// The rows to show, and how many notices the options chose in all.
struct Listed {
    Json rows = Json::array();
    std::size_t total = 0;
};

Listed listedRows(const ListOptions& list) {
    // The days by overlap: a meeting is on every day it lasts into, not only on its first.
    DayRange range = dayRangeOf({list.date, list.from, list.to, list.today, list.week});
    uint32_t user = 0;
    GetUserID(&user);
    store::ReadScope snapshot(user);
    std::vector<uint32_t> ids = selectIds(list.category, "", "");
    std::set<uint32_t> selected;
    if (!list.search.empty())
        for (uint32_t id : selectIds(list.category, "", list.search)) selected.insert(id);

    // The values are read whole from the store, inside the snapshot the ids came from (the
    // library's display read cuts long texts). A list cut to a few reads what it orders and
    // picks by first, and the rest of only the notices it shows.
    const bool cut = list.limit.has_value();
    // The days pick by the end too, which only the shown parts hold.
    const store::ListedParts parts = !cut || range.any()   ? store::ListedParts::shown
                                     : list.search.empty() ? store::ListedParts::start
                                                           : store::ListedParts::searched;
    std::vector<store::ListedNotice> read = store::listedNotices(user, nullptr, parts);
    std::map<uint32_t, const store::ListedNotice*> byId;
    for (const store::ListedNotice& notice : read) byId[notice.noticeId] = &notice;
    struct Chosen {
        std::string start;
        const store::ListedNotice* notice;
    };
    std::vector<Chosen> chosen;
    for (uint32_t id : ids) {
        auto stored = byId.find(id);
        if (stored == byId.end()) throw refused("notice " + std::to_string(id) + " could not be read");
        Chosen one{toUtf8(stored->second->startTime), stored->second};
        if (range.any() && !range.overlaps(one.start, toUtf8(one.notice->endTime))) continue;
        if (!list.search.empty() && !found(*one.notice, selected, list.search)) continue;
        chosen.push_back(std::move(one));
    }
    // By start time (undated notices last), ties and --sort id by id.
    if (list.sort == "start")
        std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
            return !a.start.empty() && (b.start.empty() || a.start < b.start);
        });
    Listed listed;
    listed.total = chosen.size();
    if (cut && chosen.size() > *list.limit) chosen.resize(*list.limit);
    std::vector<store::ListedNotice> shown;
    if (cut) {
        std::vector<uint32_t> shownIds;
        for (const Chosen& one : chosen) shownIds.push_back(one.notice->noticeId);
        shown = store::listedNotices(user, &shownIds, store::ListedParts::shown);
        byId.clear();
        for (const store::ListedNotice& notice : shown) byId[notice.noticeId] = &notice;
    }
    for (const Chosen& one : chosen) {
        auto stored = byId.find(one.notice->noticeId);
        if (stored == byId.end())
            throw refused("notice " + std::to_string(one.notice->noticeId) + " could not be read");
        listed.rows.push_back(shownRow(*stored->second));
    }
    return listed;
}

// Tab-separated: a tab, a line break or a backslash inside a value written as \t, \n, \r, \\.
std::string tsvValue(const std::string& value) {
    std::string out;
    for (char c : value)
        out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
}

// RFC 4180: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string csvValue(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void printSeparated(const Json& rows, char separator) {
    auto value = separator == '\t' ? tsvValue : csvValue;
    std::string header;
    for (const Field& field : kFields) header += (header.empty() ? "" : std::string(1, separator)) + field.word;
    std::cout << header << "\n";
    for (const Json& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < std::size(kFields); ++i)
            line += (i ? std::string(1, separator) : "") + value(cell(row, kFields[i].key));
        std::cout << line << "\n";
    }
}

// "{start} {title}": each row through the template; {{ and }} are braces.
void printTemplate(const Json& rows, const std::string& form) {
    struct Piece {
        std::string text;
        const Field* field = nullptr;
    };
    std::vector<Piece> pieces;
    std::string names;
    for (const Field& field : kFields) names += std::string(names.empty() ? "" : ", ") + "{" + field.word + "}";
    for (std::size_t i = 0; i < form.size(); ++i) {
        if ((form[i] == '{' || form[i] == '}') && i + 1 < form.size() && form[i + 1] == form[i]) {
            pieces.push_back({std::string(1, form[i++])});
        } else if (form[i] == '{') {
            std::size_t close = form.find('}', i);
            const Field* field = close == std::string::npos ? nullptr : fieldNamed(form.substr(i + 1, close - i - 1));
            if (!field)
                throw inputError("--format \"" + form + "\" names no column at " + std::to_string(i + 1) +
                                 "; the columns are " + names);
            pieces.push_back({"", field});
            i = close;
        } else if (form[i] == '}') {
            throw inputError("--format \"" + form + "\" has a } without its {; write }} for a brace");
        } else {
            pieces.push_back({std::string(1, form[i])});
        }
    }
    for (const Json& row : rows) {
        std::string line;
        for (const Piece& piece : pieces) line += piece.field ? cell(row, piece.field->key) : piece.text;
        std::cout << line << "\n";
    }
}

// Fixed columns keep their width; on a terminal the texts share what is left of the line, cut
// with an ellipsis, and elsewhere (a pipe, a file) every value is whole.
void printTable(const Json& rows, std::size_t total) {
    struct Column {
        const Field& field;
        std::size_t width;
        bool grows;
    };
    std::vector<Column> columns;
    for (const Field& field : kFields) {
        std::string word = field.word;
        bool grows = word != "id" && word != "start" && word != "end";
        columns.push_back({field, word == "id" ? 6u : grows ? 0u : 19u, grows});
    }
    std::size_t fixed = 0, wanted = 0;
    for (Column& column : columns) {
        std::size_t widest = displayWidth(column.field.word);
        for (const Json& row : rows) widest = std::max(widest, displayWidth(cell(row, column.field.key)));
        column.width = column.grows ? widest : std::max(column.width, widest);
        (column.grows ? wanted : fixed) += column.width;
    }
    if (onTerminal()) {
        std::size_t gaps = 2 * (columns.size() - 1);
        std::size_t room = terminalWidth() > fixed + gaps ? terminalWidth() - fixed - gaps : 4 * 4;
        if (wanted > room)
            for (Column& column : columns)
                if (column.grows) column.width = std::max<std::size_t>(4, column.width * room / wanted);
    }
    auto line = [&](auto&& text) {
        std::string out;
        for (std::size_t i = 0; i < columns.size(); ++i)
            out += (i ? "  " : "") + fitToWidth(text(columns[i]), columns[i].width);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::cout << out << "\n";
    };
    line([](const Column& column) { return std::string(column.field.word); });
    for (const Json& row : rows) line([&](const Column& column) { return cell(row, column.field.key); });
    std::cout << (rows.size() < total ? std::to_string(rows.size()) + " of " : "") << total
              << (total == 1 ? " notice" : " notices") << "\n";
}

}  // namespace

void checkRowFormat(const std::string& format) {
    bool templated = format.find('{') != std::string::npos;
    if (!templated && !format.empty() && format != "table" && format != "tsv" && format != "csv" && format != "json")
        throw inputError("--format takes table, tsv, csv, json or a template such as \"{start} {title}\", not \"" +
                         format + "\"");
}

void printList(const GlobalOptions& options, const ListOptions& list) {
    checkRowFormat(list.format);
    Listed listed = listedRows(list);
    printRows(options, listed.rows, list.format, listed.total);
}

void printRows(const GlobalOptions& options, const Json& rows, const std::string& format, std::size_t total) {
    bool templated = format.find('{') != std::string::npos;
    if (templated)
        printTemplate(rows, format);
    else if (format == "tsv" || format == "csv")
        printSeparated(rows, format == "tsv" ? '\t' : ',');
    else if (format == "json" || (options.json && format.empty()))
        printDocument({{"notices", rows}, {"count", rows.size()}, {"total", total}}, true);
    else
        printTable(rows, total);
}

void addListCommand(const Program& program) {
    CLI::App* list = program.command(
        program.app, "list", "List notices: one row each, with the count at the end",
        "zandrel list --week   or   zandrel list --from tomorrow --to +4w --format '{start} {title}'\n"
        "--category picks by the notice's category: 1 lists categories 0 and 1, 2 lists 1, 3 lists 0, 4 lists 3,\n"
        "5 lists 0 and 2 where you hold role 7 on a contact row. --search matches title, place and topic.");
    auto args = std::make_shared<ListOptions>();
    list->add_option("--category", args->category, "1-5; anything else lists every category")->default_val(0);
    addDayOptions(list, args->date, args->from, args->to, args->today, args->week);
    list->add_option("--search", args->search,
                     "text searched in title, place and topic, letter case ignored (with --date: both hold)");
    list->add_option("--sort", args->sort, "start (start time, undated last) or id")
        ->default_val("start")
        ->check(CLI::IsMember({"start", "id"}));
    list->add_option("--limit", args->limit, "show at most this many (the count says of how many)");
    list->add_option("--format", args->format,
                     "table (cut to the terminal, whole values elsewhere), tsv, csv, json, or a template naming the "
                     "columns: '{start} {title}' ({id} {start} {end} {title} {place} {topic} {contacts})")
        ->check(CLI::Validator([](const std::string&) { return std::string(); }, "{table,tsv,csv,json}"));
    program.inSession(list, [args](const GlobalOptions& options) { printList(options, *args); });
}

}  // namespace zcli
