// list: the ids GetAllID selects, one row each from the display read, fitted to the terminal.
#include <iostream>

#include "commands.h"
#include "errors.h"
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

}  // namespace

void printList(const GlobalOptions& options, const ListOptions& list) {
    ConstructSelectCondition(toUtf16(list.date), toUtf16(list.search));
    std::vector<uint32_t> ids;
    LogTail tail;
    GetAllID(&ids, list.category);
    if (ids.empty() && !tail.lastLine().empty()) libraryFailed(tail, "the notices could not be listed");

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
    if (options.json) {
        printDocument({{"notices", rows}, {"count", rows.size()}}, true);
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
    std::cout << rows.size() << (rows.size() == 1 ? " notice" : " notices") << "\n";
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
    list->add_option("--search", args->search, "text searched in text8, text16 and text9 (ignored with --date)");
    const Program& p = program;
    p.on(list, [p, args] {
        Session session(p.options);
        printList(p.options, *args);
        return kOk;
    });
}

}  // namespace zcli
