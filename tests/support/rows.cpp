/*
 * Writes and reads table rows through the component itself, turning them into plain text that
 * tests can compare. The overloads taking a table number look the table up for the current user
 * and pass on to those taking a CTable, which do the work. Both directions ask the table's schema
 * for a column's type, so callers give just column numbers and values. Failures while reading come
 * back as an extra row of text, so a comparison shows them.
 */
#include "support/rows.h"

#include <zandrel/zandrel.h>

#include "text/code_points.h"

namespace ztest {
namespace {

namespace db = VORLAN_PC_DATABASE;

constexpr uint32_t kTextType = 8;
constexpr size_t kTextCharacters = 1 << 16;  // more than any test stores

// Looked up afresh on each call, so it follows a change of user.
db::CTable* currentTable(int table) {
    uint32_t user = 0;
    GetUserID(&user);
    return CMeetingDatabase::getObject(user)->table(table);
}

// The value type code that writes a number into a column of that schema type, and the size
// that reads it back.
uint32_t numberType(uint32_t schemaType) { return schemaType == 1 ? 1 : schemaType == 3 ? 3 : 5; }
int numberSize(uint32_t schemaType) { return schemaType == 1 ? 1 : schemaType == 3 ? 2 : 4; }

}  // namespace

uint32_t addRow(int table, const std::vector<std::pair<uint32_t, CellValue>>& cells) {
    return addRow(*currentTable(table), cells);
}

uint32_t addRow(db::CTable& table, const std::vector<std::pair<uint32_t, CellValue>>& cells) {
    db::CTable* t = &table;
    // Sized up front because fields keeps pointers into these arrays; growing them in the loop
    // could move the values and leave those pointers dangling.
    std::vector<uint8_t> bytes(cells.size());
    std::vector<uint16_t> words(cells.size());
    std::vector<uint32_t> numbers(cells.size());
    std::vector<db::stFieldData> fields;
    for (size_t i = 0; i < cells.size(); ++i) {
        const auto& [column, value] = cells[i];
        if (const auto* text = std::get_if<std::u16string>(&value)) {
            fields.push_back({column, kTextType, text->c_str()});
            continue;
        }
        const uint32_t number = std::get<uint32_t>(value);
        const uint32_t type = numberType(t->getField(column).type);
        // The number is cut to the column's width: 300 in a one-byte column is stored as 44.
        bytes[i] = static_cast<uint8_t>(number);
        words[i] = static_cast<uint16_t>(number);
        numbers[i] = number;
        const void* p = type == 1   ? static_cast<const void*>(&bytes[i])
                        : type == 3 ? static_cast<const void*>(&words[i])
                                    : static_cast<const void*>(&numbers[i]);
        fields.push_back({column, type, p});
    }
    std::vector<db::stSequenceData> sequences;
    // The id is the first generated sequence value; a table that generates none gives 0 even
    // though the row was added.
    if (t->add(fields, sequences) != 0 || sequences.empty()) return 0;
    return sequences.front().value;
}

std::vector<Cells> readCells(int table, const std::vector<uint32_t>& columns, const uint32_t* where, uint32_t value) {
    std::vector<db::stGroup> groups;
    // The condition points at the value parameter, which outlives the nested call; 5 is the type
    // code numberType gives for a 32-bit number.
    if (where) groups.push_back({{{*where, 0, &value, 5, static_cast<uint32_t>(table)}}, 0});
    return readCells(*currentTable(table), columns, groups);
}

std::vector<Cells> readCells(db::CTable& table, const std::vector<uint32_t>& columns, std::vector<db::stGroup> groups) {
    db::CTable* t = &table;
    std::vector<db::stField> fields;
    for (uint32_t c : columns) fields.push_back(t->getField(c));
    CTessikRecordSet rows;
    std::vector<Cells> out;
    const int rc = t->get(columns, db::stFilter{&groups, 0}, rows);
    if (rc != 0) {
        // Result 100 means no rows, which gives an empty list; another nonzero result becomes a
        // row of its own.
        if (rc != 100) out.push_back({"get failed: " + std::to_string(rc)});
        return out;
    }
    std::u16string text(kTextCharacters, u'\0');
    int next = 0;
    do {
        Cells row;
        for (const db::stField& f : fields) {
            if (f.type == kTextType) {
                // Emptied for each cell, so a read that writes nothing cannot show the previous
                // cell's text.
                text[0] = u'\0';
                // The size is passed in bytes, two for each UTF-16 unit.
                rows.GetValue(f.name, text.data(), static_cast<int>(text.size() * 2));
                row.push_back(utf8(text.c_str()));
            } else {
                // Starts at 0 because a one- or two-byte read fills just the low bytes on a
                // little-endian machine.
                uint32_t number = 0;
                rows.GetValue(f.name, &number, numberSize(f.type));
                row.push_back(std::to_string(number));
            }
        }
        out.push_back(std::move(row));
        // Both 0 and 1 leave a row to read; 100 is the normal end.
        next = rows.MoveNext();
    } while (next == 0 || next == 1);
    if (next != 100) out.push_back({"rows ended in error " + std::to_string(next)});
    return out;
}

std::vector<uint32_t> allColumns(int table) { return allColumns(*currentTable(table)); }

std::vector<uint32_t> allColumns(db::CTable& table) {
    std::vector<uint32_t> columns;
    // Columns are numbered from 0 without gaps, and the first one with an empty name ends the
    // list.
    for (uint32_t c = 0; !table.getField(c).name.empty(); ++c) columns.push_back(c);
    return columns;
}

std::string joined(const Cells& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
    return line;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    char bytes[4];
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair is one character: D83D DE00 becomes U+1F600, four bytes in UTF-8, and
        // the extra ++i skips its second half.
        if (unicode::unitsAt(text, i) == 2) c = unicode::fromSurrogates(text[i], text[i + 1]), ++i;
        out.append(bytes, unicode::putUtf8(c, bytes));
    }
    return out;
}

}  // namespace ztest
