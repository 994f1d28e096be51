// field get / field set: one column value of any table, rows chosen by one equality. Columns
// are named by number or by their schema name; a column is read as what it holds.
#include <charconv>
#include <iostream>
#include <optional>
#include <vector>

#include <zandrel/store.h>
#include "commands/commands.h"
#include "host/errors.h"
#include "host/text.h"

namespace zcli {
namespace {

struct FieldOptions {
    std::string table;
    std::string column;
    std::string where;
    bool readText = false;
    bool readNumber = false;
    std::optional<std::string> text;
    std::optional<uint32_t> number;
};

using Column = store::ColumnInfo;

struct Where {
    Column column;
    std::string value;
    std::optional<uint32_t> number;  // set when the value is a whole number
};

std::optional<uint32_t> wholeNumber(const std::string& text) {
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The table's column given by number or by schema name, as the store finds it in the
// component's schema. A number the schema does not know is handed on as it is when `anyNumber`
// (the library then refuses it).
Column findColumn(uint32_t user, store::Table table, const std::string& given, bool anyNumber = false) {
    return store::columnNamed(user, table, given, anyNumber);
}

std::string describe(const Column& column) {
    return "column " + std::to_string(column.number) + " (" + column.name + ")";
}

Where parseWhere(uint32_t user, store::Table table, const std::string& where) {
    auto equals = where.find('=');
    if (equals == std::string::npos || equals == 0)
        throw inputError("--where wants COLUMN=VALUE with a column number or name, not \"" + where + "\"");
    std::string value = where.substr(equals + 1);
    return {findColumn(user, table, where.substr(0, equals)), value, wholeNumber(value)};
}

// The ids (column 0) of the rows the where chooses, read through the component: the library's
// readers give the last matching row only.
std::vector<uint32_t> matchingRows(uint32_t user, store::Table table, const Where& where) {
    std::vector<uint32_t> ids;
    auto take = [&](const store::Row& row) { ids.push_back(row[0].number); };
    const uint32_t column = where.column.number;
    if (where.number && !where.column.holdsText)
        store::forEachRow(user, table, {store::kRowId}, static_cast<int>(column), *where.number, take);
    else
        store::forEachRowWithText(user, table, {store::kRowId}, column, toUtf16(where.value), take);
    return ids;
}

// The column's value in the rows the where chooses, as the library reads it; found false when
// no row matched.
Json readValue(store::Table table, const Column& column, const Where& where, bool& found) {
    const int number = static_cast<int>(table);
    const int at = static_cast<int>(column.number), by = static_cast<int>(where.column.number);
    Json value;
    found = true;
    int filter = static_cast<int>(where.number.value_or(0));
    if (column.holdsText) {
        // The reader leaves its output alone when no row matches: two presets tell that apart.
        std::u16string first = u"\x01", second = u"\x02";
        GetFieldVaulesString(number, at, by, filter, &first);
        if (first == u"\x01") GetFieldVaulesString(number, at, by, filter, &second);
        found = first != u"\x01" || second != u"\x02";
        value = toUtf8(first);
    } else if (where.number) {
        uint32_t first = 0, second = 1;
        GetFieldVaules(number, at, by, filter, &first);
        if (first == 0) GetFieldVaules(number, at, by, filter, &second);
        found = first != 0 || second != 1;
        value = first;
    } else {
        value = GetFieldVaulesByString(number, at, by, toUtf16(where.value).c_str());
    }
    return value;
}

// The text column's value in the row with that id, whole; found false when the row is gone.
Json wholeText(uint32_t user, store::Table table, const Column& column, uint32_t row, bool& found) {
    Json value;
    found = false;
    store::forEachRow(user, table, {column.number}, store::kRowId, row, [&](const store::Row& stored) {
        value = toUtf8(stored[0].text);
        found = true;
    });
    return value;
}

std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

int get(const GlobalOptions& options, const FieldOptions& field) {
    const store::Table table = store::hostTableNamed(field.table);
    if (field.readText && field.readNumber) throw inputError("field get takes --text or --number, not both");
    Session session(options);
    Column column = findColumn(options.userId, table, field.column);
    Where where = parseWhere(options.userId, table, field.where);
    if (field.readText && !column.holdsText)
        throw inputError(describe(column) + " holds numbers: read it without --text");
    if (field.readNumber && column.holdsText)
        throw inputError(describe(column) + " holds text: read it without --number");
    if (column.holdsText && !where.number) throw inputError("a text column can only be read --where COLUMN=NUMBER");
    // Several matching rows: each one's value, in the order of their ids. Texts are read whole
    // from the component (the library's reader cuts them), numbers as the library reads them.
    std::vector<uint32_t> rows = matchingRows(options.userId, table, where);
    auto valueOf = [&](uint32_t row, bool& found) {
        if (column.holdsText) return wholeText(options.userId, table, column, row, found);
        LogTail tail;
        Where one{findColumn(options.userId, table, std::to_string(store::kRowId)), std::to_string(row), row};
        Json value = readValue(table, column, one, found);
        if (!tail.lastLine().empty()) libraryFailed(tail, "the value could not be read");
        return value;
    };
    if (rows.size() > 1) {
        Json values = Json::array();
        for (uint32_t row : rows) {
            bool found = false;
            Json value = valueOf(row, found);
            if (found) values.push_back({{"row", row}, {"value", value}});
        }
        if (options.json)
            printDocument({{"table", static_cast<int>(table)},
                           {"column", column.number},
                           {"name", column.name},
                           {"rows", values}},
                          true);
        else
            for (const Json& row : values) std::cout << shown(row["value"]) << "\n";
        return kOk;
    }
    bool found = false;
    Json value;
    if (column.holdsText) {
        if (!rows.empty()) value = valueOf(rows.front(), found);
    } else {
        LogTail tail;
        value = readValue(table, column, where, found);
        if (!tail.lastLine().empty()) libraryFailed(tail, "the value could not be read");
    }
    if (!found)
        throw refused("no row of table " + std::to_string(static_cast<int>(table)) + " has column " +
                      std::to_string(where.column.number) + " = " + where.value);
    if (options.json)
        printDocument(
            {{"table", static_cast<int>(table)}, {"column", column.number}, {"name", column.name}, {"value", value}},
            true);
    else
        std::cout << shown(value) << "\n";
    return kOk;
}

int set(const GlobalOptions& options, const FieldOptions& field) {
    const store::Table table = store::hostTableNamed(field.table);
    if (field.text.has_value() == field.number.has_value())
        throw inputError("field set wants one of --text or --number");
    std::u16string text = field.text ? toUtf16(*field.text) : u"";
    Session session(options);
    Column column = findColumn(options.userId, table, field.column, true);
    Where where = parseWhere(options.userId, table, field.where);
    if (!where.number) throw inputError("rows to write are chosen --where COLUMN=NUMBER");
    // A value of the other kind is refused here: the library would only log its own failure.
    if (!column.name.empty() && field.number && column.holdsText)
        throw inputError(describe(column) + " holds text: write it with --text");
    if (!column.name.empty() && field.text && !column.holdsText)
        throw inputError(describe(column) + " holds numbers: write it with --number");
    LogTail tail;
    int filter = static_cast<int>(*where.number);
    const int number = static_cast<int>(table), at = static_cast<int>(column.number),
              by = static_cast<int>(where.column.number);
    int written = field.text ? SetFieldVaulesString(number, at, by, filter, text.c_str())
                             : SetFieldVaulesInt(number, at, by, filter, static_cast<int>(*field.number));
    if (written != 1)
        libraryFailed(tail, "column " + std::to_string(column.number) + " of table " + std::to_string(number) +
                                " could not be written where column " + std::to_string(where.column.number) + " = " +
                                where.value);
    if (options.json)
        printDocument({{"table", static_cast<int>(table)}, {"column", column.number}, {"written", true}}, true);
    else
        std::cout << "wrote column " << column.number << " of table " << number << " where column "
                  << where.column.number << " = " << where.value << "\n";
    return kOk;
}

}  // namespace

void addFieldCommands(const Program& program) {
    auto args = std::make_shared<FieldOptions>();
    CLI::App* field = program.command(program.app, "field", "Read or write one column value of any table",
                                      "zandrel field get notices title --where notice_id=12");
    auto common = [&](CLI::App* sub) {
        sub->add_option("TABLE", args->table, "0 notices, 1 tasks, 2 contacts, 3 accessories")->required();
        sub->add_option("COLUMN", args->column, "the column's number or schema name (e.g. 8 or title)")->required();
        sub->add_option("--where", args->where, "COLUMN=VALUE choosing the rows (COLUMN by number or name)")
            ->required();
    };
    CLI::App* get = program.command(*field, "get", "Print the value of each matching row, as text or number",
                                    "zandrel field get tasks text1 --where task_id=5\n"
                                    "  (a column is read as what it holds; a VALUE that is not a number is matched\n"
                                    "  as text, for number columns)");
    common(get);
    get->add_flag("--text", args->readText, "insist that the column holds text");
    get->add_flag("--number", args->readNumber, "insist that the column holds a number");
    CLI::App* set = program.command(*field, "set", "Write a value into every matching row",
                                    "zandrel field set notices send_mark --where 0=12 --text sent");
    common(set);
    set->add_option("--text", args->text, "write this text");
    set->add_option("--number", args->number, "write this number");
    const Program& p = program;
    p.on(get, [p, args] { return zcli::get(p.options, *args); });
    p.on(set, [p, args] { return zcli::set(p.options, *args); });
}

}  // namespace zcli
