// The SQL text of the file engine's statements, and the key that names each text in the
// statement cache. Pure text: no engine call, so that it is tested without a database. Text is
// built only from the schema's own table and column names; every value is a bound parameter,
// listed in bind order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema.h"
#include "core/storage.h"

namespace tessik_detail::sqlite {

// The texts a notice search looks through: comparison 7 on any of them is served by a trigram
// index over their ASCII-lowered copies, for search texts of 3 characters or more.
inline constexpr int kSearchedTable = 0;
inline constexpr int kSearchedColumns[] = {8, 16, 9};
// The start time, compared by prefix (comparison 8), has an index in NOCASE order.
inline constexpr int kPrefixTable = 0;
inline constexpr int kPrefixColumn = 14;
inline constexpr size_t kTrigram = 3;
// A search text longer than this many characters is looked for by a few of its trigrams, then
// by the exact test on the rows that have them all: as one phrase, the engine would read the
// index once for each of its characters (34 s for a text of a million).
inline constexpr size_t kLongSearch = 32;
inline constexpr size_t kNarrowingTrigrams = 8;

// How a value is bound: as given, or as a bound of the prefix range that narrows comparison 8.
enum class BindForm : uint8_t { value, prefixLow, prefixHigh, trigrams, lowered };

struct Bind {
    const ColumnValue* value;
    BindForm form;
};

// The characters of the text (a surrogate pair counts once), and the same counted up to limit.
size_t characters(std::u16string_view text);
size_t charactersUpTo(std::u16string_view text, size_t limit);
char16_t asciiLower(char16_t c);
// Whether a prefix has the high bound of its range in NOCASE order (see sqlite_sql.cpp).
bool hasHighBound(std::u16string_view prefix);
bool wellFormed(std::u16string_view text);
// The FTS5 expression that narrows a long search to a few of its trigrams.
void narrowingQuery(std::u16string_view text, std::u16string& out);
void appendName(std::string& sql, std::string_view name);
// Whether comparison 7 on that column is served by the search table.
bool searchedColumn(int table, int column);
std::string_view searchTable();

// The key and, when sql is given, the text of a WHERE clause; values in bind order. The key
// records every choice that changes the text, so one key always stands for one statement.
class WhereWriter {
public:
    WhereWriter(const TableDef& def, int table, bool indexes, std::string& key, std::string* sql,
                std::vector<Bind>& binds)
        : def_(def), table_(table), indexes_(indexes), key_(key), sql_(sql), binds_(binds) {}

    // The one group that is not empty, when one trigram MATCH serves all of it; else null.
    const Group* soleSearch(std::span<const Group> where) const {
        const Group* sole = nullptr;
        for (const Group& group : where) {
            if (group.conditions.empty()) continue;
            if (sole) return nullptr;
            sole = &group;
        }
        if (!sole || searchEnd(sole->conditions, 0, sole->any) != sole->conditions.size() ||
            narrowed(sole->conditions[0]))
            return nullptr;
        return sole;
    }

    // The WHERE clause of a select from the search table itself, for a group soleSearch gave.
    void writeSearch(const Group& group) {
        key_ += 'D';
        key_ += static_cast<char>(group.conditions[0].column);
        text(" WHERE ");
        match(group.conditions, 0, group.conditions.size(), false);
    }

    void write(std::span<const Group> where) {
        if (where.empty()) return;
        text(" WHERE ");
        for (size_t g = 0; g < where.size(); ++g) {
            if (g) text(" AND ");
            const Group& group = where[g];
            key_ += static_cast<char>(group.any ? 'o' : 'a');
            if (group.conditions.empty()) {
                text("1");
                continue;
            }
            text("(");
            const auto& conds = group.conditions;
            for (size_t c = 0; c < conds.size();) {
                if (c) text(group.any ? " OR " : " AND ");
                c = condition(conds, c, group.any);
            }
            text(")");
        }
    }

private:
    void text(std::string_view s) {
        if (sql_) *sql_ += s;
    }
    void name(int column) {
        if (sql_) appendName(*sql_, def_.columns[column].name);
    }
    void bind(const ColumnValue& value, BindForm form = BindForm::value) { binds_.push_back({&value, form}); }

    // Where the value occurs in the column's text, both folded as lower() folds: ASCII only.
    void literalSearch(const Condition& cond, std::string_view position) {
        text("instr(lower(");
        name(cond.column);
        text("),lower(?))");
        text(position);
        bind(cond.value);
    }

    // The same test of a long text, lowered before it is bound: in SQL the engine would convert
    // it three times (to UTF-8 for lower(), its result back to the file's UTF-16, then again
    // for instr()). A parameter already bound may be named instead of binding the text again.
    void longLiteralSearch(const Condition& cond, std::string_view bound) {
        text("instr(lower(");
        name(cond.column);
        text("),");
        text(bound.empty() ? "?" : bound);
        text(")>0");
        if (bound.empty()) bind(cond.value, BindForm::lowered);
    }

    // A long text of malformed UTF-16 has no pieces to narrow by: the exact test alone, over
    // every row, is still bounded by the rows.
    bool searchable(const Condition& cond) const {
        if (!indexes_ || cond.match != Match::contains || !searchedColumn(table_, cond.column)) return false;
        const size_t count = charactersUpTo(cond.value.text, kLongSearch + 1);
        return count >= kTrigram && (count <= kLongSearch || wellFormed(cond.value.text));
    }

    static bool narrowed(const Condition& cond) {
        return charactersUpTo(cond.value.text, kLongSearch + 1) > kLongSearch;
    }

    // Searchable like the one before it, which has the same text.
    bool searchableAlike(const Condition& cond) const {
        return cond.match == Match::contains && searchedColumn(table_, cond.column);
    }

    static bool sameText(std::u16string_view a, std::u16string_view b) {
        return (a.data() == b.data() && a.size() == b.size()) || a == b;
    }

    static bool coversSearchTable(const std::vector<Condition>& conds, size_t begin, size_t end) {
        for (int column : kSearchedColumns) {
            bool named = false;
            for (size_t i = begin; i < end && !named; ++i) named = conds[i].column == column;
            if (!named) return false;
        }
        return true;
    }

    // The end of the run of conditions from c that one trigram MATCH serves: consecutive
    // alternatives with the same text; c itself when none does.
    size_t searchEnd(const std::vector<Condition>& conds, size_t c, bool any) const {
        if (!searchable(conds[c])) return c;
        size_t end = c + 1;
        while (any && end < conds.size() && sameText(conds[end].value.text, conds[c].value.text) &&
               searchableAlike(conds[end]))
            ++end;
        return end;
    }

    // The MATCH of the search table for conditions [c, end): the text as one phrase, or when
    // narrowed, a few of its trigrams.
    void match(const std::vector<Condition>& conds, size_t c, size_t end, bool narrowing) {
        key_ += narrowing ? 'n' : 'm';
        key_ += static_cast<char>(end - c);
        for (size_t i = c + 1; i < end; ++i) key_ += static_cast<char>(conds[i].column);
        if (sql_) appendName(*sql_, searchTable());
        text(" MATCH ('");
        // A column filter over every column of the search table selects the same rows, but
        // the engine would copy each position list through it.
        if (!coversSearchTable(conds, c, end)) {
            text("{");
            for (size_t i = c; i < end; ++i) {
                if (i > c) text(" ");
                name(conds[i].column);
            }
            text("} : ");
        }
        if (narrowing) {
            text("(' || ? || ')')");
            bind(conds[c].value, BindForm::trigrams);
            return;
        }
        // The text as one FTS5 string: every character literal, quotes doubled.
        text("\"' || replace(lower(?),'\"','\"\"') || '\"')");
        bind(conds[c].value);
    }

    // Writes the condition at c (with the ones merged into it); returns the index after them.
    size_t condition(const std::vector<Condition>& conds, size_t c, bool any) {
        const Condition& cond = conds[c];
        key_ += static_cast<char>(cond.column);
        if (size_t end = searchEnd(conds, c, any); end > c) {
            const bool narrowing = narrowed(cond);
            text(narrowing ? "(\"rowid\" IN (SELECT rowid FROM " : "\"rowid\" IN (SELECT rowid FROM ");
            if (sql_) appendName(*sql_, searchTable());
            text(" WHERE ");
            match(conds, c, end, narrowing);
            text(")");
            if (narrowing) {
                // The exact test of each alternative, on the rows that have every trigram; the
                // alternatives share one parameter, so that the engine converts the text once.
                text(" AND (");
                longLiteralSearch(cond, {});
                const std::string shared = "?" + std::to_string(binds_.size());
                for (size_t i = c + 1; i < end; ++i) {
                    text(" OR ");
                    longLiteralSearch(conds[i], shared);
                }
                text("))");
            }
            return end;
        }
        switch (cond.match) {
            case Match::equal:
                key_ += '=';
                name(cond.column);
                text("=?");
                bind(cond.value);
                break;
            case Match::contains:  // lower() folds ASCII letters only; instr() is literal
                key_ += 'c';
                literalSearch(cond, ">0");
                break;
            case Match::startsWith:
                if (indexes_ && table_ == kPrefixTable && cond.column == kPrefixColumn && !cond.value.text.empty()) {
                    bool high = hasHighBound(cond.value.text);
                    key_ += high ? 'R' : 'r';
                    name(cond.column);
                    text(" COLLATE NOCASE>=? AND ");
                    bind(cond.value, BindForm::prefixLow);
                    if (high) {
                        name(cond.column);
                        text(" COLLATE NOCASE<? AND ");
                        bind(cond.value, BindForm::prefixHigh);
                    }
                } else {
                    key_ += 's';
                }
                literalSearch(cond, "=1");
                break;
        }
        return c + 1;
    }

    const TableDef& def_;
    int table_;
    bool indexes_;
    std::string& key_;
    std::string* sql_;
    std::vector<Bind>& binds_;
};

}  // namespace tessik_detail::sqlite
