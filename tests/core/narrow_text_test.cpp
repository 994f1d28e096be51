/*
 * Checks the conversion between UTF-16 text and the bytes of the process's codeset, in both
 * directions. Two kinds of check carry it: texts with hand-written results, and generated texts
 * whose result is compared with that of zandrel::iconv_path, which serves as the yardstick.
 * Because the codeset follows the process's locale, the InChild suites run in child processes,
 * started by one test that goes through the locales, while main leaves them out of the plain run.
 * The helpers at the top are shared by those suites; the generators use fixed seeds, so a failing
 * round can be repeated.
 */
#include "core/narrow_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_child.h"

namespace {

using zandrel::toNarrow;
using zandrel::toWide;

// Counted in bytes of the narrow text. 1023 is 3 * 341, so three-byte characters can fill it
// exactly, while two-byte or four-byte ones alone leave a rest, which the tests of the bound make
// use of.
constexpr size_t kBound = 1023;

std::u16string repeat(std::u16string_view piece, size_t times) {
    std::u16string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Where the direct loops stand in for iconv (UTF-8; ASCII in "C", GB18030 and GBK) they must
// give exactly what iconv gives, replacements and the cut at the bound included.
void expectRandomTextsMatchIconv(int rounds) {
    std::mt19937 random(20240611);
    auto unit = [&random]() -> char16_t {
        // One draw picks the class and the value. Where the range shares a factor with 6, the
        // value comes from higher bits: 0x780 is a multiple of 6, so r % 0x780 with r % 6 == 1
        // would reach just a sixth of the range. No branch gives zero, which would end the text
        // early.
        uint32_t r = random();
        switch (r % 6) {
            case 0: return static_cast<char16_t>(0x20 + r % 95);
            case 1: return static_cast<char16_t>(0x80 + (r >> 8) % 0x780);
            case 2: return static_cast<char16_t>(0x4E00 + (r >> 8) % 0x5000);
            case 3: return static_cast<char16_t>(0xD800 + (r >> 8) % 0x800);
            default: return static_cast<char16_t>(1 + (r >> 16) % 0xFFFF);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        std::u16string wide(random() % 64, u'x');
        for (char16_t& c : wide) c = unit();
        std::string narrow(random() % 64, 'x');
        // On average two bytes in three are anything but zero and the third is a trail byte, 0x80
        // to 0xBF, so that longer UTF-8 sequences get completed now and then.
        for (char& c : narrow) c = static_cast<char>(random() % 3 ? 1 + random() % 255 : 0x80 + random() % 0x40);
        // A UTF-16 unit takes at most three bytes in UTF-8 (a pair takes four for two units), so
        // the bound ranges from 0 to one past the longest result.
        size_t bound = random() % (wide.size() * 3 + 2);
        ASSERT_EQ(toNarrow(wide, bound), zandrel::iconv_path::toNarrow(wide, bound)) << "round " << round;
        ASSERT_EQ(toNarrow(wide, kBound), zandrel::iconv_path::toNarrow(wide, kBound)) << "round " << round;
        ASSERT_EQ(toWide(narrow), zandrel::iconv_path::toWide(narrow)) << "round " << round;
    }
}

// Every lead byte before every second byte, then trail bytes: each form UTF-8 knows, cut or whole.
void expectEveryBytePairMatchesIconv() {
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            // For 0xE4 0xB8 the lengths 2 to 5 give a cut sequence, the whole character U+4E00,
            // the same with a stray 0xBF, and that with ASCII behind it.
            std::string bytes{static_cast<char>(first), static_cast<char>(second), '\x80', '\xbf', 'A'};
            for (size_t n = 2; n <= bytes.size(); ++n)
                ASSERT_EQ(toWide(bytes.substr(0, n)), zandrel::iconv_path::toWide(bytes.substr(0, n)))
                    << first << " " << second << " " << n;
        }
    }
}

// A unit or byte at the edge of what the loops take at once, at every place of an ASCII text of
// every length up to a few chunks.
void expectEdgesAnywhereMatchIconv() {
    // Both sides of the steps in the length of the UTF-8 form (0x7F and 0x80, 0x7FF and 0x800) and
    // of the surrogate range and its two halves.
    const char16_t units[] = {1,      0x7F,   0x80,   0xFF,   0x100,  0x7FF,  0x800, 0xD7FF,
                              0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    const unsigned char bytes[] = {0x7F, 0x80, 0xBF, 0xC2, 0xE4, 0xED, 0xF0, 0xFF};
    for (size_t size = 1; size <= 40; ++size) {
        for (size_t at = 0; at < size; ++at) {
            for (char16_t unit : units) {
                std::u16string wide = repeat(u"a", size);
                wide[at] = unit;
                // A bound of at is filled by the ASCII before the unit, so the unit itself must be
                // left out; kBound lets it in.
                for (size_t bound : {at, kBound})
                    ASSERT_EQ(toNarrow(wide, bound), zandrel::iconv_path::toNarrow(wide, bound))
                        << "unit " << int{unit} << " at " << at << " of " << size << ", bound " << bound;
            }
            for (unsigned char byte : bytes) {
                std::string narrow = repeat("a", size);
                narrow[at] = static_cast<char>(byte);
                ASSERT_EQ(toWide(narrow), zandrel::iconv_path::toWide(narrow))
                    << "byte " << int{byte} << " at " << at << " of " << size;
            }
        }
    }
}

// Texts made of runs, so that runs of ASCII start and end at every place in and across the
// chunks the loops take at once, also in texts too long for the stack and in destinations that
// already hold a text, longer or shorter. Every third text is ASCII alone, now and then with a
// zero in it.
void expectRunsMatchIconvIntoAnyDestination(int rounds) {
    std::mt19937 random(7);
    // Of each kind, a random character: ASCII, two bytes, three bytes, a pair, lone surrogates.
    auto character = [&random](uint32_t kind) -> std::u16string {
        const uint32_t r = random();
        switch (kind) {
            case 0: return {static_cast<char16_t>(1 + r % 0x7F)};
            case 1: return {static_cast<char16_t>(0x80 + r % 0x780)};
            // Odd draws land in 0x800 to 0xD7FF, even ones in 0xE000 to 0xFFFF, so the surrogates
            // in between stay out of this kind.
            case 2: return {static_cast<char16_t>(r % 2 ? 0x800 + r % 0xD000 : 0xE000 + r % 0x2000)};
            case 3:
                return {static_cast<char16_t>(0xD800 + r % 0x400), static_cast<char16_t>(0xDC00 + (r >> 10) % 0x400)};
            // Two of these in a row may happen to form a pair, high before low, which then has to
            // convert as one character.
            default: return {static_cast<char16_t>(0xD800 + r % 0x800)};
        }
    };
    auto runs = [&](size_t size, bool asciiAlone) {
        std::u16string wide;
        while (wide.size() < size) {
            const uint32_t kind = asciiAlone || random() % 2 ? 0 : random() % 5;
            for (uint32_t n = random() % 20; n > 0; --n) wide += character(kind);
        }
        if (random() % 8 == 0) wide[random() % wide.size()] = u'\0';
        return wide;
    };
    for (int round = 0; round < rounds; ++round) {
        const std::u16string wide = runs(round % 10 == 0 ? 1000 + random() % 1500 : random() % 80 + 1, round % 3 == 0);
        const size_t bound = random() % 4 == 0 ? SIZE_MAX : random() % (wide.size() * 3 + 2);
        const std::string narrow = zandrel::iconv_path::toNarrow(wide, SIZE_MAX);
        SCOPED_TRACE("round " + std::to_string(round));
        // Filled beforehand with up to 39 characters: equality afterwards shows that the old text
        // is replaced, neither kept in front nor left over behind a shorter result.
        std::string toServer(random() % 40, 'x');
        zandrel::toNarrow(wide, bound, &toServer);
        ASSERT_EQ(toServer, zandrel::iconv_path::toNarrow(wide, bound));
        std::u16string toLocal(random() % 40, u'x');
        zandrel::toWide(narrow, &toLocal);
        ASSERT_EQ(toLocal, zandrel::iconv_path::toWide(narrow));
        // The extra 1 lets the cut keep the whole text and keeps the modulus above zero when
        // narrow is empty, as with a zero at the front of wide.
        const std::string cut = narrow.substr(0, random() % (narrow.size() + 1));
        ASSERT_EQ(toWide(cut), zandrel::iconv_path::toWide(cut));
        const std::string zeroInside = cut + '\0' + narrow;
        ASSERT_EQ(toWide(zeroInside), zandrel::iconv_path::toWide(zeroInside));
    }
}

// In ASCII, GB18030 and GBK the loops take texts of ASCII alone, iconv every other: fewer
// rounds of mixed texts than in UTF-8, the same edges.
void expectFewerRoundsMatchIconv() {
    expectRandomTextsMatchIconv(2000);
    expectEdgesAnywhereMatchIconv();
    expectRunsMatchIconvIntoAnyDestination(1500);
}

// The text converts into the codeset's bytes and back into itself.
void expectBothWays(const std::u16string& wide, const std::string& narrow) {
    EXPECT_EQ(toNarrow(wide, kBound), narrow);
    EXPECT_EQ(toWide(narrow), wide);
}

TEST(NarrowText, EachCodesetBehavesInItsOwnProcess) {
    struct Case {
        const char* suite;
        const char* locale;
    };
    static const Case cases[] = {
        {"InChildUtf8", "C.UTF-8"},
        {"InChildAscii", "C"},
        {"InChildGb18030", "zh_CN.GB18030"},
        {"InChildGbk", "zh_CN.GBK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        // A missing locale fails the test at once instead of skipping its suite unnoticed; the
        // cases after it are not run either.
        ASSERT_TRUE(ztest::localeInstalled(c.locale)) << c.locale << " is missing: install locales-all";
        EXPECT_EQ(ztest::runSuiteInChild(c.suite, c.locale), 0);
    }
}

// Whatever the codeset: ASCII is ASCII, and a zero ends a text.
TEST(NarrowText, ZeroEndsTextAndEmptyStaysEmpty) {
    EXPECT_EQ(toNarrow(u"", kBound), "");
    EXPECT_EQ(toWide(""), u"");
    EXPECT_EQ(toNarrow(std::u16string(u"ab\0cd", 5), kBound), "ab");
    EXPECT_EQ(toWide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(toWide(std::string("\0cd", 3)), u"");
    EXPECT_EQ(toWide("plain ASCII ~!"), u"plain ASCII ~!");
}

TEST(NarrowText, WideToNarrowKeepsTheBound) {
    EXPECT_EQ(toNarrow(repeat(u"a", kBound), kBound), repeat("a", kBound));
    EXPECT_EQ(toNarrow(repeat(u"a", kBound + 1), kBound), repeat("a", kBound));
    EXPECT_EQ(toNarrow(repeat(u"a", 100000), kBound), repeat("a", kBound));
}

TEST(NarrowText, NarrowToWideHasNoLimit) { EXPECT_EQ(toWide(repeat("a", 100000)), repeat(u"a", 100000)); }

// ---- UTF-8 ----------------------------------------------------------------------------------

TEST(InChildUtf8, Codeset) { EXPECT_EQ(zandrel::narrowCodeset(), "UTF-8"); }

TEST(InChildUtf8, DirectLoopsMatchIconv) {
    expectRandomTextsMatchIconv(20000);
    expectEveryBytePairMatchesIconv();
    expectEdgesAnywhereMatchIconv();
    expectRunsMatchIconvIntoAnyDestination(3000);
}

TEST(InChildUtf8, ConvertsEveryCharacterBothWays) {
    expectBothWays(u"Caf\u00e9 \u4e2d\u6587 \u20ac \U0001F600 end",
                   "Caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xe2\x82\xac \xf0\x9f\x98\x80 end");
}

TEST(InChildUtf8, ReplacesWhatIsInvalidAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string narrow;
    };
    // Literals are split where a hex digit follows, because the escape would swallow it. A lone
    // surrogate costs one question mark; in the fourth case the second high surrogate pairs up
    // with 0xDC00 into U+10000, so just the first is replaced.
    const Case toNarrowCases[] = {
        {"lone high surrogate",
         u"a\xD800"
         u"b",
         "a?b"},
        {"lone low surrogate",
         u"a\xDC00"
         u"b",
         "a?b"},
        {"high surrogate at the end", u"ab\xDBFF", "ab?"},
        {"two high surrogates then a pair", u"\xD800\xD800\xDC00x", "?\xf0\x90\x80\x80x"},
        {"reversed pair", u"\xDC00\xD800", "??"},
    };
    for (const Case& c : toNarrowCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toNarrow(c.wide, kBound), c.narrow);
    }
    // Replacement goes byte by byte, not sequence by sequence: the encoded surrogate 0xED 0xA0
    // 0x80 gives three U+FFFD, the four bytes beyond U+10FFFF give four.
    const Case toWideCases[] = {
        {"stray byte",
         u"a\uFFFD"
         u"b",
         "a\xff"
         "b"},
        {"cut-off sequence at the end", u"a\uFFFD\uFFFD", "a\xe4\xb8"},
        {"cut-off sequence before ASCII", u"\uFFFD\uFFFDA",
         "\xe4\xb8"
         "A"},
        {"overlong form", u"\uFFFD\uFFFDx", "\xc0\xafx"},
        {"encoded surrogate", u"\uFFFD\uFFFD\uFFFDx", "\xed\xa0\x80x"},
        {"beyond U+10FFFF", u"\uFFFD\uFFFD\uFFFD\uFFFDx", "\xf4\x90\x80\x80x"},
        {"lone trail bytes", u"\uFFFD\uFFFD\u4e2d", "\x80\xbf\xe4\xb8\xad"},
    };
    for (const Case& c : toWideCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toWide(c.narrow), c.wide);
    }
}

TEST(InChildUtf8, BoundFallingInsideACharacterCutsBeforeIt) {
    const std::u16string chinese = repeat(u"\u4e2d", 341);  // 1023 bytes
    EXPECT_EQ(toNarrow(chinese, kBound), repeat("\xe4\xb8\xad", 341));
    // 1 + 340 * 3 is 1021 and one more character would make 1024; with two letters in front it is
    // 1022 against 1025. Three letters and 255 four-byte characters give exactly 1023.
    EXPECT_EQ(toNarrow(u"a" + chinese, kBound), "a" + repeat("\xe4\xb8\xad", 340));
    EXPECT_EQ(toNarrow(u"ab" + chinese, kBound), "ab" + repeat("\xe4\xb8\xad", 340));
    EXPECT_EQ(toNarrow(u"abc" + repeat(u"\U0001F600", 300), kBound), "abc" + repeat("\xf0\x9f\x98\x80", 255));
}

// ---- ASCII, the C locale --------------------------------------------------------------------

TEST(InChildAscii, Codeset) { EXPECT_EQ(zandrel::narrowCodeset(), "ANSI_X3.4-1968"); }

TEST(InChildAscii, DirectLoopsMatchIconv) { expectFewerRoundsMatchIconv(); }

TEST(InChildAscii, NonAsciiBecomesAnEquivalentOrQuestionMark) {
    std::string accented = toNarrow(u"Caf\u00e9!", kBound);
    // What the accented letter becomes depends on iconv's transliteration in this locale, so both
    // outcomes pass.
    EXPECT_TRUE(accented == "Cafe!" || accented == "Caf?!") << accented;
    EXPECT_EQ(toNarrow(u"\u4e2d\u6587 ok", kBound), "?? ok");
    EXPECT_EQ(toNarrow(u"\u20ac5", kBound), "EUR5");
    EXPECT_EQ(toNarrow(u"\U0001F600|\xD800|", kBound), "?|?|");
    EXPECT_EQ(toWide("caf\xc3\xa9!"), u"caf\uFFFD\uFFFD!");
}

TEST(InChildAscii, TransliterationThatDoesNotFitIsLeftOutWhole) {
    // EUR needs three bytes: after 1021 letters two are left and nothing of it is written, after
    // 1020 it fits exactly.
    EXPECT_EQ(toNarrow(repeat(u"a", 1021) + u"\u20ac", kBound), repeat("a", 1021));
    EXPECT_EQ(toNarrow(repeat(u"a", 1020) + u"\u20ac", kBound), repeat("a", 1020) + "EUR");
}

// ---- GB18030 and GBK ------------------------------------------------------------------------

TEST(InChildGb18030, Codeset) { EXPECT_EQ(zandrel::narrowCodeset(), "GB18030"); }

TEST(InChildGb18030, DirectLoopsMatchIconv) { expectFewerRoundsMatchIconv(); }

TEST(InChildGb18030, ConvertsEveryCharacterBothWays) {
    expectBothWays(u"\u4e2d\u6587 Caf\u00e9 \U0001F600", "\xd6\xd0\xce\xc4 Caf\xa8\xa6 \x94\x39\xfc\x36");
}

TEST(InChildGb18030, ReplacesWhatIsInvalidAndKeepsTheRest) {
    EXPECT_EQ(toWide("\xff\xd6\xd0"), u"\uFFFD\u4e2d");
    EXPECT_EQ(toWide("\xd6\xd0\x81"), u"\u4e2d\uFFFD");
    // 0x81 0x30 could open a four-byte character, but the blank cannot follow: the lead alone is
    // replaced and 0x30 is read again as the digit 0.
    EXPECT_EQ(toWide("\x81\x30 x"), u"\uFFFD0 x");
    EXPECT_EQ(toNarrow(u"\xDC00\u4e2d", kBound), "?\xd6\xd0");
}

TEST(InChildGb18030, BoundFallingInsideACharacterCutsBeforeIt) {
    const std::u16string chinese = repeat(u"\u4e2d", 511);  // 1022 bytes
    EXPECT_EQ(toNarrow(u"a" + chinese, kBound), "a" + repeat("\xd6\xd0", 511));
    // 2 + 510 * 2 is 1022, one byte short of another character; four-byte ones stop at 1 + 255 *
    // 4, which is 1021.
    EXPECT_EQ(toNarrow(u"ab" + chinese, kBound), "ab" + repeat("\xd6\xd0", 510));
    EXPECT_EQ(toNarrow(u"a" + repeat(u"\U0001F600", 256), kBound), "a" + repeat("\x94\x39\xfc\x36", 255));
}

// Each thread has its own iconv state: converting at once gives what converting alone gives.
TEST(InChildGb18030, ThreadsConvertAtOnce) {
    std::vector<std::u16string> texts;
    // The lengths differ so that one thread's text taken for another's would show. The first part
    // takes 250 to 285 bytes and 300 four-byte characters follow, so the bound cuts every text.
    for (int i = 0; i < 8; ++i) texts.push_back(repeat(u"\u4e2d\u6587x", 50 + i) + repeat(u"\U0001F600", 300));
    std::vector<std::string> expected;
    for (const auto& text : texts) expected.push_back(toNarrow(text, kBound));
    std::vector<int> wrong(texts.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < texts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::string narrow = toNarrow(texts[t], kBound);
                if (narrow != expected[t] || toWide(narrow) + u"" != toWide(expected[t])) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < texts.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(InChildGbk, Codeset) { EXPECT_EQ(zandrel::narrowCodeset(), "GBK"); }

TEST(InChildGbk, DirectLoopsMatchIconv) { expectFewerRoundsMatchIconv(); }

TEST(InChildGbk, ConvertsWhatItHasAndReplacesTheRest) {
    EXPECT_EQ(toNarrow(u"\u4e2d\u6587 \U0001F600.", kBound), "\xd6\xd0\xce\xc4 ?.");
    EXPECT_EQ(toWide("\xd6\xd0\xce\xc4"), u"\u4e2d\u6587");
    // 1 + 511 * 2 fills the 1023 bytes exactly.
    EXPECT_EQ(toNarrow(u"a" + repeat(u"\u4e2d", 600), kBound), "a" + repeat("\xd6\xd0", 511));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    ztest::leaveChildSuitesOut();
    return RUN_ALL_TESTS();
}
