// Reading rows back: text cut at the byte bound, integer widths, generated ids and row order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/component_bank.h"

namespace {

using namespace ctest;
using db::stGroup;
using db::stSequenceData;

// Two guard bytes read as one char16_t give 0xA5A5, which is not zero, so guard memory can't pass
// for a terminator, and a zero written into it shows up.
constexpr unsigned char kGuard = 0xA5;

// A destination with a guard region after it: anything written past `size` bytes shows.
struct Guarded {
    // Aligned because text() reads the bytes as char16_t. The array must stay larger than the
    // largest size a test passes, 2048, or there is no guard left to check.
    alignas(char16_t) unsigned char bytes[4096];
    Guarded() { std::memset(bytes, kGuard, sizeof bytes); }
    // An offset of 0 asks that nothing was written at all. A stray byte that happens to equal
    // kGuard goes unnoticed.
    bool untouchedFrom(size_t offset) const {
        for (size_t i = offset; i < sizeof bytes; ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    // Reads up to the first zero unit, so call it only after a read that wrote a terminator.
    std::u16string text() const {
        const auto* p = reinterpret_cast<const char16_t*>(bytes);
        return std::u16string(p);
    }
};

class RecordSetTest : public BankTest {
protected:
    // A task row with the text in column 1; the record set stands on it.
    void readTaskText(const std::u16string& text, CTessikRecordSet& rows) {
        std::vector<stSequenceData> seq;
        ASSERT_EQ(table(kTasks).add({{col(T::text1), 8, text.c_str()}}, seq), 0);
        // The id handed back by the add picks out exactly this row, even when the table holds
        // others. The condition takes the address of id, so id has to outlive the get.
        uint32_t id = seq.at(0).value;
        std::vector<stGroup> byId{{{when(T::taskId, 0, &id, 5)}, 0}};
        ASSERT_EQ(table(kTasks).get({col(T::text1)}, {&byId, 0}, rows), 0);
    }
};

TEST_F(RecordSetTest, TextIsCutAtTheByteBound) {
    std::u16string long600(600, u'x');
    // The letters repeat every 26 characters, so a copy that starts or ends at the wrong place
    // differs from the expected prefix, which 600 equal letters would hide.
    for (size_t i = 0; i < long600.size(); ++i) long600[i] = static_cast<char16_t>(u'a' + i % 26);
    const std::u16string emoji = u"ab\U0001F600c";  // a, b, high half, low half, c
    struct Case {
        const char* name;
        std::u16string stored;
        // Size is in bytes and includes the terminator. The room is size / 2 whole units less one:
        // 1023 / 2 = 511 units, so 510 characters.
        int size;
        std::u16string expected;
    };
    // In the emoji cases 8 bytes give 4 units, so 3 characters: a, b and the high half. A high
    // half may not end the text, which leaves "ab". With 10 bytes the low half fits too and the
    // pair stays.
    const Case cases[] = {
        {"3 bytes hold only the terminator", long600, 3, u""},
        {"odd size 1023 holds 510 characters", long600, 1023, long600.substr(0, 510)},
        {"1024 bytes hold 511 characters", long600, 1024, long600.substr(0, 511)},
        {"exactly the text and its terminator", long600, 1202, long600},
        {"one character short", long600, 1200, long600.substr(0, 599)},
        {"more room than text", long600, 2048, long600},
        {"a cut between the halves drops the high half", emoji, 8, u"ab"},
        {"odd size between the halves", emoji, 9, u"ab"},
        {"room for the pair keeps it", emoji, 10, u"ab\U0001F600"},
        {"a cut after the low half", emoji, 12, emoji},
        {"a lone low half is kept like any unit", u"\xDC00\xDC00z", 6, u"\xDC00\xDC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTessikRecordSet rows;
        readTaskText(c.stored, rows);
        Guarded out;
        // Cutting the text is not an error: the result is 0 whether or not all of it fitted.
        EXPECT_EQ(rows.GetValue(field(T::text1).name, out.bytes, c.size), 0);
        EXPECT_EQ(out.text(), c.expected);
        EXPECT_TRUE(out.untouchedFrom(static_cast<size_t>(c.size)));
        // Stricter than the check on size: for the emoji in 8 bytes, "ab" and its terminator take
        // 6, so bytes 6 and 7, where the high half would have gone, must still be guard. It also
        // rules out padding the rest with zeros.
        EXPECT_TRUE(out.untouchedFrom((c.expected.size() + 1) * 2)) << "wrote past its terminator";
    }
}

TEST_F(RecordSetTest, TooSmallOrBadDestinationsWriteNothing) {
    CTessikRecordSet rows;
    readTaskText(u"text", rows);
    const std::u16string name = field(T::text1).name;
    // 1, 2 and 4 are the widths of a number: a text column is not read as one.
    for (int size : {0, 1, 2, 4, -4}) {
        SCOPED_TRACE(size);
        Guarded out;
        // Size 4 would hold one character and its terminator, yet it is refused, while size 3 is
        // accepted in the test above.
        EXPECT_EQ(rows.GetValue(name, out.bytes, size), 1);
        EXPECT_TRUE(out.untouchedFrom(0));
    }
    // One buffer serves all the remaining calls, since each of them has to leave it untouched.
    Guarded out;
    EXPECT_EQ(rows.GetValue(u"no_such_column", out.bytes, 64), 1);
    EXPECT_EQ(rows.GetValue(field(T::noticeId).name, out.bytes, 4), 1) << "a column not requested";
    EXPECT_TRUE(out.untouchedFrom(0));
    // The set holds a single row, so the first step already reaches the end, reported as 100.
    EXPECT_EQ(rows.MoveNext(), 100);
    EXPECT_EQ(rows.GetValue(name, out.bytes, 64), 1) << "no current row";
    EXPECT_TRUE(out.untouchedFrom(0));
    EXPECT_EQ(rows.MoveNext(), 100) << "stays at the end";
}

TEST_F(RecordSetTest, IntegersAreWrittenAtTheDestinationsWidth) {
    const uint8_t byte = 200;
    const uint16_t word = 65535;
    // All three values have their top bit set, so handling them as signed would show: 4000000000
    // taken as a signed 32-bit number is -294967296.
    const uint32_t number = 4000000000u;
    std::vector<stSequenceData> seq;
    ASSERT_EQ(table(kTasks).add({{col(T::byte10), 1, &byte}, {col(T::state), 5, &number}}, seq), 0);
    ASSERT_EQ(table(kNotices).add({{col(N::word22), 3, &word}}, seq), 0);
    struct Case {
        const char* name;
        int table;
        uint32_t column;
        int size;
        uint32_t expected;
    };
    const Case cases[] = {
        {"8-bit column", kTasks, col(T::byte10), 1, byte},
        {"16-bit column", kNotices, col(N::word22), 2, word},
        {"32-bit column", kTasks, col(T::state), 4, number},
        {"row id", kTasks, col(T::taskId), 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTessikRecordSet rows;
        ASSERT_EQ(table(c.table).get({c.column}, {nullptr, 0}, rows), 0);
        Guarded out;
        EXPECT_EQ(rows.GetValue(table(c.table).getField(c.column).name, out.bytes, c.size), 0);
        // Zeroed first because narrow columns fill only the low bytes. This relies on a
        // little-endian host: bytes C8 00 00 00 read as 200.
        uint32_t value = 0;
        std::memcpy(&value, out.bytes, static_cast<size_t>(c.size));
        EXPECT_EQ(value, c.expected);
        EXPECT_TRUE(out.untouchedFrom(static_cast<size_t>(c.size)));
        Guarded bad;
        // Three bytes match no integer width and must be refused here, although the same size is
        // valid for text.
        EXPECT_EQ(rows.GetValue(table(c.table).getField(c.column).name, bad.bytes, 3), 1);
        EXPECT_TRUE(bad.untouchedFrom(0));
    }
}

TEST_F(RecordSetTest, AddHandsBackTheNewIdAloneAndNeverReusesOne) {
    // Starts with two bogus entries, so an add that appended to the vector instead of replacing
    // its contents would fail the size check.
    std::vector<stSequenceData> seq{{5, 5}, {6, 6}};
    uint32_t ids[3] = {};
    for (uint32_t& id : ids) {
        ASSERT_EQ(table(kAccessories).add({}, seq), 0);
        ASSERT_EQ(seq.size(), 1u);
        EXPECT_EQ(seq[0].column, 0u);
        id = seq[0].value;
    }
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 3u);
    // A deleted notice's id must not come back: rows still naming it would attach to the new one.
    std::vector<stGroup> last{{{when(A::accessoryId, 0, &ids[2], 5)}, 0}};
    // Id 3 is the highest, which is the telling case: numbering by highest remaining id plus one
    // would hand out 3 again.
    ASSERT_EQ(table(kAccessories).erase({&last, 0}), 0);
    ASSERT_EQ(table(kAccessories).add({}, seq), 0);
    EXPECT_EQ(seq.at(0).value, 4u);
    EXPECT_EQ(idsWhere(table(kAccessories), nullptr), (std::vector<uint32_t>{1, 2, 4}));
}

TEST_F(RecordSetTest, RowsComeInAscendingIdWhateverIndexServesTheFilter) {
    // Names sort opposite to ids, so a walk of the user-name index would give 3, 2, 1.
    for (const char16_t* name : {u"carol", u"bert", u"anna"}) ASSERT_NE(addContact(bank_, {0, 1, 1, 0, name, u""}), 0u);
    const uint32_t role = 0, person = 9;
    std::vector<stGroup> byName{
        {{when(C::userName, 0, u"anna", 8), when(C::userName, 0, u"bert", 8), when(C::userName, 0, u"carol", 8)}, 1},
        {{when(C::role, 0, &role, 4)}, 0}};
    EXPECT_EQ(idsWhere(table(kContacts), &byName), (std::vector<uint32_t>{1, 2, 3}));
    const uint32_t firstId = 1;
    std::vector<stGroup> first{{{when(C::contactId, 0, &firstId, 5)}, 0}};
    // Renaming contact 1 from "carol" to "zed" moves it to the end of the name order, but its
    // place in the id order must not change.
    ASSERT_EQ(table(kContacts).update({&first, 0}, {{col(C::value1), 5, &person}, {col(C::userName), 8, u"zed"}}), 0);
    EXPECT_EQ(idsWhere(table(kContacts), nullptr), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(RecordSetTest, ColumnsAreReadByNameInAnyRequestedOrder) {
    ASSERT_NE(addContact(bank_, {42, 7, 8, 3, u"name", u"seven"}), 0u);
    CTessikRecordSet rows;
    // The columns are requested in one order and read in another, so a lookup by position would
    // return the wrong values.
    ASSERT_EQ(table(kContacts).get({col(C::text7), col(C::ownerId), col(C::userName)}, {nullptr, 0}, rows), 0);
    uint32_t owner = 0;
    char16_t name[16] = {}, text7[16] = {};
    EXPECT_EQ(rows.GetValue(field(C::userName).name, name, sizeof name), 0);
    EXPECT_EQ(rows.GetValue(field(C::ownerId).name, &owner, 4), 0);
    EXPECT_EQ(rows.GetValue(field(C::text7).name, text7, sizeof text7), 0);
    EXPECT_EQ(std::u16string(name), u"name");
    EXPECT_EQ(std::u16string(text7), u"seven");
    // The four numbers given to addContact all differ, so a value from a neighbouring column can't
    // pass as the owner.
    EXPECT_EQ(owner, 8u);
}

// Record sets take the room of earlier ones: each must keep its own rows, columns and place
// while others come and go, and a set given a failing get must stand on nothing.
TEST_F(RecordSetTest, RecordSetsKeepTheirOwnRowsWhileOthersComeAndGo) {
    for (const char16_t* name : {u"anna", u"bert", u"carol"}) ASSERT_NE(addContact(bank_, {0, 1, 1, 0, name, u""}), 0u);
    std::vector<stSequenceData> seq;
    ASSERT_EQ(table(kTasks).add({{col(T::text1), 8, u"task text"}}, seq), 0);
    const std::u16string contactId = field(C::contactId).name, userName = field(C::userName).name,
                         taskText = field(T::text1).name;
    // Turns a refused read into a marker text, so that it can't be confused with a column holding
    // an empty string.
    auto textOf = [](CTessikRecordSet& rows, const std::u16string& name) {
        char16_t text[32] = {};
        return rows.GetValue(name, text, sizeof text) == 0 ? std::u16string(text) : u"(no value)";
    };

    CTessikRecordSet contacts, tasks;
    ASSERT_EQ(table(kContacts).get({col(C::contactId), col(C::userName)}, {nullptr, 0}, contacts), 0);
    {
        // This set is destroyed at the end of the block, while contacts is still open and before
        // tasks is filled, so tasks may get the room it leaves.
        CTessikRecordSet done;
        ASSERT_EQ(table(kContacts).get({col(C::userName)}, {nullptr, 0}, done), 0);
    }
    ASSERT_EQ(table(kTasks).get({col(T::text1)}, {nullptr, 0}, tasks), 0);
    const uint32_t third = 3;
    std::vector<stGroup> byId{{{when(C::contactId, 0, &third, 5)}, 0}};
    CTessikRecordSet one;
    ASSERT_EQ(table(kContacts).get({col(C::userName)}, {&byId, 0}, one), 0);

    std::vector<uint32_t> ids;
    std::vector<std::u16string> names;
    // A successful get already stands on the first row, so the value is read before the first
    // MoveNext; stepping first would lose contact 1.
    do {
        uint32_t id = 0;
        ASSERT_EQ(contacts.GetValue(contactId, &id, 4), 0);
        ids.push_back(id);
        names.push_back(textOf(contacts, userName));
    } while (contacts.MoveNext() == 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"anna", u"bert", u"carol"}));
    EXPECT_EQ(textOf(tasks, taskText), u"task text");
    EXPECT_EQ(textOf(tasks, userName), u"(no value)");  // a column of another set
    EXPECT_EQ(textOf(one, userName), u"carol");
    EXPECT_EQ(one.MoveNext(), 100);

    // A second get on the same set reads its own rows; a refused one leaves no row behind.
    ASSERT_EQ(table(kContacts).get({col(C::userName)}, {&byId, 0}, tasks), 0);
    EXPECT_EQ(textOf(tasks, userName), u"carol");
    EXPECT_EQ(textOf(tasks, taskText), u"(no value)");
    constexpr uint32_t kOutsideTheSchema = 99;
    EXPECT_NE(table(kContacts).get({kOutsideTheSchema}, {nullptr, 0}, tasks), 0);
    // The set held "carol" before the refused get, so this shows that the old rows are dropped as
    // well.
    EXPECT_EQ(textOf(tasks, userName), u"(no value)");
    EXPECT_EQ(tasks.MoveNext(), 100);
}

// Rows cut short by a damaged page: MoveNext tells the error from the end of the rows, and goes
// on telling it, where the engine would otherwise start the rows over at the next step.
TEST_F(RecordSetTest, AnErrorEndingTheRowsIsNoEndAndStays) {
    if (ztest::onServer()) GTEST_SKIP() << "a damaged page of a file: the file engine only";
    const std::u16string text(300, u'w');
    constexpr int kRows = 120;  // a dozen leaf pages of tasks
    for (int i = 0; i < kRows; ++i) {
        std::vector<stSequenceData> seq;
        ASSERT_EQ(table(kTasks).add({{col(T::text1), 8, text.c_str()}}, seq), 0);
    }
    const std::string path = bank_->path();
    // The file is copied and overwritten directly below, so the bank must not have it open.
    ASSERT_EQ(bank_->close(), 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Room for 4 MiB, then shrunk to the bytes actually read. A bank file larger than that would
    // be copied only in part.
    std::vector<char> original(1 << 22);
    original.resize(std::fread(original.data(), 1, original.size(), f));
    std::fclose(f);
    // Must equal the page size of the bank file, or the zeroed block would straddle two pages.
    constexpr size_t kPage = 4096;
    int cutShort = 0;
    // Page index 0 is left out because it holds the file header, without which no bank would open.
    // The trace counts pages from 1, hence the + 1.
    for (size_t page = 1; page < original.size() / kPage; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1) + " zeroed");
        // Each round starts from the intact copy, so only one page is damaged at a time.
        std::vector<char> damaged = original;
        std::fill_n(damaged.begin() + static_cast<long>(page * kPage), kPage, '\0');
        f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(damaged.data(), 1, damaged.size(), f);
        std::fclose(f);
        // A leftover write-ahead log could put good pages back over the damaged one.
        std::remove((path + "-wal").c_str());
        std::remove((path + "-shm").c_str());
        // Some damage already stops the bank from opening; there are no rows to judge then, and
        // the next round rewrites the file.
        if (bank_->open() != 0) continue;
        CTessikRecordSet rows;
        int rc = table(kTasks).get({col(T::taskId), col(T::text1)}, {nullptr, 0}, rows);
        int read = 0;
        // Both 0 and 1 count as standing on a row here; any other code ends the loop and is judged
        // below.
        while (rc == 0 || rc == 1) {
            ++read;
            rc = rows.MoveNext();
        }
        // With no row read, the damage struck before the first one; with all 120 read, it lies
        // outside the rows. Neither says anything about an error midway.
        if (read > 0 && read < kRows) {
            ++cutShort;
            EXPECT_NE(rc, 100) << "rows cut short after " << read << " read as their end";
            EXPECT_EQ(rows.MoveNext(), rc);
            EXPECT_EQ(rows.MoveNext(), rc);
        }
        ASSERT_EQ(bank_->close(), 0);
    }
    // Without this the test would pass even if no round ever reached the checks above.
    EXPECT_GT(cutShort, 0) << "no page damage cut the rows short";
    // Puts the undamaged file back and reopens the bank, so the test ends with it in working
    // order.
    f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(original.data(), 1, original.size(), f);
    std::fclose(f);
    ASSERT_EQ(bank_->open(), 0);
}

TEST_F(RecordSetTest, ColumnNamesAreReadableWords) {
    EXPECT_EQ(field(C::userName).name, u"user_name");
    // The same 8 is passed with the text values in the adds and filters above.
    EXPECT_EQ(field(C::userName).type, 8u);
    EXPECT_EQ(field(N::word30).name, u"word30");
    EXPECT_EQ(field(A::value8).name, u"value8");
    // The column after each table's last has no name.
    EXPECT_EQ(table(kNotices).getField(col(N::word30) + 1).name, u"");
    // Asking one past the last column is allowed and yields an unnamed field. A column added after
    // byte10 makes this fail, and the check must then move to the new last one.
    EXPECT_EQ(table(kTasks).getField(col(T::byte10) + 1).name, u"");
}

}  // namespace
