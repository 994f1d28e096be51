// field get / field set: one column value of any table, rows chosen by one equality.
#include <charconv>
#include <iostream>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "text.h"

namespace zcli {
namespace {

// The parsed options of both subcommands: readText belongs to get, text and number to set. The
// optionals tell an option that was not given from an empty text or a 0.
struct FieldOptions {
    std::string table;
    int column = 0;
    std::string where;
    bool readText = false;
    std::optional<std::string> text;
    std::optional<uint32_t> number;
};

// The split form of --where. The value's text is kept beside its number because get can match by
// text and the messages repeat it as typed.
struct Where {
    int column = 0;
    std::string value;
    std::optional<uint32_t> number;  // set when the value is a whole number
};

// Accepts the name or the plain digit; a name's place in the array is the table number handed to
// the library, so the order must not change. "2" and "contacts" both give 2, while "02" is
// refused.
int tableNumber(const std::string& table) {
    static const char* const names[] = {"notices", "tasks", "contacts", "accessories"};
    for (int n = 0; n < 4; ++n)
        if (table == names[n] || table == std::to_string(n)) return n;
    throw inputError("unknown table \"" + table + "\": use 0-3 or notices, tasks, contacts, accessories");
}

// Succeeds only when the whole text is decimal digits that fit 32 bits. "12a" stops before the
// end, "-1" and " 5" do not start with a digit, and 4294967296 is out of range; each gives
// nullopt.
std::optional<uint32_t> wholeNumber(const std::string& text) {
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Where parseWhere(const std::string& where) {
    auto equals = where.find('=');
    // Without an equals sign this takes the whole text, which the next check refuses. Only the
    // first sign splits, so "3=a=b" means column 3 with the value "a=b".
    auto column = wholeNumber(where.substr(0, equals));
    if (equals == std::string::npos || !column)
        throw inputError("--where wants COLUMN=VALUE with a column number, not \"" + where + "\"");
    std::string value = where.substr(equals + 1);
    return {static_cast<int>(*column), value, wholeNumber(value)};
}

// Reads through one of three library calls: text by number, number by number, or number by text.
// The arguments are checked before the session opens, so a usage error does not touch the
// database.
int get(const GlobalOptions& options, const FieldOptions& field) {
    int table = tableNumber(field.table);
    Where where = parseWhere(field.where);
    if (field.readText && !where.number) throw inputError("a text column can only be read --where COLUMN=NUMBER");
    Session session(options);
    // Created before the library calls so that what they log can be looked at afterwards; the
    // reads below give no result code that is checked.
    LogTail tail;
    Json value;
    bool found = true;
    // The library takes a signed filter, so values above 2147483647 pass as negative numbers with
    // the same bits. The 0 used for a text value is not read on that path.
    int filter = static_cast<int>(where.number.value_or(0));
    if (field.readText) {
        // The reader leaves its output alone when no row matches: two presets tell that apart.
        std::u16string first = u"\x01", second = u"\x02";
        GetFieldVaulesString(table, field.column, where.column, filter, &first);
        // The second read is needed only when the first still shows its preset. If the row really
        // holds that character, the second read replaces its own preset too, and the value counts
        // as found.
        if (first == u"\x01") GetFieldVaulesString(table, field.column, where.column, filter, &second);
        found = first != u"\x01" || second != u"\x02";
        value = toUtf8(first);
    } else if (where.number) {
        // The same trick with presets 0 and 1. A stored 0 leaves 0 and 0, so it is found; no
        // matching row leaves 0 and 1, so it is not; any other stored value settles it in the
        // first read.
        uint32_t first = 0, second = 1;
        GetFieldVaules(table, field.column, where.column, filter, &first);
        if (first == 0) GetFieldVaules(table, field.column, where.column, filter, &second);
        found = first != 0 || second != 1;
        value = first;
    } else {
        value = GetFieldVaulesByString(table, field.column, where.column, toUtf16(where.value).c_str());
    }
    // Tested before found, so that a read the library complained about is reported as a failure
    // and not as a missing row.
    if (!tail.lastLine().empty()) libraryFailed(tail, "the value could not be read");
    if (!found)
        throw refused("no row of table " + std::to_string(table) + " has column " + std::to_string(where.column) +
                      " = " + where.value);
    if (options.json)
        printDocument({{"table", table}, {"column", field.column}, {"value", value}}, true);
    else
        std::cout << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    return kOk;
}

// Writes a text or a number into the rows chosen by a numeric filter. All argument checks come
// before the session opens.
int set(const GlobalOptions& options, const FieldOptions& field) {
    int table = tableNumber(field.table);
    Where where = parseWhere(field.where);
    if (!where.number) throw inputError("rows to write are chosen --where COLUMN=NUMBER");
    // Equal has_value results mean that both options or neither were given; one test refuses both
    // cases.
    if (field.text.has_value() == field.number.has_value())
        throw inputError("field set wants one of --text or --number");
    std::u16string text = field.text ? toUtf16(*field.text) : u"";
    Session session(options);
    LogTail tail;
    int filter = static_cast<int>(*where.number);
    // The library's integer parameter is signed, so 4294967295 is passed as -1.
    int written = field.text
                      ? SetFieldVaulesString(table, field.column, where.column, filter, text.c_str())
                      : SetFieldVaulesInt(table, field.column, where.column, filter, static_cast<int>(*field.number));
    // Exactly 1 is the library's success result; anything else is reported with the log's tail.
    if (written != 1)
        libraryFailed(tail, "column " + std::to_string(field.column) + " of table " + std::to_string(table) +
                                " could not be written where column " + std::to_string(where.column) + " = " +
                                where.value);
    if (options.json)
        printDocument({{"table", table}, {"column", field.column}, {"written", true}}, true);
    else
        std::cout << "wrote column " << field.column << " of table " << table << " where column " << where.column
                  << " = " << where.value << "\n";
    return kOk;
}

}  // namespace

// One FieldOptions is bound to both subcommands and kept alive by the handlers' copies of the
// shared pointer, since parsing happens after this function returns.
void addFieldCommands(const Program& program) {
    auto args = std::make_shared<FieldOptions>();
    CLI::App* field = program.command(program.app, "field", "Read or write one column value of any table",
                                      "zandrel field get notices 8 --where 0=12 --text");
    auto common = [&](CLI::App* sub) {
        sub->add_option("TABLE", args->table, "0 notices, 1 tasks, 2 contacts, 3 accessories")->required();
        sub->add_option("COLUMN", args->column, "the column number")->required();
        sub->add_option("--where", args->where, "COLUMN=VALUE choosing the rows")->required();
    };
    // This local and the one named set hide the functions of the same names, which is why the
    // handlers below call them with the zcli:: qualifier.
    CLI::App* get = program.command(*field, "get", "Print the value of the last matching row",
                                    "zandrel field get tasks 3 --where 0=5   (a text column: add --text;\n"
                                    "  a VALUE that is not a number is matched as text, for number columns)");
    common(get);
    get->add_flag("--text", args->readText, "the column holds text");
    CLI::App* set = program.command(*field, "set", "Write a value into every matching row",
                                    "zandrel field set notices 2 --where 0=12 --text sent");
    common(set);
    set->add_option("--text", args->text, "write this text");
    set->add_option("--number", args->number, "write this number");
    const Program& p = program;
    p.on(get, [p, args] { return zcli::get(p.options, *args); });
    p.on(set, [p, args] { return zcli::set(p.options, *args); });
}

}  // namespace zcli
