// The library's reads by column position give what GetValue by name gives, with the same hooks.
#include <cstring>
#include <new>
#include <string>

using namespace std::string_literals;

#include "support/component_bank.h"
#include "tessik/core/record_values.h"

namespace {

using namespace ctest;
using db::stGroup;
using db::stSequenceData;
using db::fault::Call;
using tessik_detail::RecordValues;

// What a reader takes from GetValue: the buffer's characters up to its first zero.
std::u16string throughGetValue(CTessikRecordSet& rows, const std::u16string& name, int size) {
    // Zeroed first, so units that GetValue leaves unwritten, as at size 0, end the string here
    // instead of reading as garbage.
    char16_t buffer[1024] = {u'\0'};
    rows.GetValue(name, buffer, size);
    return std::u16string(buffer, std::u16string_view(buffer, 1024).find(u'\0'));
}

class RecordValuesTest : public BankTest {
protected:
    // A task row with the text in column 1 and the number in column 3; rows stand on it.
    void taskRow(const std::u16string& text, uint32_t number, CTessikRecordSet& rows) {
        std::vector<stSequenceData> seq;
        ASSERT_EQ(table(kTasks).add({{col(T::text1), 8, text.c_str()}, {col(T::state), 5, &number}}, seq), 0);
        // The id that add handed back picks out this row alone, so rows stands on it even when a
        // test has added others before.
        const uint32_t id = seq.at(0).value;
        std::vector<stGroup> byId{{{when(T::taskId, 0, &id, 5)}, 0}};
        // Positions in RecordValues follow this list, not the table's layout: the number is at 0
        // and the text at 1. Reordering the list breaks every read by position below.
        ASSERT_EQ(table(kTasks).get({col(T::state), col(T::text1)}, {&byId, 0}, rows), 0);
    }
    std::u16string textName() { return field(T::text1).name; }
};

TEST_F(RecordValuesTest, TextsAreCutAsGetValueCutsThem) {
    std::u16string long600(600, u'x');
    // Letters in a cycle of 26, so a piece taken from the wrong offset differs, not just one of
    // the wrong length.
    for (size_t i = 0; i < long600.size(); ++i) long600[i] = static_cast<char16_t>(u'a' + i % 26);
    const std::u16string texts[] = {u"", long600, u"ab\U0001F600c", u"\xDC00\xDC00z", u"before\0after"s, u"\0"s};
    // Sizes are in bytes, two to a unit: 1202 holds the 600 units and a closing zero, and odd
    // sizes end inside a unit. 2048 is exactly throughGetValue's buffer, so a larger size needs a
    // larger buffer there.
    const int sizes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 1023, 1024, 1202, 2047, 2048};
    for (const std::u16string& text : texts) {
        CTessikRecordSet rows;
        taskRow(text, 7, rows);
        for (int size : sizes) {
            SCOPED_TRACE("text of " + std::to_string(text.size()) + " units, size " + std::to_string(size));
            // Starts filled, so a read that succeeds without assigning, even for an empty text,
            // fails the comparison.
            std::u16string direct = u"stale";
            ASSERT_TRUE(RecordValues::text(rows, 1, size, direct));
            std::u16string named = u"stale";
            ASSERT_TRUE(RecordValues::text(rows, textName(), size, named));
            const std::u16string expected = throughGetValue(rows, textName(), size);
            EXPECT_EQ(direct, expected);
            EXPECT_EQ(named, expected);
        }
    }
}

TEST_F(RecordValuesTest, NumbersAndMissingRowsAsGetValue) {
    CTessikRecordSet rows;
    // Four different bytes, so a short size shows which of them were copied.
    taskRow(u"text", 0x01020304, rows);
    const std::u16string numberName = field(T::state).name;
    for (int size : {0, 1, 2, 3, 4, 8}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Both start with the same fill, so bytes a short read leaves alone match, and a write by
        // only one of the two shows.
        uint32_t direct = 0xEEEEEEEE, named = 0xEEEEEEEE;
        EXPECT_EQ(RecordValues::number(rows, 0, &direct, size), rows.GetValue(numberName, &named, size));
        EXPECT_EQ(direct, named);
        char16_t fromText[8] = {u'?'}, namedText[8] = {u'?'};
        EXPECT_EQ(RecordValues::number(rows, 1, fromText, size), rows.GetValue(textName(), namedText, size));
        // Compares the whole arrays, beyond size too, to catch a write past the end.
        EXPECT_EQ(std::memcmp(fromText, namedText, sizeof fromText), 0);
    }
    std::u16string out = u"stale";
    // False means the text was not read here, and out keeps its old value; a missing column or row
    // instead gives true and an empty text.
    EXPECT_FALSE(RecordValues::text(rows, 0, 100, out)) << "a number column is left to GetValue";
    EXPECT_EQ(out, u"stale");
    EXPECT_FALSE(RecordValues::text(rows, field(T::state).name, 100, out));
    EXPECT_TRUE(RecordValues::text(rows, 5, 100, out)) << "past the requested columns, as an unknown name";
    EXPECT_EQ(out, u"");
    out = u"stale";
    EXPECT_TRUE(RecordValues::text(rows, field(T::noticeId).name, 100, out)) << "a column not requested";
    EXPECT_EQ(out, u"");

    EXPECT_NE(rows.MoveNext(), 0);  // past the only row
    out = u"stale";
    EXPECT_TRUE(RecordValues::text(rows, 1, 100, out));
    EXPECT_EQ(out, u"");
    uint32_t v = 9;
    // With no row to stand on, number returns 1 and leaves the target as it was, here 9.
    EXPECT_EQ(RecordValues::number(rows, 0, &v, 4), 1);
    EXPECT_EQ(v, 9u);

    CTessikRecordSet never;
    EXPECT_TRUE(RecordValues::text(never, 0, 100, out));
    EXPECT_EQ(RecordValues::number(never, 0, &v, 4), 1);
}

TEST_F(RecordValuesTest, ReadsCountAndFailAsValueReads) {
    CTessikRecordSet rows;
    taskRow(u"text", 3, rows);
    // Clears what taskRow's own calls counted, so the 2 below stands for one text and one number
    // read.
    db::fault::reset();
    std::u16string out;
    uint32_t v = 0;
    RecordValues::text(rows, 1, 100, out);
    RecordValues::number(rows, 0, &v, 4);
    EXPECT_EQ(db::fault::count(Call::readValue, kTasks), 2);
    db::fault::arm(Call::readValue, kTasks, 1);
    EXPECT_THROW(RecordValues::text(rows, 1, 100, out), std::bad_alloc);
    // Armed again because the throw above used the fault up; the last read succeeds for the same
    // reason.
    db::fault::arm(Call::readValue, kTasks, 1);
    EXPECT_THROW(RecordValues::number(rows, 0, &v, 4), std::bad_alloc);
    EXPECT_TRUE(RecordValues::text(rows, 1, 100, out));
    EXPECT_EQ(out, u"text");
}

}  // namespace
