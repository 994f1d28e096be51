// Which rows a filter selects, what the component refuses, and what update and erase report
// when nothing matches.
#include <functional>

#include "support/component_bank.h"
#include "support/rows.h"

namespace {

using namespace ctest;
using db::stCondition;
using db::stFieldData;
using db::stGroup;
using db::stSequenceData;

// The codes for how a condition compares. 1 and 9 are none of these and serve below as comparisons
// the component has to refuse.
constexpr uint32_t kEqual = 0, kContains = 7, kStartsWith = 8;
// The type code says how to read the value behind a pointer: one, two or four bytes, or a UTF-16
// text. 4 and 5 both go with a uint32_t here; 2 and 6 are used below as codes that are refused.
constexpr uint32_t kU8 = 1, kU16 = 3, kU32a = 4, kU32 = 5, kText = 8;
constexpr uint32_t kPerson = col(C::value1), kNotice = col(C::noticeId), kRole = col(C::role), kName = col(C::userName),
                   kText7 = col(C::text7);
// Row ids count from 1 in the order SetUp adds the rows, so an expected id of 3 means the third
// row, ALICE smith.
constexpr uint32_t kRowId = col(C::contactId);
// Contacts' columns 8 and 9 are outside the schema: the refusals of unknown columns name them.
constexpr uint32_t kUnknown = col(C::text7) + 1, kUnknownToo = kUnknown + 1;

// Texts chosen so that a LIKE or GLOB pattern, an unescaped quote or a case fold beyond ASCII
// would select a different set of rows.
class FilterTest : public BankTest {
protected:
    // The numbers of a row are value1, notice id, owner id and role; userName and text7 follow.
    // Adding or moving a row changes the ids the tests expect and the count of 5 they check.
    void SetUp() override {
        BankTest::SetUp();
        const Contact rows[] = {
            {10, 1, 1, 0, u"Alice", u"100%_done"},       {11, 1, 1, 1, u"bob", u"it's \\ here"},
            {12, 2, 2, 0, u"ALICE smith", u"100x done"}, {13, 2, 2, 1, u"\u00c4rger", u"a_b"},
            {14, 3, 3, 2, u"\u00e4RGER", u"axb"},
        };
        // addContact gives the new row's id, and 0 counts as failure. A failed ASSERT in SetUp
        // keeps the test body from running on a partly filled table.
        for (const Contact& c : rows) ASSERT_NE(addContact(bank_, c), 0u);
    }
};

// Builds a condition on the contacts table. The value travels as a bare pointer, so it must
// outlive the call that uses the condition and have the width its type code names.
stCondition c(uint32_t column, uint32_t comparison, const void* value, uint32_t type) {
    return when(kContacts, column, comparison, value, type);
}

// Conditions and fields point at these, so they stand at namespace scope, where their addresses
// hold for the whole run. The narrower ones go with kU16 and kU8.
const uint32_t one = 1, two = 2, zero = 0;
const uint16_t roleOne16 = 1;
const uint8_t roleTwo8 = 2;

struct FilterCase {
    const char* name;
    // A group is a list of conditions and a flag: 0 asks for all of them, 1 for at least one. A
    // row has to pass all the groups.
    std::vector<stGroup> groups;
    std::vector<uint32_t> ids;  // empty: get gives 100
};

TEST_F(FilterTest, SelectsTheRowsOfEachCase) {
    // Two cases traced: in "groups are AND-ed", notice 1 or 2 gives rows 1 to 4, of which role 0
    // leaves 1 and 3. In "underscore is literal", the texts 100%_done and a_b match; were _ a
    // wildcard for one character, all five rows would.
    const FilterCase cases[] = {
        {"no groups", {}, {1, 2, 3, 4, 5}},
        {"a group without conditions", {{{}, 0}}, {1, 2, 3, 4, 5}},
        {"integer equal", {{{c(kNotice, kEqual, &one, kU32)}, 0}}, {1, 2}},
        {"16-bit and 8-bit values compare by value",
         {{{c(kRole, kEqual, &roleOne16, kU16), c(kRole, kEqual, &roleTwo8, kU8)}, 1}},
         {2, 4, 5}},
        {"text equal is exact", {{{c(kName, kEqual, u"Alice", kText)}, 0}}, {1}},
        {"text equal keeps quote and backslash", {{{c(kText7, kEqual, u"it's \\ here", kText)}, 0}}, {2}},
        {"flag 0 needs all", {{{c(kNotice, kEqual, &two, kU32), c(kRole, kEqual, &one, kU32a)}, 0}}, {4}},
        {"flag 1 needs any", {{{c(kNotice, kEqual, &one, kU32), c(kRole, kEqual, &two, kU32)}, 1}}, {1, 2, 5}},
        {"flag 1 with no condition true", {{{c(kNotice, kEqual, &zero, kU32)}, 1}}, {}},
        {"groups are AND-ed",
         {{{c(kNotice, kEqual, &one, kU32), c(kNotice, kEqual, &two, kU32)}, 1}, {{c(kRole, kEqual, &zero, kU32)}, 0}},
         {1, 3}},
        {"contains ignores ASCII case", {{{c(kName, kContains, u"aLiCe", kText)}, 0}}, {1, 3}},
        {"contains in the middle", {{{c(kName, kContains, u"SMITH", kText)}, 0}}, {3}},
        {"starts with ignores ASCII case", {{{c(kName, kStartsWith, u"alice", kText)}, 0}}, {1, 3}},
        {"starts with is anchored", {{{c(kName, kStartsWith, u"smith", kText)}, 0}}, {}},
        {"percent is literal", {{{c(kText7, kStartsWith, u"100%", kText)}, 0}}, {1}},
        {"underscore is literal", {{{c(kText7, kContains, u"_", kText)}, 0}}, {1, 4}},
        {"underscore matches no other character", {{{c(kText7, kEqual, u"a_b", kText)}, 0}}, {4}},
        {"quote is literal", {{{c(kText7, kContains, u"'", kText)}, 0}}, {2}},
        {"backslash is literal", {{{c(kText7, kContains, u"\\", kText)}, 0}}, {2}},
        {"case beyond ASCII is kept (upper)", {{{c(kName, kContains, u"\u00c4rger", kText)}, 0}}, {4}},
        {"case beyond ASCII is kept (lower)", {{{c(kName, kStartsWith, u"\u00e4rger", kText)}, 0}}, {5}},
    };
    for (const FilterCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        // idsWhere takes a pointer to a vector that is not const, while the case is const, hence
        // the copy.
        std::vector<stGroup> groups = fc.groups;
        // -1 is neither of the two results expected below, so a result that was never filled in
        // fails the test.
        int rc = -1;
        std::vector<uint32_t> ids = idsWhere(table(kContacts), &groups, &rc);
        // A get that selects nothing reports 100, not 0 with an empty set, as in "starts with is
        // anchored".
        EXPECT_EQ(rc, fc.ids.empty() ? 100 : 0);
        EXPECT_EQ(ids, fc.ids);
    }
    // A null pointer is another input than the empty vector of the first case; both have to select
    // the five rows.
    int rc = -1;
    EXPECT_EQ(idsWhere(table(kContacts), nullptr, &rc).size(), 5u) << "a null group vector passes every row";
}

// Each refused call returns the refusal's own result and leaves every table as it was.
TEST_F(FilterTest, RefusalsChangeNothing) {
    // In the adds below, 70000 is past the 16-bit limit of 65535 and 256 past the 8-bit limit of
    // 255. Both fit the uint32_t their type code announces, so it is the column's width that
    // refuses them.
    const uint32_t wide = 70000, byteTooWide = 256, id = 1;
    const uint16_t small = 1;
    auto where = [](stCondition cond) { return std::vector<stGroup>{{{cond}, 0}}; };
    // The vectors come in by value, so the pointer to groups stays valid until the component's
    // update returns.
    auto update = [this](std::vector<stGroup> groups, std::vector<stFieldData> fields) {
        return table(kContacts).update({&groups, 0}, std::move(fields));
    };
    auto erase = [this](std::vector<stGroup> groups) { return table(kContacts).erase({&groups, 0}); };
    // The record set is dropped at once, since a refusal is told by the result alone.
    auto get = [this](std::vector<uint32_t> columns, std::vector<stGroup> groups) {
        CTessikRecordSet rows;
        return table(kContacts).get(columns, {&groups, 0}, rows);
    };
    auto add = [this](int t, std::vector<stFieldData> fields) {
        std::vector<stSequenceData> seq;
        return table(t).add(fields, seq);
    };
    // Matches rows 1 and 2, so an update or erase that got through with it would show in the dump.
    const stCondition good = c(kNotice, kEqual, &one, kU32);
    struct Refusal {
        const char* name;
        // Called later, in the loop. The lambdas capture by reference, which holds because the
        // loop runs in the same function as the locals they use.
        std::function<int()> call;
    };
    const Refusal refusals[] = {
        {"get of an unknown column",
         [&] {
             return get({kRowId, kUnknown}, {});
         }},
        {"get of no column", [&] { return get({}, {}); }},
        {"filter on an unknown column", [&] { return erase(where(c(kUnknown, kEqual, &one, kU32))); }},
        {"unknown comparison", [&] { return erase(where(c(kNotice, 1, &one, kU32))); }},
        {"contains on an integer column", [&] { return get({kRowId}, where(c(kNotice, kContains, &one, kU32))); }},
        {"unknown type code in a condition", [&] { return erase(where(c(kNotice, kEqual, &one, 2))); }},
        {"text compared with an integer column", [&] { return erase(where(c(kNotice, kEqual, u"1", kText))); }},
        {"integer compared with a text column", [&] { return erase(where(c(kName, kEqual, &one, kU32))); }},
        {"condition naming another table", [&] { return erase(where(when(A::noticeId, kEqual, &one, kU32))); }},
        {"null condition value", [&] { return erase(where(c(kNotice, kEqual, nullptr, kU32))); }},
        {"flag other than 0 and 1",
         [&] {
             // The condition is valid by itself, so the refusal rests on the flag 2.
             return erase({{{good}, 2}});
         }},
        {"one bad group among good ones",
         [&] {
             // The first group is valid and the second is not, so the check has to reach the last
             // group before a row is erased.
             return erase({{{good}, 0}, {{c(kNotice, kEqual, nullptr, kU32)}, 0}});
         }},
        {"add to an unknown column",
         [&] {
             return add(kContacts, {{kUnknown, kU32, &one}});
         }},
        {"add with an unknown type code",
         [&] {
             return add(kContacts, {{kNotice, 6, &one}});
         }},
        {"add text into an integer column",
         [&] {
             return add(kContacts, {{kNotice, kText, u"12"}});
         }},
        {"add integer into a text column",
         [&] {
             return add(kContacts, {{kName, kU32, &one}});
         }},
        {"add a null value",
         [&] {
             return add(kContacts, {{kName, kText, nullptr}});
         }},
        {"add a row id",
         [&] {
             return add(kContacts, {{kRowId, kU32, &wide}});
         }},
        {"add a column twice",
         [&] {
             // Both entries hold the same value: the repetition itself is refused, not a conflict
             // between two values.
             return add(kContacts, {{kNotice, kU32, &one}, {kNotice, kU32, &one}});
         }},
        {"add 70000 into a 16-bit column",
         [&] {
             // Cut to 16 bits, the value would be stored as 4464 (70000 - 65536); it has to be
             // refused instead.
             return add(kNotices, {{col(N::pairedWord), kU32, &wide}});
         }},
        {"add 256 into an 8-bit column",
         [&] {
             // The low eight bits of 256 are 0, which a silent cut would store.
             return add(kTasks, {{col(T::byte10), kU32, &byteTooWide}});
         }},
        {"add a good field then a bad one",
         [&] {
             // The first field is valid, and no row holding just that field may remain after the
             // second is refused.
             return add(kContacts, {{kNotice, kU16, &small}, {kUnknownToo, kU32, &one}});
         }},
        {"update with no field", [&] { return update(where(good), {}); }},
        {"update with a bad field",
         [&] {
             return update(where(good), {{kName, kU32, &one}});
         }},
        {"update with a good field and a bad filter",
         [&] {
             return update(where(c(kNotice, 9, &one, kU32)), {{kPerson, kU32, &one}});
         }},
        {"update a row id to 0",
         [&] {
             return update(where(good), {{kRowId, kU32, &zero}});
         }},
        {"update with a null value",
         [&] {
             return update(where(good), {{kName, kText, nullptr}});
         }},
        {"update with id as filter on another table",
         [&] {
             return update(where(when(T::taskId, kEqual, &id, kU32)), {{kPerson, kU32, &one}});
         }},
    };
    // The contacts are compared whole with this copy after each call. Notices and tasks start
    // empty and have to stay so, which would show an add that got through there.
    const auto before = dump(bank_, kContacts);
    ASSERT_EQ(before.size(), 5u);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), code(db::Result::refused));
        EXPECT_EQ(dump(bank_, kContacts), before);
        EXPECT_TRUE(dump(bank_, kNotices).empty());
        EXPECT_TRUE(dump(bank_, kTasks).empty());
    }
}

TEST_F(FilterTest, TablesOutsideTheSchemaAreNotHandedOut) {
    // -1 and 6 lie just outside the range of table numbers; 5 is its upper end.
    EXPECT_EQ(bank_->table(-1), nullptr);
    EXPECT_EQ(bank_->table(6), nullptr);
    EXPECT_NE(bank_->table(kAccessories), nullptr);
    EXPECT_NE(bank_->table(5), nullptr);  // the store's own
}

// With the same filter that matches nothing, update returns 100 and erase returns 0, so a caller
// can learn of a missing row from update but not from erase.
TEST_F(FilterTest, UpdateReportsAMissingRowAndEraseDoesNot) {
    const uint32_t missing = 99, person = 77;
    const auto before = dump(bank_, kContacts);
    std::vector<stGroup> none{{{c(kNotice, kEqual, &missing, kU32)}, 0}};
    EXPECT_EQ(table(kContacts).update({&none, 0}, {{kPerson, kU32, &person}}), 100);
    EXPECT_EQ(table(kContacts).erase({&none, 0}), 0);
    EXPECT_EQ(dump(bank_, kContacts), before);

    std::vector<stGroup> notice1{{{c(kNotice, kEqual, &one, kU32)}, 0}};
    EXPECT_EQ(table(kContacts).update({&notice1, 0}, {{kPerson, kU32, &person}, {kName, kText, u"x'y"}}), 0);
    EXPECT_EQ(table(kContacts).erase({&notice1, 0}), 0);
    // Had the update reached rows beyond notice 1, they would have survived the erase with person
    // 77 and be found here. No such row, and rows 3, 4 and 5 still there, show that both calls
    // kept to their filter.
    std::vector<stGroup> changed{{{c(kPerson, kEqual, &person, kU32)}, 0}};
    int rc = 0;
    EXPECT_TRUE(idsWhere(table(kContacts), &changed, &rc).empty());
    EXPECT_EQ(idsWhere(table(kContacts), nullptr), (std::vector<uint32_t>{3, 4, 5}));
}

// Texts that begin with what reads as a byte-order mark in either order are stored, read and
// matched unit for unit, as added and updated, also as a filter's value.
TEST_F(FilterTest, TextsBeginningWithAByteOrderMarkKeepEveryCodeUnit) {
    const std::u16string texts[] = {u"\uFFFE\uFFFF", u"\uFFFF",       u"\uFEFF", u"\uFEFFA", u"A",
                                    u"\uFFFEA",      u"\uFFFE\uFEFFb"};
    std::vector<uint32_t> ids;
    // No row of SetUp has notice 9, so that number marks off the rows added here. The text goes
    // into both userName and text7.
    for (const std::u16string& t : texts) ids.push_back(addContact(bank_, {20, 9, 9, 0, t, t}));
    const uint32_t nine = 9;
    std::vector<stGroup> added{{{c(kNotice, kEqual, &nine, kU32)}, 0}};
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(texts); ++i)
        want.push_back(std::to_string(ids[i]) + "|" + ztest::utf8(texts[i]) + "|" + ztest::utf8(texts[i]));
    // Gives the rows as id|userName|text7. They are compared with want in order, so the get has to
    // return them in the order they were added.
    auto read = [&] {
        std::vector<std::string> rows;
        for (const ztest::Cells& r : ztest::readCells(table(kContacts), {kRowId, kName, kText7}, added))
            rows.push_back(ztest::joined(r));
        return rows;
    };
    EXPECT_EQ(read(), want);
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const char16_t* t = texts[i].c_str();
        std::vector<stGroup> equal{{{c(kNotice, kEqual, &nine, kU32), c(kName, kEqual, t, kText)}, 0}};
        EXPECT_EQ(idsWhere(table(kContacts), &equal), (std::vector<uint32_t>{ids[i]}));
        // The searches fold as the engine's lower() does, through UTF-8, where U+FFFE and U+FFFF
        // both become U+FFFD: they are tested with the texts that hold neither.
        if (texts[i].find_first_of(u"\uFFFE\uFFFF") != std::u16string::npos) continue;
        std::vector<stGroup> prefix{{{c(kNotice, kEqual, &nine, kU32), c(kText7, kStartsWith, t, kText)}, 0}};
        // The expected ids come from comparing the code units directly: U+FEFF begins the third
        // and fourth texts, and the contains search below also finds it inside the seventh.
        std::vector<uint32_t> starting;
        for (size_t j = 0; j < std::size(texts); ++j)
            if (texts[j].starts_with(texts[i])) starting.push_back(ids[j]);
        EXPECT_EQ(idsWhere(table(kContacts), &prefix), starting);
        std::vector<stGroup> contains{{{c(kNotice, kEqual, &nine, kU32), c(kName, kContains, t, kText)}, 0}};
        std::vector<uint32_t> holding;
        for (size_t j = 0; j < std::size(texts); ++j)
            if (texts[j].find(texts[i]) != std::u16string::npos) holding.push_back(ids[j]);
        EXPECT_EQ(idsWhere(table(kContacts), &contains), holding);
    }
    // Rewritten in place, each comes back as the text of the row after it.
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::vector<stGroup> byId{{{c(kRowId, kEqual, &ids[i], kU32)}, 0}};
        const std::u16string& next = texts[(i + 1) % std::size(texts)];
        // userName alone is rewritten, so the expected row then holds the next text as its name
        // and its own old text in text7. The last row takes the first text.
        ASSERT_EQ(table(kContacts).update({&byId, 0}, {{kName, kText, next.c_str()}}), 0);
        want[i] = std::to_string(ids[i]) + "|" + ztest::utf8(next) + "|" + ztest::utf8(texts[i]);
    }
    EXPECT_EQ(read(), want);
}

}  // namespace
