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

namespace zcli {
namespace {

// Each notice's row as list shows it, by id: its texts whole and the names of its own contacts
// of roles 0 to 4, by role and then row id, each name once.
std::map<uint32_t, Json> shownRows(uint32_t user) {
    std::map<uint32_t, Json> rows;
    store::forEachRow(user, store::Table::notices, {0, 5, 8, 9, 14, 15, 16}, -1, 0, [&](const store::Row& row) {
        rows[row[0].number] = {{"noticeId", row[0].number},      {"startTime", toUtf8(row[4].text)},
                               {"endTime", toUtf8(row[5].text)}, {"text8", toUtf8(row[2].text)},
                               {"text16", toUtf8(row[6].text)},  {"text9", toUtf8(row[3].text)},
                               {"value5", row[1].number},        {"contacts", ""}};
    });
    // Contact columns: 2 the notice, 3 its owner (the notice itself, or one of its tasks), 5 the role, 6 the name.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<std::string>> names;  // by notice and role
    store::forEachRow(user, store::Table::contacts, {2, 3, 5, 6}, -1, 0, [&](const store::Row& row) {
        if (row[0].number == row[1].number && row[2].number < 5)
            names[{row[0].number, row[2].number}].push_back(toUtf8(row[3].text));
    });
    for (const auto& [key, roleNames] : names) {
        auto found = rows.find(key.first);
        if (found == rows.end()) continue;
        std::string& listed = found->second["contacts"].get_ref<std::string&>();
        for (const std::string& name : roleNames) {
            if (listed.find(name) != std::string::npos) continue;
            listed += (listed.empty() ? "" : ", ") + name;
        }
    }
    return rows;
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
    return value.is_string() ? value.get<std::string>() : value.dump();
}

const Field* fieldNamed(const std::string& name) {
    for (const Field& field : kFields)
        if (name == field.word || name == field.key) return &field;
    return nullptr;
}

// A start-time prefix for --date: a day people name, or the start of the stored form.
std::string datePrefix(const std::string& date) {
    if (date.empty()) return "";
    std::size_t at = 0;
    std::vector<std::string> word{date};
    if (std::optional<When> day = readWhen(word, at); day && !day->timed && at == 1) return day->stored();
    static const std::string form = "0000-00-00 00:00:00";
    bool prefix = date.size() <= form.size();
    for (std::size_t i = 0; prefix && i < date.size(); ++i)
        prefix = form[i] == '0' ? date[i] >= '0' && date[i] <= '9' : date[i] == form[i];
    if (!prefix)
        throw inputError("--date takes a day (2026-03-14, today, tomorrow, fri) or the start of one (2026-03), not \"" +
                         date + "\"");
    return date;
}

// Start times from low up to high, both included, in the comparable form; empty: open.
struct Range {
    std::string low, high;
    bool any() const { return !low.empty() || !high.empty(); }
    bool holds(const std::string& start) const {
        std::string time = comparableTime(start);
        return !time.empty() && (low.empty() || time >= low) && (high.empty() || time <= high);
    }
};

Range rangeOf(const ListOptions& list) {
    Range range;
    if (list.today || list.week) {
        When first = today();
        if (list.week) first = first.plusDays(-((first.weekday() + 6) % 7));  // the week from its Monday
        range.low = first.startOfDay().stored();
        range.high = first.plusDays(list.week ? 6 : 0).endOfDay().stored();
        return range;
    }
    if (!list.from.empty()) {
        When from = parseWhen(list.from, "--from");
        range.low = (from.timed ? from : from.startOfDay()).stored();
    }
    if (!list.to.empty()) {
        When to = parseWhen(list.to, "--to");
        range.high = (to.timed ? to : to.endOfDay()).stored();
    }
    if (!range.low.empty() && !range.high.empty() && range.high < range.low)
        throw inputError("--to " + list.to + " is before --from " + list.from);
    return range;
}

// What the user's own text search finds: the library's selection (ASCII case ignored, on the
// whole stored texts) and, beside it, the texts read for display compared with case ignored in
// every script.
bool found(const Json& row, const std::set<uint32_t>& selected, const std::string& search) {
    if (selected.count(row["noticeId"].get<uint32_t>())) return true;
    for (const char* key : {"text8", "text16", "text9"})
        if (containsFolded(row[key].get_ref<const std::string&>(), search)) return true;
    return false;
}

Json listedRows(const ListOptions& list) {
    std::string prefix = datePrefix(list.date);
    Range range = rangeOf(list);
    uint32_t user = 0;
    GetUserID(&user);
    store::ReadScope snapshot(user);
    std::vector<uint32_t> ids = selectIds(list.category, prefix, "");
    std::set<uint32_t> selected;
    if (!list.search.empty())
        for (uint32_t id : selectIds(list.category, "", list.search)) selected.insert(id);

    // The values are read whole from the component, only the columns shown, each table once and
    // inside the snapshot the ids came from (the library's display read cuts long texts).
    std::map<uint32_t, Json> shown = shownRows(user);
    Json rows = Json::array();
    for (uint32_t id : ids) {
        auto stored = shown.find(id);
        if (stored == shown.end()) throw refused("notice " + std::to_string(id) + " could not be read");
        Json row = stored->second;
        if (range.any() && !range.holds(row["startTime"])) continue;
        if (!list.search.empty() && !found(row, selected, list.search)) continue;
        rows.push_back(std::move(row));
    }
    // By start time (undated notices last), ties and --sort id by id.
    if (list.sort == "start")
        std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
            const std::string &x = a["startTime"].get_ref<const std::string&>(),
                              &y = b["startTime"].get_ref<const std::string&>();
            return !x.empty() && (y.empty() || x < y);
        });
    return rows;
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

void printList(const GlobalOptions& options, const ListOptions& list) {
    const std::string& format = list.format;
    bool templated = format.find('{') != std::string::npos;
    if (!templated && !format.empty() && format != "table" && format != "tsv" && format != "csv" && format != "json")
        throw inputError("--format takes table, tsv, csv, json or a template such as \"{start} {title}\", not \"" +
                         format + "\"");
    Json rows = listedRows(list);
    std::size_t total = rows.size();
    if (list.limit && rows.size() > *list.limit)
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*list.limit), rows.end());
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
    auto args = std::make_shared<ListOptions>();
    CLI::App* list = program.command(
        program.app, "list", "List notices: one row each, with the count at the end",
        "zandrel list --week   or   zandrel list --from tomorrow --to +4w --format '{start} {title}'\n"
        "--category picks by the notice's category: 1 lists categories 0 and 1, 2 lists 1, 3 lists 0, 4 lists 3,\n"
        "5 lists 0 and 2 where you hold role 7 on a contact row. --search matches title, place and topic.");
    list->add_option("--category", args->category, "1-5; anything else lists every category")->default_val(0);
    list->add_option("--date", args->date, "a day (2026-03-14, today, tomorrow, fri) or a start-time prefix (2026-03)");
    CLI::Option* from =
        list->add_option("--from", args->from, "start at or after this day or time (tomorrow, 2026-03-14 10:00)");
    CLI::Option* to = list->add_option("--to", args->to, "start at or before this day (the whole day) or time");
    CLI::Option* day = list->add_flag("--today", args->today, "start today");
    CLI::Option* week = list->add_flag("--week", args->week, "start in this week, Monday to Sunday");
    day->excludes(week)->excludes(from)->excludes(to);
    week->excludes(from)->excludes(to);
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
    const Program& p = program;
    p.on(list, [p, args] {
        Session session(p.options);
        printList(p.options, *args);
        return kOk;
    });
}

}  // namespace zcli
