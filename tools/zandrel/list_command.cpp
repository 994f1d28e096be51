// list: the ids GetAllID selects, one row each from the display read, fitted to the terminal.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "errors.h"
#include "table_rows.h"
#include "text.h"

namespace zcli {
namespace {

std::string contactNames(const stNotice& notice) {
    std::string names;
    for (const auto& role : notice.roleContacts)
        for (const stContact& contact : role) {
            std::string name = toUtf8(contact.userName);
            if (names.find(name) != std::string::npos) continue;
            names += (names.empty() ? "" : ", ") + name;
        }
    return names;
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

}  // namespace

void printList(const GlobalOptions& options, const ListOptions& list) {
    std::vector<uint32_t> ids = selectIds(list.category, list.date, list.date.empty() ? list.search : "");
    if (!list.date.empty() && !list.search.empty()) {
        // Both asked for: the notices that pass each.
        std::vector<uint32_t> found = selectIds(list.category, "", list.search);
        std::erase_if(ids, [&](uint32_t id) { return std::find(found.begin(), found.end(), id) == found.end(); });
    }

    // Also where the log could not be written: every row id read once, an engine error a failure.
    forEachRow(options.userId, kNoticeTable, {0}, -1, 0, [](const Row&) {});

    stNotice* shown = nullptr;
    GetDisplayNotice(0, &shown, 1);  // forget what an earlier call remembered
    Json rows = Json::array();
    for (uint32_t id : ids) {
        LogTail rowTail;
        if (GetDisplayNotice(id, &shown, 0) != 1)
            libraryFailed(rowTail, "notice " + std::to_string(id) + " could not be read");
        rows.push_back({{"noticeId", id},
                        {"startTime", toUtf8(shown->startTime)},
                        {"endTime", toUtf8(shown->endTime)},
                        {"text8", toUtf8(shown->text8)},
                        {"text16", toUtf8(shown->text16)},
                        {"text9", toUtf8(shown->text9)},
                        {"value5", shown->value5},
                        {"contacts", contactNames(*shown)}});
    }
    // By start time (undated notices last), ties and --sort id by id; then the first --limit.
    if (list.sort == "start")
        std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
            const std::string &x = a["startTime"].get_ref<const std::string&>(),
                              &y = b["startTime"].get_ref<const std::string&>();
            return !x.empty() && (y.empty() || x < y);
        });
    std::size_t total = rows.size();
    if (list.limit && rows.size() > *list.limit)
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*list.limit), rows.end());
    if (options.json) {
        printDocument({{"notices", rows}, {"count", rows.size()}, {"total", total}}, true);
        return;
    }

    // Fixed columns keep their width; the texts share what is left of the line.
    struct Column {
        const char* title;
        const char* key;
        std::size_t width;
        bool grows;
    };
    Column columns[] = {{"id", "noticeId", 6, false},     {"start", "startTime", 19, false},
                        {"end", "endTime", 19, false},    {"text8", "text8", 0, true},
                        {"text16", "text16", 0, true},    {"text9", "text9", 0, true},
                        {"contacts", "contacts", 0, true}};
    auto cell = [](const Json& row, const char* key) {
        const Json& value = row[key];
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    std::size_t fixed = 0, wanted = 0;
    for (Column& column : columns) {
        std::size_t widest = displayWidth(column.title);
        for (const Json& row : rows) widest = std::max(widest, displayWidth(cell(row, column.key)));
        column.width = column.grows ? widest : std::max(column.width, widest);
        (column.grows ? wanted : fixed) += column.width;
    }
    std::size_t gaps = 2 * (std::size(columns) - 1);
    std::size_t room = terminalWidth() > fixed + gaps ? terminalWidth() - fixed - gaps : 4 * 4;
    if (wanted > room)
        for (Column& column : columns)
            if (column.grows) column.width = std::max<std::size_t>(4, column.width * room / wanted);
    auto line = [&](auto&& text) {
        std::string out;
        for (std::size_t i = 0; i < std::size(columns); ++i)
            out += (i ? "  " : "") + fitToWidth(text(columns[i]), columns[i].width);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::cout << out << "\n";
    };
    line([](const Column& column) { return std::string(column.title); });
    for (const Json& row : rows) line([&](const Column& column) { return cell(row, column.key); });
    std::cout << (rows.size() < total ? std::to_string(rows.size()) + " of " : "") << total
              << (total == 1 ? " notice" : " notices") << "\n";
}

void addListCommand(const Program& program) {
    auto args = std::make_shared<ListOptions>();
    CLI::App* list = program.command(
        program.app, "list", "List notices: one row each, with the count at the end",
        "zandrel list --category 2 --date 2026-03\n"
        "--category picks by the notice's category: 1 lists categories 0 and 1, 2 lists 1, 3 lists 0, 4 lists 3,\n"
        "5 lists 0 and 2 where you hold role 7 on a contact row. --search matches text8, text16 and text9.");
    list->add_option("--category", args->category, "1-5; anything else lists every category")->default_val(0);
    list->add_option("--date", args->date, "start time prefix, e.g. 2026-03-14");
    list->add_option("--search", args->search, "text searched in text8, text16 and text9 (with --date: both hold)");
    list->add_option("--sort", args->sort, "start (start time, undated last) or id")
        ->default_val("start")
        ->check(CLI::IsMember({"start", "id"}));
    list->add_option("--limit", args->limit, "show at most this many (the count says of how many)");
    const Program& p = program;
    p.on(list, [p, args] {
        Session session(p.options);
        printList(p.options, *args);
        return kOk;
    });
}

}  // namespace zcli
