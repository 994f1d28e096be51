// The file engine's SQL text, which needs no database: the WHERE clause and cache key each
// filter gives, the values in bind order, and where a search declines its index for the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessik/sqlite/sqlite_sql.h"

namespace {

using namespace tessik_detail;
using namespace tessik_detail::sqlite;

constexpr int kNotices = 0;
// Bare positions in the table's column list, so the expected SQL depends on its order: 3 gives
// "state", 8 "title", 14 "start_time". Columns 8, 9 and 16 together are the full searched set; the
// case that matches without a column filter relies on that.
constexpr int kState = 3, kTitle = 8, kText9 = 9, kStart = 14, kText16 = 16;

// The first member of the value tells text from number, so a number leaves the text slot empty and
// text() below leaves the number 0.
Condition equal(int column, uint64_t number) { return {column, Match::equal, {false, number, {}}}; }
Condition text(int column, Match match, std::u16string_view value) { return {column, match, {true, 0, value}}; }

// Keeps the form of each bind but not its value, since the cases compare how a value is bound and
// in which order.
struct Written {
    std::string key, sql;
    std::vector<BindForm> forms;
};

// Runs the writer twice over the same filter, once with a place for the SQL and once with nullptr.
// The key and the number of binds must agree, or a lookup by key alone would not fit the statement
// written.
Written write(const std::vector<Group>& where, bool indexes = true) {
    Written w;
    std::vector<Bind> binds;
    WhereWriter(*tableDef(kNotices), kNotices, indexes, w.key, &w.sql, binds).write(where);
    for (const Bind& b : binds) w.forms.push_back(b.form);
    // Without text to write, the key comes out the same.
    std::string key;
    // A vector of its own, so the count of this run can be compared with that of the first.
    std::vector<Bind> keyBinds;
    WhereWriter(*tableDef(kNotices), kNotices, indexes, key, nullptr, keyBinds).write(where);
    EXPECT_EQ(key, w.key);
    EXPECT_EQ(keyBinds.size(), binds.size());
    return w;
}

const std::u16string kLong(40, u'x');                                        // past the long-search limit
// Also 40 units long, so only the malformed last unit can explain a result that differs from the
// one for kLong.
const std::u16string kLongMalformed = std::u16string(39, u'x') + u'\xD800';  // a lone surrogate
// Unbalanced by itself: its first quote pair ends an SQL literal the caller opened with "('".
// Bound to a"b, the SQL builds the phrase "a""b", where the doubled quote keeps the text from
// ending the phrase early.
const std::string kMatchPhrase = "\"' || replace(lower(?),'\"','\"\"') || '\"')";

TEST(SqliteSql, EachFilterGivesItsClauseAndBinds) {
    using F = BindForm;
    struct Case {
        const char* name;
        // The flag of a group joins its conditions by OR when true and by AND when false; the
        // groups themselves are joined by AND.
        std::vector<Group> where;
        bool indexes;
        std::string sql;
        std::vector<BindForm> forms;
    };
    // In the expected SQL instr counts from 1 and gives 0 when nothing is found, so ">0" means
    // contains and "=1" means starts with. The narrowed forms for long texts and prefixes keep
    // such an exact test beside the index condition.
    const std::vector<Case> cases = {
        {"no filter", {}, true, "", {}},
        {"an empty group passes every row", {{{}, false}}, true, " WHERE 1", {}},
        {"equal", {{{equal(kState, 2)}, false}}, true, " WHERE (\"state\"=?)", {F::value}},
        {"every condition of a group",
         {{{equal(kState, 2), equal(1, 5)}, false}},
         true,
         " WHERE (\"state\"=? AND \"category\"=?)",
         {F::value, F::value}},
        {"any condition, and a second group",
         {{{equal(kState, 2), equal(1, 5)}, true}, {{}, false}},
         true,
         " WHERE (\"state\"=? OR \"category\"=?) AND 1",
         {F::value, F::value}},
        {"contains on a column without a search index",
         {{{text(2, Match::contains, u"abc")}, false}},
         true,
         " WHERE (instr(lower(\"send_mark\"),lower(?))>0)",
         {F::value}},
        {"contains a text too short for trigrams declines the index",
         {{{text(kTitle, Match::contains, u"ab")}, false}},
         true,
         " WHERE (instr(lower(\"title\"),lower(?))>0)",
         {F::value}},
        {"contains with the indexes off declines the index",
         {{{text(kTitle, Match::contains, u"abc")}, false}},
         false,
         " WHERE (instr(lower(\"title\"),lower(?))>0)",
         {F::value}},
        {"contains on one searched column",
         {{{text(kTitle, Match::contains, u"abc")}, false}},
         true,
         " WHERE (\"rowid\" IN (SELECT rowid FROM \"notices_text\" WHERE \"notices_text\" MATCH ('{\"title\"} : " +
             kMatchPhrase + "))",
         {F::value}},
        {"the same text on every searched column, as alternatives, is one match without a column filter",
         {{{text(kTitle, Match::contains, u"abc"), text(kText16, Match::contains, u"abc"),
            text(kText9, Match::contains, u"abc")},
           true}},
         true,
         " WHERE (\"rowid\" IN (SELECT rowid FROM \"notices_text\" WHERE \"notices_text\" MATCH ('" + kMatchPhrase +
             "))",
         {F::value}},
        {"a long text is narrowed by trigrams, then tested exactly",
         {{{text(kTitle, Match::contains, kLong)}, false}},
         true,
         " WHERE ((\"rowid\" IN (SELECT rowid FROM \"notices_text\" WHERE \"notices_text\" MATCH ('{\"title\"} : (' || "
         "? || ')')) AND (instr(lower(\"title\"),?)>0)))",
         {F::trigrams, F::lowered}},
        {"a long malformed text declines the index",
         {{{text(kTitle, Match::contains, kLongMalformed)}, false}},
         true,
         " WHERE (instr(lower(\"title\"),lower(?))>0)",
         {F::value}},
        {"a prefix of the start time is a range of its index",
         {{{text(kStart, Match::startsWith, u"2026")}, false}},
         true,
         " WHERE (\"start_time\" COLLATE NOCASE>=? AND \"start_time\" COLLATE NOCASE<? AND "
         "instr(lower(\"start_time\"),lower(?))=1)",
         {F::prefixLow, F::prefixHigh, F::value}},
        {"a prefix ending below the surrogates' top has no high bound",
         {{{text(kStart, Match::startsWith, u"2026\xFFFF")}, false}},
         true,
         " WHERE (\"start_time\" COLLATE NOCASE>=? AND instr(lower(\"start_time\"),lower(?))=1)",
         {F::prefixLow, F::value}},
        {"an empty prefix is the plain test",
         {{{text(kStart, Match::startsWith, u"")}, false}},
         true,
         " WHERE (instr(lower(\"start_time\"),lower(?))=1)",
         {F::value}},
        {"a prefix with the indexes off is the plain test",
         {{{text(kStart, Match::startsWith, u"2026")}, false}},
         false,
         " WHERE (instr(lower(\"start_time\"),lower(?))=1)",
         {F::value}},
    };
    // Filled in the order of the cases, so all[i] and cases[i] belong together in the pair check
    // below.
    std::vector<Written> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Written w = write(c.where, c.indexes);
        // EXPECT rather than ASSERT: a wrong case is still added to the list, and the pairs are
        // still compared.
        EXPECT_EQ(w.sql, c.sql);
        EXPECT_EQ(w.forms, c.forms);
        all.push_back(w);
    }
    // One key stands for one statement text, and one text is never cached under two keys that
    // would bind differently.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            SCOPED_TRACE(std::string(cases[i].name) + " / " + cases[j].name);
            // Together the two checks mean that equal keys imply equal text and equal bind forms.
            // Two keys for the same text and forms are allowed.
            if (all[i].key == all[j].key) {
                EXPECT_EQ(all[i].sql, all[j].sql);
            }
            if (all[i].sql == all[j].sql && all[i].forms != all[j].forms) {
                EXPECT_NE(all[i].key, all[j].key);
            }
        }
}

TEST(SqliteSql, OnlyTheValuesChangeNeitherKeyNorText) {
    // "plan" and "meeting" differ in length, but both have at least three letters and stay below
    // the long limit, so both take the phrase form.
    const std::vector<Group> a = {{{equal(kState, 2), text(kTitle, Match::contains, u"plan")}, true}};
    const std::vector<Group> b = {{{equal(kState, 7), text(kTitle, Match::contains, u"meeting")}, true}};
    Written wa = write(a), wb = write(b);
    EXPECT_EQ(wa.key, wb.key);
    EXPECT_EQ(wa.sql, wb.sql);
    // A text that crosses a limit changes the statement, and so the key.
    const std::vector<Group> shortText = {{{equal(kState, 2), text(kTitle, Match::contains, u"pl")}, true}};
    // "pl" falls back to the plain instr test and kLong goes to the trigram form, one on each side
    // of the phrase form used by a and b.
    const std::vector<Group> longText = {{{equal(kState, 2), text(kTitle, Match::contains, kLong)}, true}};
    for (const auto* other : {&shortText, &longText}) {
        Written w = write(*other);
        // If the key stayed the same, a statement kept for one form would be run with the binds of
        // another.
        EXPECT_NE(w.key, wa.key);
        EXPECT_NE(w.sql, wa.sql);
    }
}

TEST(SqliteSql, NarrowingQueryQuotesAndLowersEachTrigram) {
    std::u16string out;
    // The text has 39 units, so a trigram can start at 0 to 36. The expected ones start at 0, 5,
    // 10, 15, 20, 25, 30 and 36, which takes in both ends of the text.
    narrowingQuery(u"AB\"CDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab", out);
    // Eight trigrams spread over the text, lowered, a quote inside doubled.
    EXPECT_EQ(out, u"\"ab\"\"\" AND \"efg\" AND \"jkl\" AND \"opq\" AND \"tuv\" AND \"yz0\" AND \"345\" AND \"9ab\"");
}

}  // namespace
