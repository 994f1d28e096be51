#include "sqlite/sqlite_sql.h"

#include "text/code_points.h"

namespace tessik_detail::sqlite {

// The characters of the text, counted up to limit.
size_t charactersUpTo(std::u16string_view text, size_t limit) {
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < limit; ++i) n += !unicode::isLowSurrogate(text[i]);
    return n;
}

size_t characters(std::u16string_view text) {
    size_t n = 0;
    for (char16_t c : text) n += !unicode::isLowSurrogate(c);
    return n;
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// In NOCASE order every text that starts with the prefix lies in [prefix, high), high being the
// lowered prefix with its last character raised by one; the exact test stays in the statement.
// No high bound where raising would leave the characters below the surrogates.
bool hasHighBound(std::u16string_view prefix) { return !prefix.empty() && prefix.back() < 0xD7FF; }

// Well-formed UTF-16: the engine converts a lone surrogate together with the unit after it, so
// that a piece of such a text need not convert as it does inside the whole.
bool wellFormed(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); i += unicode::unitsAt(text, i))
        if (unicode::isSurrogate(text[i]) && unicode::unitsAt(text, i) == 1) return false;
    return true;
}

// kNarrowingTrigrams of the text's trigrams, spread evenly over it, as the FTS5 expression
// "t1" AND "t2" AND ...: lowered as the index holds them, quotes doubled. Every text that
// contains the whole contains each of them. For a text longer than kLongSearch characters.
void narrowingQuery(std::u16string_view text, std::u16string& out) {
    out.clear();
    const size_t count = characters(text);
    std::u16string_view taken[kNarrowingTrigrams];
    size_t next = 0, distinct = 0;
    for (size_t i = 0, at = 0; i < text.size() && next < kNarrowingTrigrams; i += unicode::unitsAt(text, i), ++at) {
        if (at != next * (count - kTrigram) / (kNarrowingTrigrams - 1)) continue;
        ++next;
        size_t end = i;
        for (size_t k = 0; k < kTrigram; ++k) end += unicode::unitsAt(text, end);
        const std::u16string_view trigram = text.substr(i, end - i);
        bool seen = false;
        for (size_t k = 0; k < distinct && !seen; ++k) seen = taken[k] == trigram;
        if (seen) continue;
        taken[distinct++] = trigram;
        if (!out.empty()) out += u" AND ";
        out += u'"';
        for (char16_t c : trigram) {
            out += asciiLower(c);
            if (c == u'"') out += u'"';
        }
        out += u'"';
    }
}

void appendName(std::string& sql, std::string_view name) {
    sql += '"';
    sql += name;
    sql += '"';
}

bool searchedColumn(int table, int column) {
    if (table != kSearchedTable) return false;
    for (int c : kSearchedColumns)
        if (c == column) return true;
    return false;
}

std::string_view searchTable() { return "notices_text"; }

}  // namespace tessik_detail::sqlite
