// Very large and unusual values through every text and number the library stores: stored whole,
// read back cut to each reader's size, never past a buffer.
#include <gtest/gtest.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "core/columns.h"
#include "support/fixture.h"
#include "support/reliability_files.h"

namespace {

using namespace ztest::reliability;

using N = zandrel::NoticeColumn;
// Table and column numbers for the calls that read or write a single value; they are separate from
// the plain indexes in kFields, which address the dumped tables.
constexpr int kNotices = zandrel::kNoticeTable, kNoticeId = zandrel::kRowIdColumn;
constexpr int kText9 = zandrel::columnNumber(N::text9), kValue4 = zandrel::columnNumber(N::value4),
              kText8 = zandrel::columnNumber(N::text8);
// The limits count char16_t units of two bytes, one of them for the terminator: 1023 / 2 gives 511
// whole units, less one is 510; 2048 / 2 - 1 is 1023; 2047 / 2 gives 1023, less one is 1022.
constexpr size_t kNoticeText = 510;    // GetNotice: 1023 bytes, terminator included
constexpr size_t kChildText = 1023;    // contacts, accessories, field values: 2048 bytes
constexpr size_t kMinutesText = 1022;  // summaries and tasks: 2047 bytes

// Where a text goes in: which record field, and where it is stored and read back.
struct TextField {
    const char* name;
    // Index into the result of dumpExact, with column as the index into a row of that table.
    int table;
    size_t column;
    // The most char16_t units the reader delivers. The test of unusual texts also uses it to tell
    // notice texts from the others, so a field read by another reader must not be given
    // kNoticeText here.
    size_t cut;
    // Gets all three records so that one signature serves every field; each entry changes just one
    // of them. It may call front() on the lists that writeAll fills, and on no others.
    std::function<void(stNotice&, stSummary&, stTask&, const std::u16string&)> put;
    // The text as the library's reader delivers it, after everything was written.
    std::function<std::u16string(uint32_t notice, uint32_t task)> read;
};

stNotice* readNotice(uint32_t id) {
    stNotice* n = nullptr;
    EXPECT_EQ(GetNotice(id, &n, 0), 1);
    return n;
}

// Without a summary the result is a default one, so the caller's comparison of the text fails
// instead of front() being called on an empty vector.
stSummary readSummary(uint32_t id) {
    std::vector<stSummary> out;
    EXPECT_EQ(GetSummary(&out, id, 0), 1);
    return out.empty() ? stSummary{} : out.front();
}

stTask readTask(uint32_t notice, uint32_t task) {
    stTask t;
    EXPECT_EQ(GetTask(&task, &notice, &t), 1);
    return t;
}

// The text of the first entry's given member. An empty list gives "(none)", which differs from
// every text the tests expect, so a lost contact or accessory can't pass for one whose text is
// empty.
template <class List>
std::u16string first(const List& list, std::u16string List::value_type::*field) {
    return list.empty() ? u"(none)" : list.front().*field;
}

// Notices and minutes are both looked up in table 0, in different columns, tasks in table 1,
// contacts in table 2 and accessories in table 3. Contacts and accessories share their tables
// whichever record they belong to, so several entries here have the same table and column, such as
// the three contacts in table 2, column 6. To add a field, give its place in the dump, the limit
// of its reader, and a put that touches only records and lists writeAll sets up.
const TextField kFields[] = {
    {"sendMark", 0, 2, kNoticeText, [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.sendMark = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->sendMark; }},
    {"text8", 0, 8, kNoticeText, [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.text8 = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->text8; }},
    {"text9", 0, 9, kNoticeText, [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.text9 = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->text9; }},
    {"text16", 0, 16, kNoticeText, [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.text16 = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->text16; }},
    {"startTime", 0, 14, kNoticeText,
     [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.startTime = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->startTime; }},
    {"endTime", 0, 15, kNoticeText, [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.endTime = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->endTime; }},
    {"pairedText1", 0, 20, kNoticeText,
     [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.pairedText1.firstText = t; },
     [](uint32_t id, uint32_t) { return readNotice(id)->pairedText1.firstText; }},
    {"notice contact", 2, 6, kChildText,
     [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.roleContacts[4].front().userName = t; },
     [](uint32_t id, uint32_t) { return first(readNotice(id)->roleContacts[4], &stContact::userName); }},
    {"notice accessory text5", 3, 5, kChildText,
     [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.accessories.front().text5 = t; },
     [](uint32_t id, uint32_t) { return first(readNotice(id)->accessories, &stAccessory::text5); }},
    {"notice accessory text7", 3, 7, kChildText,
     [](stNotice& n, stSummary&, stTask&, const std::u16string& t) { n.accessories.front().text7 = t; },
     [](uint32_t id, uint32_t) { return first(readNotice(id)->accessories, &stAccessory::text7); }},
    {"minutes", 0, 12, kMinutesText, [](stNotice&, stSummary& s, stTask&, const std::u16string& t) { s.content = t; },
     [](uint32_t id, uint32_t) { return readSummary(id).content; }},
    {"minutes contact", 2, 6, kChildText,
     [](stNotice&, stSummary& s, stTask&, const std::u16string& t) { s.contacts.front().userName = t; },
     [](uint32_t id, uint32_t) { return first(readSummary(id).contacts, &stContact::userName); }},
    {"task text1", 1, 1, kMinutesText, [](stNotice&, stSummary&, stTask& k, const std::u16string& t) { k.text1 = t; },
     [](uint32_t id, uint32_t task) { return readTask(id, task).text1; }},
    {"task texts[0]", 1, 5, kMinutesText,
     [](stNotice&, stSummary&, stTask& k, const std::u16string& t) { k.texts[0] = t; },
     [](uint32_t id, uint32_t task) { return readTask(id, task).texts[0]; }},
    {"task texts[4]", 1, 9, kMinutesText,
     [](stNotice&, stSummary&, stTask& k, const std::u16string& t) { k.texts[4] = t; },
     [](uint32_t id, uint32_t task) { return readTask(id, task).texts[4]; }},
    {"task contact", 2, 6, kChildText,
     [](stNotice&, stSummary&, stTask& k, const std::u16string& t) { k.role8Contacts.front().userName = t; },
     [](uint32_t id, uint32_t task) { return first(readTask(id, task).role8Contacts, &stContact::userName); }},
    {"task accessory", 3, 7, kChildText,
     [](stNotice&, stSummary&, stTask& k, const std::u16string& t) { k.accessories.front().text7 = t; },
     [](uint32_t id, uint32_t task) { return first(readTask(id, task).accessories, &stAccessory::text7); }},
};

// Gives the tests one way to write a complete notice with a single text varied, so that each entry
// of kFields can be tried with the same surroundings.
class StrangeInputTest : public ztest::DatabaseTest {
protected:
    // Writes a notice, its minutes and one task, each with one contact and one accessory in the
    // lists the fields use, with `text` put into `field`. Returns {notice, task}.
    std::pair<uint32_t, uint32_t> writeAll(const TextField& field, const std::u16string& text) {
        stNotice n;
        stSummary s;
        stTask t;
        s.content = u"minutes";
        stContact c;
        c.userName = u"someone";
        stAccessory a;
        a.text5 = u"file";
        n.roleContacts[4].push_back(c);
        n.accessories.push_back(a);
        s.contacts.push_back(c);
        t.role8Contacts.push_back(c);
        t.accessories.push_back(a);
        // This has to come after the lists are filled, since put may write to their first entry,
        // and before the records are added. It overwrites the ordinary text set above when the
        // field is one of those.
        field.put(n, s, t, text);
        // The notice goes first because the minutes and the task are attached by its noticeId,
        // which is only known once it has been added.
        EXPECT_EQ(AddNewNotice(&n), 1);
        EXPECT_EQ(AddNewSummary(&s, &n.noticeId), 1);
        EXPECT_EQ(AddNewTask(&n.noticeId, &t), 1);
        return {n.noticeId, t.taskId};
    }
};

// The letters repeat every 26 places, so text at a wrong offset shows unless the shift is a
// multiple of 26. The text is the same on each call, and a shorter one is a prefix of a longer
// one: longText(509) is the start of longText(1000000).
std::u16string longText(size_t n) {
    std::u16string text(n, u'a');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
    return text;
}

TEST_F(StrangeInputTest, MillionCharacterTextIsStoredWholeAndReadBackCut) {
    const std::u16string big = longText(1000000);
    for (const TextField& f : kFields) {
        SCOPED_TRACE(f.name);
        // Set up before the writes, so that messages logged while writing, dumping and reading all
        // count against this field.
        ztest::LogWatch log;
        auto [notice, task] = writeAll(f, big);
        const Tables tables = dumpExact();
        const auto& rows = tables[f.table];
        // The dump shows what was stored, before any reader cuts it. The size check comes first
        // because a row may have fewer columns than the field's index.
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
            return r.size() > f.column && r[f.column] == big;
        })) << "not stored whole";
        const std::u16string read = f.read(notice, task);
        // The length is compared on its own so that a failure shows the number; the text itself is
        // compared inside EXPECT_TRUE, which doesn't print its long operands.
        EXPECT_EQ(read.size(), f.cut);
        EXPECT_TRUE(read == big.substr(0, f.cut));
        EXPECT_TRUE(log.messages().empty());
        // Deleted before the next field is tried: a row left with the same big text in a shared
        // table and column would satisfy the search above for a later field.
        DeleteNotice(notice);
    }
    // The single-value reader's buffer holds 1023 characters.
    stNotice n;
    ASSERT_EQ(AddNewNotice(&n), 1);
    // The row is chosen by the notice's id in the key column, and one column of it is overwritten
    // with the big text.
    ASSERT_EQ(SetFieldVaulesString(kNotices, kText9, kNoticeId, static_cast<int>(n.noticeId), big.c_str()), 1);
    std::u16string value;
    GetFieldVaulesString(kNotices, kText9, kNoticeId, static_cast<int>(n.noticeId), &value);
    EXPECT_TRUE(value == big.substr(0, kChildText));
}

TEST_F(StrangeInputTest, UnusualTextsComeBackAsWritten) {
    // 509 letters, then an emoji of two units at indexes 509 and 510, then four letters: 515
    // units. A plain cut at 510 would keep the first half of the pair, so GetNotice has to deliver
    // 509. The other readers have room for all 515.
    const std::u16string straddling = longText(kNoticeText - 1) + u"\U0001F600" + u"tail";
    // The two expected results differ only for the pair across the cut. The text with a NUL is
    // built with its length, 6 + 1 + 5 = 12, because a plain literal would end at the NUL; the
    // readers deliver just the part before it.
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string noticeRead;  // what GetNotice delivers for a notice text
        std::u16string childRead;   // what the other readers deliver
    } cases[] = {
        {"empty", u"", u"", u""},
        {"NUL inside", std::u16string(u"before\0after", 12), u"before", u"before"},
        {"lone high surrogate at the end", u"end\xD83D", u"end\xD83D", u"end\xD83D"},
        {"lone low surrogate first", u"\xDE00start", u"\xDE00start", u"\xDE00start"},
        {"reversed surrogates", u"\xDE00\xD83D", u"\xDE00\xD83D", u"\xDE00\xD83D"},
        {"a swapped byte-order mark first", u"\uFFFE\uFFFFab", u"\uFFFE\uFFFFab", u"\uFFFE\uFFFFab"},
        {"a byte-order mark first", u"\uFEFFab", u"\uFEFFab", u"\uFEFFab"},
        {"right to left with an override", u"\u05E9\u05DC\u05D5\u05DD \u202E\u0645\u0631\u062D\u0628\u0627\u202C",
         u"\u05E9\u05DC\u05D5\u05DD \u202E\u0645\u0631\u062D\u0628\u0627\u202C",
         u"\u05E9\u05DC\u05D5\u05DD \u202E\u0645\u0631\u062D\u0628\u0627\u202C"},
        {"combining marks", u"e\u0301\u0302\u0303a\u20DD", u"e\u0301\u0302\u0303a\u20DD",
         u"e\u0301\u0302\u0303a\u20DD"},
        {"emoji", u"\U0001F4C5 \U0001F9D1\u200D\U0001F4BB", u"\U0001F4C5 \U0001F9D1\u200D\U0001F4BB",
         u"\U0001F4C5 \U0001F9D1\u200D\U0001F4BB"},
        // The cut never keeps half of a surrogate pair.
        {"pair across the cut", straddling, longText(kNoticeText - 1), straddling},
        {"a quote and a percent", u"it's 100% '; --", u"it's 100% '; --", u"it's 100% '; --"},
    };
    // Each text goes through each field with a notice of its own, and the trace names both, since
    // the checks below print neither text.
    for (const Case& c : cases) {
        for (const TextField& f : kFields) {
            SCOPED_TRACE(std::string(c.name) + " in " + f.name);
            ztest::LogWatch log;
            auto [notice, task] = writeAll(f, c.text);
            const std::u16string read = f.read(notice, task);
            EXPECT_TRUE(read == (f.cut == kNoticeText ? c.noticeRead : c.childRead));
            EXPECT_TRUE(log.messages().empty());
            DeleteNotice(notice);
        }
    }
}

TEST_F(StrangeInputTest, NumbersAtTheEndsOfTheirWidthsComeBackExactly) {
    for (const uint32_t v : {0u, std::numeric_limits<uint32_t>::max()}) {
        SCOPED_TRACE(v);
        // The narrower fields get the low bits of the same value: 4294967295 becomes 65535 in 16
        // bits and 255 in 8, so each width is tried at its own end.
        const auto w = static_cast<uint16_t>(v);
        const auto b = static_cast<uint8_t>(v);
        stNotice n;
        n.category = n.state = n.value4 = n.value5 = v;
        n.word22 = n.word30 = n.pairedText1.word = w;
        stContact c;
        c.value1 = v;
        c.userName = u"c";
        stAccessory a;
        a.value6 = v;
        n.roleContacts[0].push_back(c);
        n.accessories.push_back(a);
        ASSERT_EQ(AddNewNotice(&n), 1);
        stSummary s;
        s.content = u"m";
        s.state = s.value11 = v;
        s.contacts.push_back(c);
        s.accessories.push_back(a);
        ASSERT_EQ(AddNewSummary(&s, &n.noticeId), 1);
        stTask t;
        t.state = t.value4 = v;
        t.byte10 = b;
        t.role7Contacts.push_back(c);
        t.accessories.push_back(a);
        ASSERT_EQ(AddNewTask(&n.noticeId, &t), 1);

        // One read of the notice also brings its minutes and its task, so the values of all three
        // records are checked through GetNotice.
        stNotice* r = readNotice(n.noticeId);
        EXPECT_EQ(r->category, v);
        EXPECT_EQ(r->state, v);
        EXPECT_EQ(r->value4, v);
        EXPECT_EQ(r->value5, v);
        EXPECT_EQ(r->word22, w);
        EXPECT_EQ(r->word30, w);
        EXPECT_EQ(r->pairedText1.word, w);
        // The sizes are asserted before front() or an index is used, so a missing entry ends the
        // test instead of reading past an empty list.
        ASSERT_EQ(r->roleContacts[0].size(), 1u);
        EXPECT_EQ(r->roleContacts[0].front().value1, v);
        ASSERT_EQ(r->accessories.size(), 1u);
        EXPECT_EQ(r->accessories.front().value6, v);
        ASSERT_EQ(r->vSummary.size(), 1u);
        EXPECT_EQ(r->vSummary[0].state, v);
        EXPECT_EQ(r->vSummary[0].value11, v);
        EXPECT_EQ(r->vSummary[0].contacts.front().value1, v);
        EXPECT_EQ(r->vSummary[0].accessories.front().value6, v);
        ASSERT_EQ(r->vTask.size(), 1u);
        EXPECT_EQ(r->vTask[0].state, v);
        EXPECT_EQ(r->vTask[0].value4, v);
        EXPECT_EQ(r->vTask[0].byte10, b);
        EXPECT_EQ(r->vTask[0].role7Contacts.front().value1, v);
        EXPECT_EQ(r->vTask[0].accessories.front().value6, v);

        // The single-value writer takes an int: -1 is stored as 2^32-1.
        const int id = static_cast<int>(n.noticeId);
        ASSERT_EQ(SetFieldVaulesInt(kNotices, kValue4, kNoticeId, id, static_cast<int>(v)), 1);
        // The starting value is neither 0 nor 4294967295, so a read that leaves it untouched fails
        // in both rounds.
        uint32_t value = 12345;
        GetFieldVaules(kNotices, kValue4, kNoticeId, id, &value);
        EXPECT_EQ(value, v);
        // This reader returns its value as a signed number, so -1 has to be cast back to compare
        // equal to 4294967295.
        EXPECT_EQ(static_cast<uint32_t>(GetFieldVaulesByString(kNotices, kValue4, kText8, u"")), v);
        DeleteNotice(n.noticeId);
    }
}

}  // namespace
