// Comparisons 7 and 8 on the notice texts and the start time are served by indexes; their rows
// must be exactly the scan's: ASCII letters folded and nothing else, every character literal.
#include "tessik/testing/test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/component_bank.h"

namespace {

using namespace ctest;
using db::stFieldData;
using db::stGroup;
using db::stSequenceData;

constexpr uint32_t kEqual = 0, kContains = 7, kStartsWith = 8;
constexpr uint32_t kU32 = 5, kText = 8;
constexpr uint32_t kId = col(N::noticeId), kCategory = col(N::category), kTitle = col(N::text8), kText9 = col(N::text9),
                   kStart = col(N::startTime), kText16 = col(N::text16);
constexpr uint32_t kSearched[] = {kTitle, kText16, kText9};

// Characters that a LIKE pattern, an FTS query, an unescaped quote or a fold beyond ASCII
// would treat differently from the scan; a pair of surrogates; Chinese.
const std::u16string kAlphabet = u"aAbBzZ%_'\"*-:(){}^ .\u00c4\u00e4\u4f1a\u8bae\u7eaa\U0001F600";

struct Notice {
    uint32_t category = 0;
    std::u16string title, text16, text9, start;
};

std::u16string folded(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

bool contains(const std::u16string& text, const std::u16string& term) {
    return folded(text).find(folded(term)) != std::u16string::npos;
}

bool startsWith(const std::u16string& text, const std::u16string& term) {
    return folded(text).rfind(folded(term), 0) == 0;
}

class SearchIndexTest : public BankTest {
protected:
    uint32_t add(const Notice& n) {
        std::vector<stSequenceData> seq;
        int rc = table(kNotices).add({{kCategory, kU32, &n.category},
                                      {kTitle, kText, n.title.c_str()},
                                      {kText16, kText, n.text16.c_str()},
                                      {kText9, kText, n.text9.c_str()},
                                      {kStart, kText, n.start.c_str()}},
                                     seq);
        EXPECT_EQ(rc, 0);
        uint32_t id = seq.empty() ? 0 : seq[0].value;
        model_[id] = n;
        return id;
    }

    // The rows a search of the three texts selects (as the notice list asks for them), with
    // the indexes allowed or not; and what the scan's definition selects.
    std::vector<uint32_t> anyText(const std::u16string& term, bool indexes, const uint32_t* category = nullptr) {
        std::vector<stGroup> groups(1, stGroup{{}, 1});
        for (uint32_t column : kSearched)
            groups[0].conditions.push_back(when(kNotices, column, kContains, term.c_str(), kText));
        if (category) groups.push_back({{when(kNotices, kCategory, kEqual, category, kU32)}, 1});
        return search(groups, indexes);
    }

    std::vector<uint32_t> prefix(const std::u16string& term, bool indexes) {
        std::vector<stGroup> groups{{{when(kNotices, kStart, kStartsWith, term.c_str(), kText)}, 1}};
        return search(groups, indexes);
    }

    std::vector<uint32_t> search(std::vector<stGroup>& groups, bool indexes) {
        tessik_detail::test::useSearchIndexes(bank_, indexes);
        int rc = 0;
        std::vector<uint32_t> ids = idsWhere(table(kNotices), &groups, &rc);
        tessik_detail::test::useSearchIndexes(bank_, true);
        EXPECT_TRUE(rc == 0 || rc == 100) << rc;
        lastResult_ = rc;
        return ids;
    }

    template <class Pass>
    std::vector<uint32_t> expected(Pass pass) const {
        std::vector<uint32_t> ids;
        for (const auto& [id, n] : model_)
            if (pass(n)) ids.push_back(id);
        return ids;
    }

    std::vector<uint32_t> expectedAnyText(const std::u16string& term, const uint32_t* category = nullptr) const {
        return expected([&](const Notice& n) {
            return (!category || n.category == *category) &&
                   (contains(n.title, term) || contains(n.text16, term) || contains(n.text9, term));
        });
    }

    void expectSearchesAgree(const std::vector<std::u16string>& terms) {
        for (const std::u16string& term : terms) {
            std::string shown(term.begin(), term.end());
            SCOPED_TRACE("term of " + std::to_string(term.size()) + " units: " + shown);
            const std::vector<uint32_t> want = expectedAnyText(term);
            EXPECT_EQ(anyText(term, true), want);
            EXPECT_EQ(anyText(term, false), want);
            const uint32_t category = 1;
            EXPECT_EQ(anyText(term, true, &category), expectedAnyText(term, &category));
            const auto wantPrefix = expected([&](const Notice& n) { return startsWith(n.start, term); });
            EXPECT_EQ(prefix(term, true), wantPrefix);
            EXPECT_EQ(prefix(term, false), wantPrefix);
        }
    }

    std::map<uint32_t, Notice> model_;
    int lastResult_ = 0;  // of the last search's get
};

bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

class RandomTexts {
public:
    explicit RandomTexts(uint32_t seed) : random_(seed) {}

    std::u16string text(size_t maxLength) {
        std::u16string out;
        size_t length = below(maxLength + 1);
        while (out.size() < length) {
            size_t i = below(kAlphabet.size());
            if (isLow(kAlphabet[i])) --i;  // the pair's first half
            out += kAlphabet[i];
            if (kAlphabet[i] >= 0xD800 && kAlphabet[i] <= 0xDBFF) out += kAlphabet[i + 1];
        }
        return out;
    }

    // A piece of a stored text, its ASCII letters' case changed at random: most searches hit.
    std::u16string pieceOf(const std::u16string& text, size_t maxLength) {
        if (text.empty()) return this->text(maxLength);
        size_t from = below(text.size());
        size_t end = std::min(text.size(), from + 1 + below(maxLength));
        // Whole characters only: half a pair is no text the scan could find.
        if (from > 0 && isLow(text[from])) --from;
        if (end < text.size() && isLow(text[end])) ++end;
        std::u16string piece = text.substr(from, end - from);
        for (char16_t& c : piece)
            if (below(2) && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) c ^= 0x20;
        return piece;
    }

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

TEST_F(SearchIndexTest, IndexedSearchesSelectExactlyTheScansRowsOnRandomTexts) {
    RandomTexts random(7);
    for (int i = 0; i < 200; ++i) {
        Notice n;
        n.category = static_cast<uint32_t>(random.below(3));
        n.title = random.text(12);
        n.text16 = random.text(12);
        n.text9 = random.text(12);
        n.start = random.text(6);
        add(n);
    }
    std::vector<std::u16string> terms = {u"%",
                                         u"_",
                                         u"%_",
                                         u"'",
                                         u"\"",
                                         u"\"\"\"",
                                         u"a*",
                                         u"{a}",
                                         u"a:b",
                                         u"^a",
                                         u"AND",
                                         u"NEAR",
                                         u"a b",
                                         u"\u4f1a\u8bae",
                                         u"\u4f1a\u8bae\u7eaa",
                                         u"\u00c4\u00e4a",
                                         u"\U0001F600a",
                                         u"zz\U0001F600"};
    for (int i = 0; i < 300; ++i) {
        const Notice& n = model_[static_cast<uint32_t>(1 + random.below(model_.size()))];
        const std::u16string* texts[] = {&n.title, &n.text16, &n.text9, &n.start};
        terms.push_back(i % 4 ? random.pieceOf(*texts[random.below(4)], 5) : random.text(4));
    }
    expectSearchesAgree(terms);
}

// A long search text is looked for by a few of its pieces, then by the exact test: the rows
// stay exactly the scan's, also where every piece is found and the whole is not.
TEST_F(SearchIndexTest, LongSearchTextsSelectExactlyTheScansRows) {
    RandomTexts random(23);
    for (int i = 0; i < 80; ++i)
        add({static_cast<uint32_t>(i % 3), random.text(80), random.text(400), random.text(120), random.text(6)});
    std::u16string pairs;
    for (int i = 0; i < 300; ++i) pairs += u"aB";
    add({1, u"pairs", pairs, u"", u""});
    add({1, u"many a", std::u16string(3000, u'a'), u"", u""});
    add({2, u"faces", u"", u"x\U0001F600\U0001F600\u4f1a\"{NEAR}\" AND\U0001F600 tail of text nine, long enough", u""});

    std::vector<std::u16string> terms;
    for (int i = 0; i < 120; ++i) {
        std::u16string text, piece;
        while (text.size() <= 40) {
            const Notice& n = model_[static_cast<uint32_t>(1 + random.below(80))];
            text = i % 2 ? n.text16 : n.title + n.text16;
        }
        while (piece.size() <= 40) piece = random.pieceOf(text, 300);
        // Every third one changed in one place: the pieces it is looked for by are all there.
        if (i % 3 == 0) {
            size_t at = piece.size() / 2;
            while (at + 1 < piece.size() && (isLow(piece[at]) || isLow(piece[at + 1]))) ++at;
            piece[at] = piece[at] == u'z' ? u'y' : u'z';
        }
        terms.push_back(piece);
    }
    const std::u16string half(pairs.substr(0, 100));
    terms.insert(terms.end(),
                 {half, half + u"x" + half, folded(pairs), std::u16string(2000, u'A'), std::u16string(3001, u'a'),
                  u"\U0001F600\U0001F600\u4f1a\"{NEAR}\" AND\U0001F600 tail of",
                  u"\U0001F600\U0001F600\u4f1a\"{NEAR}\" AND\U0001F601 tail of",
                  // Malformed UTF-16: a lone surrogate inside.
                  half + u'\xD800' + half, std::u16string(1000000, u'a')});
    expectSearchesAgree(terms);
    EXPECT_EQ(anyText(std::u16string(2999, u'A'), true), (std::vector<uint32_t>{82}));
}

// A search text of a million characters (what a user pasted) costs about what a short one
// costs: it runs in a process whose address space is capped far below the 2 GB a phrase of a
// million characters took.
TEST_F(SearchIndexTest, AMillionCharacterSearchFitsInCappedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the cap";
#endif
    RandomTexts random(5);
    std::u16string pasted;
    for (int i = 0; i < 200; ++i) {
        const Notice n{0, random.text(40), random.text(400), random.text(40), u""};
        add(n);
        if (i == 100) pasted = n.text16;
    }
    while (pasted.size() < 1000000) pasted += pasted;
    const std::vector<std::u16string> terms = {pasted, pasted.substr(0, 1000000), pasted.substr(7, 500000)};
    std::vector<std::vector<uint32_t>> want;
    for (const auto& term : terms) want.push_back(anyText(term, false));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit cap{1LL << 30, 1LL << 30};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
        for (size_t i = 0; i < terms.size(); ++i) {
            if (anyText(terms[i], true) != want[i]) _exit(1);
            if (lastResult_ != 0 && lastResult_ != 100) _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other rows than the scan's; 2: the search failed";
}

// The index follows each write in the transaction of the row, rolled back with it.
TEST_F(SearchIndexTest, WritesKeepTheSearchIndexCurrent) {
    const uint32_t first = add({0, u"Budget review", u"room 4", u"", u"2024-03-01 09:00"});
    const uint32_t second = add({0, u"\u4f1a\u8bae\u7eaa\u8981", u"", u"Hiring PLAN", u"2024-04-01 10:00"});
    const uint32_t third = add({0, u"Roadmap", u"", u"", u"2025-01-01 08:00"});

    stGroup byId{{when(kNotices, kId, kEqual, &first, kU32)}, 0};
    std::vector<stGroup> filter{byId};
    db::stFilter one{&filter, 0};
    ASSERT_EQ(table(kNotices).update(one, {{kTitle, kText, u"Annual plan"}}), 0);
    model_[first].title = u"Annual plan";

    std::vector<stGroup> eraseSecond{{{when(kNotices, kId, kEqual, &second, kU32)}, 0}};
    ASSERT_EQ(table(kNotices).erase({&eraseSecond, 0}), 0);
    model_.erase(second);

    // A new row id carries its texts along.
    const uint32_t moved = 40;
    std::vector<stGroup> byThird{{{when(kNotices, kId, kEqual, &third, kU32)}, 0}};
    ASSERT_EQ(table(kNotices).update({&byThird, 0}, {{kId, kU32, &moved}}), 0);
    model_[moved] = model_[third];
    model_.erase(third);

    ASSERT_EQ(bank_->begin(), 0);
    add({0, u"Rolled back plan", u"", u"", u"2024-05-01"});
    ASSERT_EQ(bank_->rollback(), 0);
    model_.erase(std::prev(model_.end()));

    expectSearchesAgree(
        {u"plan", u"PLAN", u"budget", u"\u4f1a\u8bae\u7eaa", u"roadmap", u"room 4", u"back", u"2024", u"2025-01"});
    EXPECT_EQ(anyText(u"plan", true), (std::vector<uint32_t>{first}));
    EXPECT_EQ(anyText(u"roadmap", true), (std::vector<uint32_t>{moved}));
}

// A file laid out by the first version of the schema is migrated when opened: every row kept,
// and the searches served by the new indexes give the scan's rows, also after further writes.
TEST_F(SearchIndexTest, AVersionOneFileIsMigratedOnOpenWithItsRows) {
    if (ztest::onServer()) GTEST_SKIP() << "a server never held the first layout";
    RandomTexts random(11);
    for (int i = 0; i < 60; ++i)
        add({static_cast<uint32_t>(i % 2), random.text(10), random.text(10), random.text(10), random.text(5)});
    ASSERT_NE(addContact(bank_, {5, 1, 1, 2, u"someone", u"note"}), 0u);
    std::vector<std::string> tables[kAccessories + 1];
    for (int t = kNotices; t <= kAccessories; ++t) tables[t] = dump(bank_, t);

    ASSERT_EQ(tessik_detail::test::layOutVersion1(bank_), 0);
    ASSERT_EQ(bank_->close(), 0);
    ASSERT_EQ(bank_->open(), 0);
    for (int t = kNotices; t <= kAccessories; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(dump(bank_, t), tables[t]);
    }
    const Notice& sample = model_[7];
    add({1, u"after the migration", u"", u"", u"2030-01-01"});
    expectSearchesAgree({sample.title.substr(0, 3), sample.text9.substr(1, 4), folded(sample.text16), u"migration",
                         u"AFTER", sample.start.substr(0, 2), u"2030"});
    EXPECT_EQ(anyText(u"migration", true), (std::vector<uint32_t>{static_cast<uint32_t>(model_.size())}));

    // And the migrated file opens as any other of this version.
    ASSERT_EQ(bank_->close(), 0);
    ASSERT_EQ(bank_->open(), 0);
    EXPECT_EQ(dump(bank_, kContacts), tables[kContacts]);
}

}  // namespace
