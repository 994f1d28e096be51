// The store's rows: table and column numbers checked against the component's own layout, texts
// read whole or refused, an engine error part way a refusal, and writes kept only when committed.
#include <zandrel/store.h>

#include "support/fixture.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
namespace store = zandrel::store;
using store::Table;

class StoreRows : public ztest::DatabaseTest {
protected:
    void TearDown() override {
        store::onEveryWrite({}, {});
        ztest::DatabaseTest::TearDown();
    }

    uint32_t addTask(const std::u16string& text, uint32_t notice = 1) {
        std::vector<store::Value> values(2);
        values[0].text = text;
        values[1].number = notice;
        uint32_t id = 0;
        EXPECT_EQ(store::addRow(userId(), Table::tasks, {1, 2}, values, &id), 0);
        return id;
    }

    std::vector<uint32_t> taskIds() {
        std::vector<uint32_t> ids;
        store::forEachRow(userId(), Table::tasks, {0}, -1, 0,
                          [&](const store::Row& row) { ids.push_back(row[0].number); });
        return ids;
    }
};

// What a host is told of a table's columns is what the component lays out, and a number from
// outside reaches the host's four tables only.
TEST_F(StoreRows, TablesAndColumnsAreTheComponentsOwn) {
    for (int number = 0; number < 6; ++number) {
        SCOPED_TRACE(number);
        const Table table = static_cast<Table>(number);
        db::CTable* access = bank()->table(number);
        ASSERT_NE(access, nullptr);
        uint32_t columns = 0;
        while (!access->getField(columns).name.empty()) ++columns;
        EXPECT_EQ(store::columnCount(table), columns);
        EXPECT_TRUE(store::hasColumn(table, columns - 1));
        EXPECT_FALSE(store::hasColumn(table, columns));
        EXPECT_FALSE(store::hasColumn(table, -1));
        EXPECT_EQ(store::hostTable(number), number < 4 ? std::optional<Table>(table) : std::nullopt);
    }
    EXPECT_EQ(store::hostTable(-1), std::nullopt);
    EXPECT_EQ(store::hostTable(1L << 40), std::nullopt);
}

// A text as long as the store's buffer holds comes back whole; one longer is refused, never cut.
TEST_F(StoreRows, ReadsATextWholeOrRefusesIt) {
    const std::size_t room = std::size_t{1} << 20;
    const std::u16string longest(room - 1, u'x');
    addTask(longest);
    std::vector<store::Row> rows = store::readRows(userId(), Table::tasks, {1});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text, longest);

    addTask(std::u16string(room, u'y'));
    try {
        store::readRows(userId(), Table::tasks, {1});
        FAIL() << "a text longer than the buffer was read";
    } catch (const store::Failure& failure) {
        EXPECT_EQ(failure.code(), store::kRefused);
        EXPECT_NE(std::string(failure.what()).find("a text of the tasks table column 1 is longer than 1048575"),
                  std::string::npos)
            << failure.what();
    }
}

// A failure of the engine between two rows is a refusal naming the table, never a short answer
// that looks complete.
TEST_F(StoreRows, AnEngineErrorPartWayIsARefusal) {
    for (int i = 0; i < 3; ++i) addTask(u"task");
    db::fault::arm(db::fault::Call::moveNext, 1, 1, db::code(db::Result::damaged));
    int handed = 0;
    try {
        store::forEachRow(userId(), Table::tasks, {0}, -1, 0, [&](const store::Row&) { ++handed; });
        FAIL() << "the rows ended early without a word";
    } catch (const store::Failure& failure) {
        EXPECT_EQ(failure.code(), store::kRefused);
        EXPECT_EQ(std::string(failure.what()).rfind("the tasks table could not be read to its end", 0), 0u)
            << failure.what();
    }
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(taskIds().size(), 3u);
}

// A write transaction keeps what it wrote only when committed, whichever way it ends otherwise,
// and the host's first step of every write runs inside it.
TEST_F(StoreRows, WritesStayOnlyWhenCommitted) {
    {
        store::WriteScope scope(userId());
        addTask(u"left");
    }
    EXPECT_TRUE(taskIds().empty());
    EXPECT_FALSE(bank()->inTransaction());

    try {
        store::writeWhole(userId(), [&] {
            addTask(u"thrown");
            throw store::Failure(store::kRefused, "the host gave up");
        });
        FAIL() << "writeWhole swallowed the failure";
    } catch (const store::Failure& failure) {
        EXPECT_STREQ(failure.what(), "the host gave up; nothing was written");
    }
    EXPECT_TRUE(taskIds().empty());

    int rolledBack = 0;
    store::onEveryWrite([&](uint32_t) { addTask(u"first step"); }, [&](uint32_t) { ++rolledBack; });
    store::writeWhole(userId(), [&] { addTask(u"kept"); });
    EXPECT_EQ(taskIds().size(), 2u);
    EXPECT_EQ(rolledBack, 0);

    store::onEveryWrite(
        [&](uint32_t) {
            addTask(u"half");
            throw store::Failure(store::kRefused, "the first step failed");
        },
        [&](uint32_t) { ++rolledBack; });
    try {
        store::WriteScope scope(userId());
        FAIL() << "a failed first step went unsaid";
    } catch (const store::Failure& failure) {
        EXPECT_STREQ(failure.what(), "the first step failed; nothing was written");
    }
    EXPECT_EQ(rolledBack, 1);
    EXPECT_FALSE(bank()->inTransaction());
    EXPECT_EQ(taskIds().size(), 2u);
}

// Rows chosen by several equalities at once: only those where every one holds go.
TEST_F(StoreRows, ErasesWhereEveryEqualityHolds) {
    const uint32_t a = addTask(u"a", 1), b = addTask(u"b", 2);
    const uint32_t c = addTask(u"c", 1);
    EXPECT_EQ(store::eraseRows(userId(), Table::tasks, {{0, a}, {2, 2}}), 0);
    EXPECT_EQ(taskIds().size(), 3u);
    EXPECT_EQ(store::eraseRows(userId(), Table::tasks, {{0, b}, {2, 2}}), 0);
    EXPECT_EQ(taskIds(), (std::vector<uint32_t>{a, c}));
}

}  // namespace
