// The PostgreSQL engine's text forms, which need no server: what a text is stored as, and the
// patterns and bounds of the comparisons.
#include <gtest/gtest.h>

#include <string>

#include "tessik/postgres/postgres_text.h"

namespace {

using namespace tessik_detail::pg;

// A lone surrogate is stored as U+FFFF followed by the surrogate raised by 0x800: 0xD83D becomes
// U+E03D. U+FFFF itself is doubled, so the marker stays unambiguous, and U+E03D without a marker
// before it is just that character.
TEST(PostgresText, EveryUtf16TextComesBackAsItWasGiven) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string stored;  // the UTF-8 the server holds
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Plan A", "Plan A"},
        {"two- and three-byte characters", u"é年", "\xC3\xA9\xE5\xB9\xB4"},
        {"a surrogate pair", u"\U0001F4C5", "\xF0\x9F\x93\x85"},
        {"a lone high surrogate", u"x\xD83D", "x\xEF\xBF\xBF\xEE\x80\xBD"},
        {"a lone low surrogate first", u"\xDE00y", "\xEF\xBF\xBF\xEE\x98\x80y"},
        {"reversed surrogates", u"\xDE00\xD83D", "\xEF\xBF\xBF\xEE\x98\x80\xEF\xBF\xBF\xEE\x80\xBD"},
        {"U+FFFF itself", u"\xFFFF", "\xEF\xBF\xBF\xEF\xBF\xBF"},
        {"a private-use character alone", u"\xE03D", "\xEE\x80\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored;
        toStored(c.text, stored);
        EXPECT_EQ(stored, c.stored);
        std::u16string back;
        fromStored(stored, back);
        EXPECT_EQ(back, c.text);
    }
}

// With true the pattern has a % at both ends, with false at the end alone. A %, _ or backslash in
// the text gets a backslash before it.
TEST(PostgresText, PatternsTakeEveryCharacterLiterally) {
    EXPECT_EQ(likePattern("50%_a\\b", true), "%50\\%\\_a\\\\b%");
    EXPECT_EQ(likePattern("2024-", false), "2024-%");
    EXPECT_EQ(likePattern("", true), "%%");
    std::string folded = "AbZ[ÉX";
    asciiLower(folded);
    EXPECT_EQ(folded, "abz[Éx") << "only ASCII letters fold";
}

// The bound is the prefix with its last code point raised by one: U+00BF gives U+00C0, and U+D7FF
// gives U+E000, past the surrogates. Nothing follows U+10FFFF, so there is no bound.
TEST(PostgresText, ThePrefixBoundLiesAboveEveryTextWithThePrefix) {
    struct Case {
        const char* name;
        std::string prefix;
        bool has;
        std::string high;
    };
    const Case cases[] = {
        {"ASCII", "2024-0", true, "2024-1"},
        {"the last of two bytes", "a\xC2\xBF", true, "a\xC3\x80"},
        {"below the surrogates", "\xED\x9F\xBF", true, "\xEE\x80\x80"},
        {"the last code point", "a\xF4\x8F\xBF\xBF", false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string high;
        ASSERT_EQ(prefixHighBound(c.prefix, high), c.has);
        if (!c.has) continue;
        EXPECT_EQ(high, c.high);
        // std::string compares bytes as unsigned, which for UTF-8 is code point order.
        EXPECT_LT(c.prefix + "\xF4\x8F\xBF\xBF", high) << "the longest text with the prefix is below";
    }
}

TEST(PostgresText, NamesAreQuoted) {
    std::string sql;
    appendIdentifier(sql, "tessik_user_7");
    // Appended to the same string; the inner quote is doubled.
    appendIdentifier(sql, "a\"b");
    EXPECT_EQ(sql, "\"tessik_user_7\"\"a\"\"b\"");
}

}  // namespace
