/*
 * Tests the exports that read or write a single column of the rows matching a filter, with table
 * and columns given by number. Rows are added directly through the support helpers, an export is
 * called, and then its result, the stored row and the captured log messages are checked. The
 * failure tests arm a fault in the database component before the call and reset it afterwards,
 * because an armed fault is shared state that could reach the next case. Readers must leave the
 * caller's output alone when they have nothing to deliver, and writers must return 0 and log when
 * nothing was changed.
 */
#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/fixture.h"
#include "support/rows.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
using Call = db::fault::Call;
using Messages = std::vector<std::string>;

using T = zandrel::TaskColumn;
// The exports name tables and columns by number, as the host does.
constexpr int kTasks = zandrel::kTaskTable;
// Column numbers are taken from the schema enum at compile time, so the tests follow the schema if
// its columns move.
constexpr int kTaskText1 = zandrel::columnNumber(T::text1), kTaskNotice = zandrel::columnNumber(T::noticeId),
              kTaskState = zandrel::columnNumber(T::state), kTaskText5 = zandrel::columnNumber(T::text5),
              kTaskId = zandrel::columnNumber(T::taskId);

class FieldValuesTest : public ztest::DatabaseTest {
protected:
    // A task row of notice `notice` with the given state and text1.
    uint32_t addTask(uint32_t notice, uint32_t state, const std::u16string& text) {
        // The returned id is what the tests later pass as the row id to raw and to the writers.
        return ztest::addRow<T>({{T::noticeId, notice}, {T::state, state}, {T::text1, text}});
    }

    // Reads one column of the task row `id` straight through the component.
    template <class T>
    T raw(uint32_t id, uint32_t column) {
        // One group with one condition, row id equal to `id`. The condition takes the address of
        // `id`, which stays valid until the function returns. Reading this way avoids the exports
        // under test, so a reader fault cannot mask a writer fault.
        std::vector<db::stGroup> groups{{{{zandrel::kRowIdColumn, 0, &id, 5, kTasks}}, 0}};
        CTessikRecordSet rows;
        // Inside this template T is the value type and hides the column alias of the same name.
        // Value initialisation makes the result 0 or empty if nothing is read.
        T out{};
        EXPECT_EQ(bank()->table(kTasks)->get({column}, db::stFilter{&groups, 0}, rows), 0);
        // A string object cannot be filled as raw bytes, so text goes through a character buffer
        // while a number is written straight into `out`.
        if constexpr (std::is_same_v<T, std::u16string>) {
            // The size passed to GetValue is in bytes, 4096 for these 2048 units. Zero filling
            // gives the string a terminator after shorter text.
            char16_t buffer[2048] = {};
            rows.GetValue(bank()->table(kTasks)->getField(column).name, buffer, sizeof buffer);
            out = buffer;
        } else {
            rows.GetValue(bank()->table(kTasks)->getField(column).name, &out, sizeof out);
        }
        return out;
    }
};

// The only row belongs to notice 1 and the filter asks for notice 2. Finding no row is a normal
// outcome for a reader, so nothing is logged. GetFieldVaulesByString has no output argument and
// reports it as 0.
TEST_F(FieldValuesTest, ReadersLeaveOutputAloneWhenNoRowMatches) {
    addTask(1, 4, u"one");
    ztest::LogWatch log;

    uint32_t number = 77;
    GetFieldVaules(kTasks, kTaskState, kTaskNotice, 2, &number);
    std::u16string text = u"preset";
    GetFieldVaulesString(kTasks, kTaskText1, kTaskNotice, 2, &text);

    EXPECT_EQ(number, 77u);
    EXPECT_EQ(text, u"preset");
    EXPECT_EQ(GetFieldVaulesByString(kTasks, kTaskState, kTaskText1, u"none"), 0);
    EXPECT_EQ(log.messages(), Messages{});
}

// Notice 1 has states 4 and 6 with a row of notice 2 between them, so 6 shows that the last match
// wins and that the row with 9 is filtered out. The two "same" rows give 12 in the same way.
TEST_F(FieldValuesTest, ReadersDeliverTheLastMatchingRow) {
    addTask(1, 4, u"first");
    addTask(2, 9, u"other notice");
    addTask(1, 6, u"last");
    addTask(3, 11, u"same");
    addTask(3, 12, u"same");

    uint32_t number = 0;
    GetFieldVaules(kTasks, kTaskState, kTaskNotice, 1, &number);
    std::u16string text;
    GetFieldVaulesString(kTasks, kTaskText1, kTaskNotice, 1, &text);

    EXPECT_EQ(number, 6u);
    EXPECT_EQ(text, u"last");
    EXPECT_EQ(GetFieldVaulesByString(kTasks, kTaskState, kTaskText1, u"same"), 12);
    EXPECT_EQ(GetFieldVaulesByString(kTasks, kTaskState, kTaskText1, u"first"), 4);
}

// 1500 characters are stored and 1023 come back, which with a terminator makes 1024 units. The cut
// is silent for the caller, and the preset is replaced as a whole.
TEST_F(FieldValuesTest, LongTextComesBackCutToTheBuffer) {
    const std::u16string longText(1500, u'x');
    addTask(1, 0, longText);

    std::u16string text = u"preset";
    GetFieldVaulesString(kTasks, kTaskText1, kTaskNotice, 1, &text);

    EXPECT_EQ(text, std::u16string(1023, u'x'));
}

TEST_F(FieldValuesTest, NumberColumnIsNeverReadAsText) {
    addTask(1, 5, u"t");
    ztest::LogWatch log;
    // Two presets are needed: the first would reveal an output that gets cleared, the empty one an
    // output that gets filled.
    for (const char16_t* preset : {u"preset", u""}) {
        std::u16string text = preset;
        GetFieldVaulesString(kTasks, kTaskState, kTaskNotice, 1, &text);
        EXPECT_EQ(text, preset) << "left as the caller set it";
        GetFieldVaulesString(kTasks, kTaskId, kTaskNotice, 1, &text);
        EXPECT_EQ(text, preset) << "the row id too";
    }
    EXPECT_EQ(log.messages(), Messages{});
}

// The row does match the filter in both calls, so the untouched 77 and the 0 come from the
// column's type and not from an empty result. Copying the text's bytes would have given 65, the
// code of 'A'.
TEST_F(FieldValuesTest, TextColumnIsNeverReadAsANumber) {
    addTask(1, 5, u"Agenda");
    ztest::LogWatch log;
    uint32_t number = 77;
    GetFieldVaules(kTasks, kTaskText1, kTaskNotice, 1, &number);
    EXPECT_EQ(number, 77u) << "not the code of the text's first character";
    EXPECT_EQ(GetFieldVaulesByString(kTasks, kTaskText1, kTaskText1, u"Agenda"), 0);
    EXPECT_EQ(log.messages(), Messages{});
}

// The readers, each with preset outputs; `value` reports what the caller ends up holding.
struct Reader {
    const char* name;
    // Returns the held value as text, so one expectation such as "4" serves number and text
    // readers alike.
    std::function<std::string(int table, int column)> run;
    // Logged when the query itself is refused or fails, before any row is read.
    const char* getMessage;
    // Logged when the query succeeded but reading or stepping through its rows failed.
    const char* rowMessage;
};

// The fixed filters, notice 1 and text1 "same", match the two rows that FieldReaderFailureTest
// adds, so these entries depend on that fixture.
const Reader kReaders[] = {
    {"GetFieldVaules",
     [](int table, int column) {
         uint32_t v = 77;
         GetFieldVaules(table, column, kTaskNotice, 1, &v);
         return std::to_string(v);
     },
     "GetFieldVaules get Abend", "GetFieldVaules Abend"},
    {"GetFieldVaulesByString",
     [](int table, int column) { return std::to_string(GetFieldVaulesByString(table, column, kTaskText1, u"same")); },
     "GetFieldVaulesByString get Abend", "GetFieldVaulesByString Abend"},
    {"GetFieldVaulesString",
     [](int table, int column) {
         std::u16string v = u"77";
         // The text reader does not deliver number columns, so state is swapped for text5, which
         // holds the same digit as text. Other columns pass through unchanged, so the case with
         // column 99 still reaches the export.
         GetFieldVaulesString(table, column == kTaskState ? kTaskText5 : column, kTaskNotice, 1, &v);
         // Narrows each unit to a char, which is lossless here because the values are ASCII
         // digits.
         return std::string(v.begin(), v.end());
     },
     "GetFieldVaulesString get Abend", "GetFieldVaulesString Abend"},
};

class FieldReaderFailureTest : public FieldValuesTest {
protected:
    // This override replaces the inherited SetUp, so that one is called explicitly, before any row
    // is added.
    void SetUp() override {
        FieldValuesTest::SetUp();
        // Two matching rows: state 3 and 4, text5 "3" and "4".
        for (uint32_t state : {3u, 4u}) {
            uint32_t notice = 1;
            // A one-character string: for state 3, u'0' + 3 is u'3'.
            std::u16string text5(1, static_cast<char16_t>(u'0' + state));
            ztest::addRow<T>({{T::noticeId, notice}, {T::state, state}, {T::text1, u"same"}, {T::text5, text5}});
        }
    }
};

// The rows hold 3 and then 4. If the first throws, reading goes on and delivers 4; if the second
// throws, the 3 already delivered stays. Either way there is exactly one log entry.
TEST_F(FieldReaderFailureTest, ThrowingRowIsSkippedAndLogged) {
    struct Case {
        const char* name;
        int failingRow;
        const char* expected;
    };
    const Case cases[] = {{"first row throws", 1, "4"}, {"last row throws", 2, "3"}};
    for (const Reader& reader : kReaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            ztest::LogWatch log;
            db::fault::arm(Call::readValue, kTasks, c.failingRow);
            EXPECT_EQ(reader.run(kTasks, kTaskState), c.expected);
            EXPECT_EQ(log.messages(), Messages{reader.rowMessage});
            db::fault::reset();
        }
    }
}

// The first step forward fails after row one was read, so the row with 4 is never reached and 3
// remains. A value already delivered is not taken back.
TEST_F(FieldReaderFailureTest, RowsEndingInAnErrorKeepTheRowBeforeAndAreLogged) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ztest::LogWatch log;
        db::fault::arm(Call::moveNext, kTasks, 1, 11);
        EXPECT_EQ(reader.run(kTasks, kTaskState), "3");
        EXPECT_EQ(log.messages(), Messages{reader.rowMessage});
        db::fault::reset();
    }
}

// Exactly one message is expected, the one for the query, so a reader must stop there and not go
// on to the rows.
TEST_F(FieldReaderFailureTest, RefusedOrFailedGetLeavesOutputAndIsLogged) {
    struct Case {
        const char* name;
        int table;
        int column;
        bool failGet;
    };
    const Case cases[] = {
        {"get fails", kTasks, kTaskState, true},
        {"table outside the schema", 7, kTaskState, false},
        {"negative table", -1, kTaskState, false},
        {"column outside the schema", kTasks, 99, false},
    };
    for (const Reader& reader : kReaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            ztest::LogWatch log;
            // Only the first case needs a fault; the others are refused because of their table or
            // column number.
            if (c.failGet) db::fault::arm(Call::get, kTasks, 1, 5);
            // The std::string operand makes this compare characters; two plain literals would
            // compare addresses.
            const std::string untouched = reader.name == std::string("GetFieldVaulesByString") ? "0" : "77";
            EXPECT_EQ(reader.run(c.table, c.column), untouched);
            EXPECT_EQ(log.messages(), Messages{reader.getMessage});
            db::fault::reset();
        }
    }
}

// The stored text1 is empty on purpose: a null filter treated as empty text would match this row
// and return 4.
TEST_F(FieldValuesTest, ByStringWithoutFilterTextFailsCleanly) {
    addTask(1, 4, u"");
    ztest::LogWatch log;
    EXPECT_EQ(GetFieldVaulesByString(kTasks, kTaskState, kTaskText1, nullptr), 0);
    EXPECT_EQ(log.messages(), Messages{"GetFieldVaulesByString get Abend"});
}

// Both rows start with the same state and text, so only the id filter tells them apart. The new
// values are empty text and 0, which must be stored as real values and not taken as nothing to
// write.
TEST_F(FieldValuesTest, WritersChangeOnlyTheMatchingRows) {
    const uint32_t target = addTask(1, 5, u"old");
    const uint32_t other = addTask(2, 5, u"old");
    ztest::LogWatch log;

    EXPECT_EQ(SetFieldVaulesString(kTasks, kTaskText1, kTaskId, static_cast<int>(target), u""), 1);
    EXPECT_EQ(SetFieldVaulesInt(kTasks, kTaskState, kTaskId, static_cast<int>(target), 0), 1);

    EXPECT_EQ(raw<std::u16string>(target, kTaskText1), u"");
    EXPECT_EQ(raw<uint32_t>(target, kTaskState), 0u);
    EXPECT_EQ(raw<std::u16string>(other, kTaskText1), u"old");
    EXPECT_EQ(raw<uint32_t>(other, kTaskState), 5u);
    EXPECT_EQ(log.messages(), Messages{});
}

// The last argument picks the source: 0 takes the number, and any other value, here 7, takes the
// text. The source not picked is ignored, whether it is filled or null.
TEST_F(FieldValuesTest, SetFieldVaulesWritesOnlyWhatIsTextSelects) {
    const uint32_t id = addTask(1, 5, u"old");
    const uint32_t number = 8;

    EXPECT_EQ(SetFieldVaules(kTasks, kTaskState, kTaskId, static_cast<int>(id), u"ignored", &number, 0), 1);
    EXPECT_EQ(SetFieldVaules(kTasks, kTaskText1, kTaskId, static_cast<int>(id), u"new", nullptr, 7), 1);

    EXPECT_EQ(raw<uint32_t>(id, kTaskState), 8u);
    EXPECT_EQ(raw<std::u16string>(id, kTaskText1), u"new");
}

// Unlike the readers, a writer treats no matching row as a failure, with the same 0 and the same
// message as a refused argument or a failed update.
TEST_F(FieldValuesTest, FailedUpdateIsLoggedAndChangesNothing) {
    const uint32_t id = addTask(1, 5, u"old");
    const int row = static_cast<int>(id);
    const uint32_t number = 8;
    struct Case {
        const char* name;
        std::function<int()> run;
        bool failUpdate;
    };
    // The row added above is the only one, so row + 1 matches nothing. The value 8 differs from
    // the stored 5, so a write that slipped through would show in the checks below.
    const Case cases[] = {
        {"update fails", [&] { return SetFieldVaulesInt(kTasks, kTaskState, kTaskId, row, 8); }, true},
        {"no matching row", [&] { return SetFieldVaulesInt(kTasks, kTaskState, kTaskId, row + 1, 8); }, false},
        {"table outside the schema", [&] { return SetFieldVaulesInt(9, kTaskState, kTaskId, row, 8); }, false},
        {"column outside the schema", [&] { return SetFieldVaulesInt(kTasks, 40, kTaskId, row, 8); }, false},
        {"text into a number column", [&] { return SetFieldVaulesString(kTasks, kTaskState, kTaskId, row, u"8"); },
         false},
        {"number into a text column", [&] { return SetFieldVaulesInt(kTasks, kTaskText1, kTaskId, row, 8); }, false},
        {"no text", [&] { return SetFieldVaules(kTasks, kTaskText1, kTaskId, row, nullptr, &number, 1); }, false},
        {"no number", [&] { return SetFieldVaules(kTasks, kTaskState, kTaskId, row, u"8", nullptr, 0); }, false},
        // Column 0 is the generated id that the child rows name: a new one would orphan them.
        {"number into column 0", [&] { return SetFieldVaulesInt(kTasks, kTaskId, kTaskId, row, row + 50); }, false},
        {"text into column 0", [&] { return SetFieldVaules(kTasks, kTaskId, kTaskId, row, u"9", &number, 1); }, false},
        {"column 0 by SetFieldVaules",
         [&] { return SetFieldVaules(kTasks, kTaskId, kTaskId, row, nullptr, &number, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ztest::LogWatch log;
        if (c.failUpdate) db::fault::arm(Call::update, kTasks, 1, 5);
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(log.messages(), Messages{"updaste Abend"});
        // Both columns are checked after every case, since some cases aim at state and others at
        // text1.
        EXPECT_EQ(raw<uint32_t>(id, kTaskState), 5u);
        EXPECT_EQ(raw<std::u16string>(id, kTaskText1), u"old");
        db::fault::reset();
    }
}

// Reader and writer must fail in their usual way with the bank closed: output untouched, 0
// returned, one message each.
TEST_F(FieldValuesTest, WithoutOpenDataBankEveryCallFails) {
    const uint32_t id = addTask(1, 5, u"old");
    ASSERT_EQ(CloseDB(), 0);
    // Starts after CloseDB, so only messages of the two calls below are counted.
    ztest::LogWatch log;

    uint32_t number = 77;
    GetFieldVaules(kTasks, kTaskState, kTaskNotice, 1, &number);
    EXPECT_EQ(SetFieldVaulesInt(kTasks, kTaskState, kTaskId, static_cast<int>(id), 8), 0);

    EXPECT_EQ(number, 77u);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(log.messages(), (Messages{"GetFieldVaules get Abend", "updaste Abend"}));
    // The bank has to be open again before raw can look at the row, which must still hold 5 after
    // the close and the refused write.
    ASSERT_EQ(OpenDB(), 0);
    EXPECT_EQ(raw<uint32_t>(id, kTaskState), 5u);
}

}  // namespace
