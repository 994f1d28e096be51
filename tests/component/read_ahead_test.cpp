// Gets answered from rows read ahead inside a read transaction: the same rows, order, values,
// results and call counts as the engine gives, fewer engine queries, nothing kept past a write.
#include <sqlite3.h>
#include <tessik/testing/test_support.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "support/component_bank.h"
#include "support/fixture.h"

namespace {

using namespace ctest;
using db::stCondition;
using db::stGroup;
using db::stSequenceData;
using db::fault::Call;

// Maker draws notice ids from 1 to 5, one past this count, so some rows and reads name a notice
// that does not exist.
constexpr uint32_t kNoticeCount = 4;
constexpr int kChildTables[] = {kTasks, kContacts, kAccessories};
// Where each table keeps the notice id of a row, and its owner (-1: none).
constexpr int kNoticeColumn[] = {col(N::noticeId), col(T::noticeId), col(C::noticeId), col(A::noticeId)};
// Indexed by table number, like the arrays before and after it, so the entries have to stay in the
// order notices, tasks, contacts, accessories.
constexpr int kOwnerColumn[] = {-1, -1, col(C::ownerId), col(A::ownerId)};
// A number column of each child table, for updates.
constexpr uint32_t kNumberColumn[] = {0, col(T::state), col(C::value1), col(A::value6)};

// Columns the library never reads: contacts' and accessories' 4 (which no column enum names),
// accessories' copy of value6.
bool unread(int table, uint32_t column) {
    constexpr uint32_t kUnnamed = 4;
    return ((table == kContacts || table == kAccessories) && column == kUnnamed) ||
           (table == kAccessories && column == col(A::value8));
}

// text and largest have an entry for the row id too and so can be indexed by column number;
// columns leaves out column 0 and serves for drawing a column at random.
struct TableShape {
    std::vector<uint32_t> columns;  // every column but the row id
    std::vector<bool> text;         // by column number
    std::vector<uint32_t> largest;  // by column number
};

TableShape shapeOf(db::CTable& table) {
    TableShape shape;
    // Past the last column getField gives a field with an empty name, which ends the loop.
    for (uint32_t c = 0; !table.getField(c).name.empty(); ++c) {
        // Type 8 is text, 1 an 8-bit and 3 a 16-bit number; the others count as 32-bit here. A
        // text column gets a largest value as well, which goes unused.
        const uint32_t type = table.getField(c).type;
        shape.text.push_back(type == 8);
        shape.largest.push_back(type == 1 ? 0xFFu : type == 3 ? 0xFFFFu : 0xFFFFFFFFu);
        if (c) shape.columns.push_back(c);
    }
    return shape;
}

// Random rows and random gets of them, from one seed.
class Maker {
public:
    // Equal seeds give equal draws, which lets a session be run twice and its logs compared. Some
    // draws depend on the rows a get returned, so one differing row can shift the draws after it
    // and change the rest of the log.
    explicit Maker(uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }

    // Small numbers, so that equalities match; now and then the largest value a column holds.
    uint32_t number() {
        // Callers that need a narrower value cut this down themselves, with min, % or a mask.
        if (chance(5)) return 0xFFFFFFFFu;
        return static_cast<uint32_t>(below(5));
    }
    uint32_t noticeId() { return static_cast<uint32_t>(1 + below(kNoticeCount + 1)); }  // one beyond the last
    // Mostly the notice a transaction reads, as a whole-record read does.
    uint32_t readNotice() { return chance(80) ? focus : noticeId(); }
    // The sessions set this anew for each transaction or round. With most reads naming the same
    // notice, rows kept from one read can answer the next.
    uint32_t focus = 1;

    // One text in four is empty outright, the others have 0 to 39 units. The halves of surrogate
    // pairs are drawn singly, so lone and reversed ones occur. No unit is zero, which would end
    // the text early when it is passed by c_str().
    std::u16string text() {
        static const char16_t kUnits[] = {u'a', u'B', u' ', u'\u4f1a', 0xD83D, 0xDE00, 0xDC00, u'z'};
        std::u16string out(static_cast<size_t>(below(4) == 0 ? 0 : below(40)), u'x');
        for (char16_t& c : out) c = kUnits[below(static_cast<int>(std::size(kUnits)))];
        return out;
    }

private:
    std::mt19937 random_;
};

class ReadAheadTest : public BankTest {
protected:
    void SetUp() override {
        BankTest::SetUp();
        for (int t = 0; t < 4; ++t) shapes_[t] = shapeOf(table(t));
    }

    // A row of the table with random values; the notice and owner columns hold plausible ids.
    void addRandomRow(Maker& make, int t) {
        // Both vectors get their full size before a pointer is taken: the fields point into them,
        // and growing them later would leave those pointers dangling.
        std::vector<uint32_t> numbers(shapes_[t].text.size());
        std::vector<std::u16string> texts(shapes_[t].text.size());
        std::vector<db::stFieldData> fields;
        for (uint32_t c : shapes_[t].columns) {
            if (shapes_[t].text[c]) {
                texts[c] = make.text();
                fields.push_back({c, 8, texts[c].c_str()});
                continue;
            }
            numbers[c] = make.number();
            if (static_cast<int>(c) == kNoticeColumn[t]) numbers[c] = make.noticeId();
            if (static_cast<int>(c) == kOwnerColumn[t]) numbers[c] = make.chance(50) ? 1 + make.below(8) : 0;
            // 0xFFFFFFFF drawn for a 16-bit column becomes 65535. The component refuses a value
            // its column cannot hold, and the add below has to succeed.
            numbers[c] = std::min(numbers[c], shapes_[t].largest[c]);
            fields.push_back({c, 5, &numbers[c]});
        }
        std::vector<stSequenceData> seq;
        ASSERT_EQ(table(t).add(fields, seq), 0);
    }

    void fill(Maker& make) {
        // Added to a fresh bank, the notices get the ids 1 to 4, which the child rows then refer
        // to.
        for (uint32_t n = 0; n < kNoticeCount; ++n) addRandomRow(make, kNotices);
        for (int i = 0; i < 60; ++i) addRandomRow(make, kChildTables[make.below(3)]);
    }

    // A random get, its rows read whole, written down as text: result, values, MoveNext results.
    void randomGet(Maker& make, std::string& log) {
        const int t = make.chance(20) ? kNotices : kChildTables[make.below(3)];
        const TableShape& shape = shapes_[t];
        std::vector<uint32_t> columns;
        const bool anyColumn = make.chance(10);  // else those the library reads
        // The target is drawn again on each pass, so lists of five are rare. The list ends with
        // one to five columns, and a column may come twice.
        while (columns.size() < static_cast<size_t>(1 + make.below(5))) {
            uint32_t c = make.chance(15) ? 0 : shape.columns[make.below(static_cast<int>(shape.columns.size()))];
            if (anyColumn || !unread(t, c)) columns.push_back(c);
        }

        // Values live until the get ends.
        std::vector<uint32_t> values;
        // At most six values are pushed: one each for notice and owner, two from the loop and two
        // for the alternative. Room for 16 keeps the vector from growing and moving them.
        values.reserve(16);  // conditions point into it
        std::vector<std::u16string> words(1);
        std::vector<stGroup> groups(1);
        auto number = [&](uint32_t column, uint32_t value) {
            values.push_back(value);
            return when(t, column, 0, &values.back(), 5);
        };
        if (!make.chance(10)) groups[0].conditions.push_back(number(kNoticeColumn[t], make.readNotice()));
        // There is still one group at this point, so the owner joins the notice in it. Owners 0 to
        // 8 are asked for, the same range addRandomRow stores.
        if (kOwnerColumn[t] >= 0 && make.chance(60))
            groups[make.below(static_cast<int>(groups.size()))].conditions.push_back(
                number(kOwnerColumn[t], static_cast<uint32_t>(make.below(9))));
        for (int n = make.below(3); n > 0; --n) {
            uint32_t c = shape.columns[make.below(static_cast<int>(shape.columns.size()))];
            if (shape.text[c] || (unread(t, c) && !make.chance(10))) continue;
            // The flag matters once a later condition joins the group: with a single condition,
            // all and any mean the same.
            if (make.chance(30)) groups.push_back({{}, make.below(2)});  // a group of its own, of any flag
            groups.back().conditions.push_back(number(c, make.number()));
        }
        if (make.chance(10)) groups.push_back({{}, 0});  // an empty group passes every row
        if (make.chance(10)) {                           // an alternative of two: not a shape read ahead
            groups.push_back(
                {{number(kNoticeColumn[t], make.noticeId()), number(kNoticeColumn[t], make.noticeId())}, 1});
        }
        if (make.chance(10)) {  // a text comparison: neither
            // Column 0 is the row id, not a text, so the loop below draws until it meets a text
            // column. It needs a table that has one, or it would not end.
            uint32_t c = 0;
            while (!shape.text[c]) c = shape.columns[make.below(static_cast<int>(shape.columns.size()))];
            // Two units at most, possibly none: a longer text would hardly ever be found within a
            // random one.
            words[0] = make.text().substr(0, 2);
            groups.back().conditions.push_back(when(t, c, make.chance(50) ? 0 : 7, words[0].c_str(), 8));
        }

        CTessikRecordSet rows;
        int rc = table(t).get(columns, {&groups, 0}, rows);
        log += "get " + std::to_string(t) + " -> " + std::to_string(rc) + "\n";
        // Any other result, such as 100 for no row, leaves nothing to read; the result itself is
        // already in the log.
        if (rc != 0) return;
        int moved = 0;
        // After a get that returns 0 the record set already stands on its first row, so values are
        // read before the first MoveNext.
        do {
            for (uint32_t c : columns) {
                const std::u16string name = table(t).getField(c).name;
                if (shape.text[c]) {
                    char16_t text[64];
                    // One text read in five is told of 0 to 38 bytes instead of the full 128, so
                    // what GetValue returns for a buffer too small is compared as well.
                    int size = make.chance(20) ? 2 * make.below(20) : static_cast<int>(sizeof text);
                    int got = rows.GetValue(name, text, size);
                    log += " " + std::to_string(got) + ":";
                    // The text is logged on success alone, since the buffer is not initialised.
                    // Writing the units as numbers keeps lone surrogates distinct.
                    if (got == 0)
                        for (const char16_t* p = text; *p; ++p) log += std::to_string(*p) + ",";
                } else {
                    uint32_t v = 0;
                    log += " " + std::to_string(rows.GetValue(name, &v, 4)) + ":" + std::to_string(v);
                }
            }
            log += "\n";
        } while ((moved = rows.MoveNext()) == 0);
        log += "end " + std::to_string(moved) + "\n";
    }

    // A random write, or a transaction's end and a new one.
    void randomWrite(Maker& make, std::string& log) {
        const int t = kChildTables[make.below(3)];
        uint32_t notice = make.noticeId(), value = make.number();
        std::vector<stGroup> byNotice{{{when(t, kNoticeColumn[t], 0, &notice, 5)}, 0}};
        switch (make.below(3)) {
            case 0: addRandomRow(make, t); break;
            case 1: {
                const uint32_t c = kNumberColumn[t];
                // The result goes into the log whether rows were changed, none was found or the
                // value was refused, so both runs have to agree on it.
                log += "update " + std::to_string(table(t).update({&byNotice, 0}, {{c, 5, &value}})) + "\n";
                break;
            }
            case 2: log += "erase " + std::to_string(table(t).erase({&byNotice, 0})) + "\n"; break;
        }
    }

    // The log of a random session of transactions, each rolled back, so that every run starts
    // from the same rows; the fault hooks' counts at its end.
    std::string session(uint32_t seed) {
        Maker make(seed);
        std::string log;
        // Clears the hooks' counts, so that those logged at the end belong to this session alone.
        db::fault::reset();
        for (int transaction = 0; transaction < 6; ++transaction) {
            bool open = make.chance(85);
            make.focus = make.noticeId();
            if (open) {
                EXPECT_EQ(bank_->begin(), 0);
            }
            for (int op = 0; op < 40; ++op) {
                // A write needs an open transaction, whose rollback undoes it. Outside one it
                // would stay, and the second session would start from other rows.
                if (open && make.chance(2))
                    randomWrite(make, log);
                else
                    randomGet(make, log);
            }
            if (open) {
                EXPECT_EQ(bank_->rollback(), 0);
            }
        }
        // Gets answered from kept rows have to be counted as component calls too, or these last
        // lines of the two logs would differ.
        for (Call call : {Call::get, Call::moveNext, Call::readValue})
            log += "calls " + std::to_string(db::fault::count(call, -1)) + "\n";
        return log;
    }

    // A running total: the tests take the difference around the calls they measure.
    long long queries() { return tessik_detail::test::engineQueries(bank_); }

    TableShape shapes_[4];
};

TEST_F(ReadAheadTest, RandomGetsGiveWhatTheEngineGives) {
    long long engineTotal = 0, keptTotal = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (seed > 1) {  // a fresh database of its own for each seed
            ASSERT_EQ(bank_->close(), 0);
            bank_ = CMeetingDatabase::getObject(100 + seed);
            ASSERT_EQ(bank_->open(), 0);
        }
        // The rows are drawn from another seed than the session's, so rows and gets do not follow
        // the same sequence of draws.
        Maker make(seed * 7919);
        fill(make);
        const auto rowsBefore = dump(bank_, kContacts);

        // The first session runs without reading ahead and is the reference. The second, from the
        // same seed and the same rows, has to write the same log with it switched on.
        tessik_detail::test::useReadAhead(bank_, false);
        long long start = queries();
        const std::string engine = session(seed);
        const long long engineQueries = queries() - start;

        tessik_detail::test::useReadAhead(bank_, true);
        start = queries();
        const std::string kept = session(seed);
        const long long keptQueries = queries() - start;

        EXPECT_EQ(kept, engine);
        // Contacts have to be back as they were before the sessions, which the comparison of the
        // two logs rests on.
        EXPECT_EQ(dump(bank_, kContacts), rowsBefore);
        engineTotal += engineQueries;
        keptTotal += keptQueries;
    }
    // Asks for a saving of more than a tenth over all seeds together: against 1000 engine queries,
    // the sessions that read ahead may make 899 at most.
    EXPECT_LT(keptTotal * 10, engineTotal * 9) << "hardly anything was read ahead";
}

// The reads of a whole notice: its own contacts by role, then each task's.
class NoticeReadsTest : public BankTest {
protected:
    // Notice 1 gets nine contacts, ids 1 to 9, with the person number owner * 10 + role: 27 is
    // owner 2 in role 7. Owner 1 has the notice's own number, so its contacts are the notice's
    // own; owners 2 and 3 take the place of tasks, though no task row is added.
    void SetUp() override {
        BankTest::SetUp();
        std::vector<stSequenceData> seq;
        // An add without fields still makes a row, which becomes notice 1 in the fresh bank.
        ASSERT_EQ(table(kNotices).add({}, seq), 0);
        for (uint32_t owner : {1u, 2u, 3u})
            for (uint32_t role : {0u, 1u, 7u})
                ASSERT_NE(addContact(bank_, {owner * 10 + role, 1, owner, role, u"n", u"t"}), 0u);
    }

    // The person numbers of notice 1's contacts of that owner and role, read by a get.
    std::vector<uint32_t> persons(uint32_t owner, uint32_t role, int* rc = nullptr) {
        const uint32_t notice = 1;
        // Three equalities in one group with flag 0: a shape that rows read ahead can answer.
        std::vector<stGroup> filter{
            {{when(C::noticeId, 0, &notice, 5), when(C::ownerId, 0, &owner, 5), when(C::role, 0, &role, 5)}, 0}};
        CTessikRecordSet rows;
        int got = table(kContacts).get({col(C::value1)}, {&filter, 0}, rows);
        // Lets a caller tell a fault from a get that found no row, since both give an empty list.
        if (rc) *rc = got;
        std::vector<uint32_t> out;
        if (got != 0) return out;
        do {
            uint32_t v = 0;
            rows.GetValue(field(C::value1).name, &v, 4);
            out.push_back(v);
        } while (rows.MoveNext() == 0);
        return out;
    }

    long long queries() { return tessik_detail::test::engineQueries(bank_); }
};

TEST_F(NoticeReadsTest, OneQueryForTheNoticesOwnRowsAndOneForAllOfThem) {
    ASSERT_EQ(bank_->begin(), 0);
    long long start = queries();
    EXPECT_EQ(persons(1, 0), std::vector<uint32_t>{10});
    EXPECT_EQ(persons(1, 1), std::vector<uint32_t>{11});
    // No contact has role 5. The rows kept for this owner are complete, so they answer that as
    // well, without another query.
    EXPECT_EQ(persons(1, 5), std::vector<uint32_t>{});
    EXPECT_EQ(queries() - start, 1) << "the notice's own contacts in one query";
    // The first get for another owner costs the second query. Owner 3, and role 7 of owner 1, are
    // then answered without one.
    EXPECT_EQ(persons(2, 7), std::vector<uint32_t>{27});
    EXPECT_EQ(persons(3, 0), std::vector<uint32_t>{30});
    EXPECT_EQ(persons(1, 7), std::vector<uint32_t>{17});
    EXPECT_EQ(queries() - start, 2) << "a second owner reads every contact of the notice once";
    EXPECT_EQ(db::fault::count(Call::get, kContacts), 6) << "the hooks count component calls";
    ASSERT_EQ(bank_->commit(), 0);

    // The commit closed the transaction, so two gets that were served by one query inside it now
    // cost one each.
    start = queries();
    persons(1, 0);
    persons(1, 1);
    EXPECT_EQ(queries() - start, 2) << "outside a transaction every get asks the engine";
}

TEST_F(NoticeReadsTest, KeptRowsEndWithEveryWriteAndTransaction) {
    const uint32_t person = 99, id = 1;  // row 1: owner 1, role 0, person 10
    std::vector<stGroup> first{{{when(C::contactId, 0, &id, 5)}, 0}};
    struct Case {
        const char* name;
        std::function<void()> between;  // inside the transaction, after the rows were read ahead
        std::vector<uint32_t> expected;
        // 2 means that both gets went to the engine; 1 that the first read ahead again and the
        // second was served from its rows.
        long long queries;  // of the two gets after it
    };
    const Case cases[] = {
        {"update",
         [&] {
             // A failed ASSERT in a lambda leaves the lambda alone, so the loop's own checks still
             // run after it.
             ASSERT_EQ(table(kContacts).update({&first, 0}, {{col(C::value1), 5, &person}}), 0);
         },
         {99},
         2},
        {"erase",
         [&] {
             ASSERT_EQ(table(kContacts).erase({&first, 0}), 0);
         },
         {},
         2},
        {"add",
         [&] {
             // The new contact has the owner and role of row 1, so the get gives both persons, in
             // the order they were added.
             ASSERT_NE(addContact(bank_, {person, 1, 1, 0, u"n", u""}), 0u);
         },
         {10, 99},
         2},
        {"a refused update of column 40, outside the schema",
         [&] {
             // Nothing changes in the table, yet both gets go to the engine afterwards: the
             // attempt is enough to end the kept rows.
             EXPECT_NE(table(kContacts).update({&first, 0}, {{40, 5, &person}}), 0);
         },
         {10},
         2},
        {"commit and a new transaction",
         [&] {
             // Leaves a new transaction open, which the rollback at the end of the loop needs.
             ASSERT_EQ(bank_->commit(), 0);
             ASSERT_EQ(bank_->begin(), 0);
         },
         {10},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bank_->begin(), 0);
        // This get reads the rows ahead, so that there is something for the case to end. Finding
        // person 10 again also shows that the case before was rolled back.
        ASSERT_EQ(persons(1, 0), std::vector<uint32_t>{10});
        c.between();
        const long long start = queries();
        EXPECT_EQ(persons(1, 0), c.expected);
        EXPECT_EQ(persons(1, 1), std::vector<uint32_t>{11});
        EXPECT_EQ(queries() - start, c.queries) << "after a write the transaction reads from the engine";
        ASSERT_EQ(bank_->rollback(), 0);
    }
}

TEST_F(NoticeReadsTest, AFaultArmedForALaterGetFiresOnKeptRows) {
    ASSERT_EQ(bank_->begin(), 0);
    EXPECT_EQ(persons(1, 0), std::vector<uint32_t>{10});
    // Armed for the first contacts get from here on, which the kept rows could answer without the
    // engine. It has to return 42 all the same, and the fault is spent once it has fired.
    db::fault::arm(Call::get, kContacts, 1, 42);
    int rc = 0;
    EXPECT_TRUE(persons(1, 1, &rc).empty());
    EXPECT_EQ(rc, 42);
    EXPECT_EQ(persons(1, 1), std::vector<uint32_t>{11}) << "the next get reads again";
    ASSERT_EQ(bank_->rollback(), 0);
}

// ---- the library's readers, served from the notice decoded whole ----------------------------

namespace decoded {

using ctest::A;
using ctest::C;
using ctest::col;
using ctest::N;
using ctest::T;

// Writes each code unit as a decimal number and a comma, so "aB" becomes 97,66, and a lone
// surrogate still shows in the log.
std::string utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += std::to_string(static_cast<unsigned>(c)) + ",";
    return out;
}

// Records are written in list order, so the order a reader gives them in is compared too. The
// three extra fields go in as one sum.
void show(std::string& log, const std::list<stContact>& contacts) {
    log += "[";
    for (const stContact& c : contacts)
        log += std::to_string(c.value1) + ":" + std::to_string(c.extraWord1 + c.extraValue1 + c.extraWord4) + ":" +
               utf8(c.userName) + ":" + utf8(c.text7) + ";";
    log += "]";
}

void show(std::string& log, const std::list<stAccessory>& accessories) {
    log += "[";
    for (const stAccessory& a : accessories)
        log += std::to_string(a.accessoryId) + ":" + std::to_string(a.value6) + ":" + utf8(a.text5) + ":" +
               utf8(a.text7) + ";";
    log += "]";
}

// The task's own lists are written with it, so a contact put under the wrong role or task shows as
// a difference.
void show(std::string& log, const stTask& t) {
    log += "task " + std::to_string(t.taskId) + " " + std::to_string(t.noticeId) + " " + std::to_string(t.state) + " " +
           std::to_string(t.value4) + " " + std::to_string(t.byte10) + " " + utf8(t.text1) + utf8(t.extraText1) +
           utf8(t.pairedText.firstText);
    for (const std::u16string& text : t.texts) log += "|" + utf8(text);
    show(log, t.role7Contacts);
    show(log, t.role8Contacts);
    show(log, t.accessories);
    log += "\n";
}

void show(std::string& log, const stSummary& s) {
    log += "summary " + std::to_string(s.noticeId) + " " + std::to_string(s.state) + " " + std::to_string(s.value11) +
           " " + utf8(s.content);
    show(log, s.contacts);
    show(log, s.accessories);
    log += "\n";
}

// vNotice goes in by its number of entries alone, while the summaries and tasks are written out
// with their own lists.
void show(std::string& log, const stNotice& n) {
    log += "notice " + std::to_string(n.noticeId) + " " + std::to_string(n.category) + " " + std::to_string(n.state) +
           " " + std::to_string(n.value4) + " " + std::to_string(n.value5) + " " + std::to_string(n.word22) + " " +
           std::to_string(n.word30) + " " + std::to_string(n.pairedText1.word) + " " + utf8(n.sendMark) + "|" +
           utf8(n.text8) + "|" + utf8(n.text9) + "|" + utf8(n.text16) + "|" + utf8(n.startTime) + "|" +
           utf8(n.endTime) + "|" + utf8(n.pairedText1.firstText) + "\n";
    for (const auto& contacts : n.roleContacts) show(log, contacts);
    show(log, n.role5Contacts);
    show(log, n.accessories);
    log += " vNotice " + std::to_string(n.vNotice.size()) + "\n";
    for (const stSummary& s : n.vSummary) show(log, s);
    for (const stTask& t : n.vTask) show(log, t);
}

// Runs the same random session of library calls on two banks with equal rows, one with decoded
// notices switched off and one with them on, and compares the logs. freshBank opens a bank and
// fills it from a seed; session draws the reads and writes; the show functions turn the records
// into text. The rows and the session have to follow from the seeds alone, or the logs would
// differ for other reasons.
class DecodedNoticeTest : public ztest::DatabaseTest {
protected:
    // A text of random length, now and then just at or past a reader's bound (510, 1022 or 1023
    // characters), its last characters around the bound made of surrogate pairs.
    std::u16string text(Maker& make) {
        static const size_t kBounds[] = {510, 1022, 1023};
        if (make.chance(10)) {
            // The length is one less than the bound, the bound itself or one more: 509, 510 or 511
            // for the first.
            std::u16string out(kBounds[make.below(3)] + static_cast<size_t>(make.below(3)) - 1, u'b');
            // Sets one pair, just before the last unit. With 1024 units it takes units 1021 and
            // 1022 (counted from 0), so a cut after 1022 units falls between its halves. Dropping
            // the last unit below makes the text end with the pair.
            for (size_t i = out.size() > 3 ? out.size() - 3 : 0; i + 1 < out.size(); i += 2)
                out[i] = 0xD83D, out[i + 1] = 0xDE00;
            if (make.chance(50)) out.erase(out.size() - 1);
            return out;
        }
        // The name the user was set with, so a stored name can equal the current user's.
        if (make.chance(5)) return userName_;
        return make.text();
    }

    uint32_t add(int t, const std::vector<std::pair<uint32_t, uint32_t>>& numbers,
                 const std::vector<std::pair<uint32_t, std::u16string>>& texts) {
        std::vector<db::stFieldData> fields;
        // Bound by reference, v is the element in the caller's list, which lives until the add
        // returns. The address of a copy would dangle after each pass.
        for (const auto& [c, v] : numbers) fields.push_back({c, 5, &v});
        for (const auto& [c, v] : texts) fields.push_back({c, 8, v.c_str()});
        std::vector<stSequenceData> seq;
        EXPECT_EQ(bank()->table(t)->add(fields, seq), 0);
        return seq.empty() ? 0 : seq[0].value;
    }

    // Notices 1 to 4 (their end times past or to come), with child rows of the notice and of
    // its tasks in every role and kind, contacts and accessories of tasks of other notices and
    // of no row at all; notice 2 has more tasks than a notice load reads.
    void fill(Maker& make) {
        // fill runs again for each bank, so the task remembered from the one before has to go.
        firstTaskOf2_ = 0;
        for (uint32_t n = 1; n <= kNoticeCount; ++n) {
            // The two end times lie far on either side of the present, so a reader that compares
            // them with the clock gives the same answer in both sessions.
            const std::u16string end = make.chance(50) ? u"2001-01-01 10:00:00" : u"2999-01-01 10:00:00";
            add(kNotices,
                {{col(N::category), make.number() % 3},
                 {col(N::state), 1 + static_cast<uint32_t>(make.below(4))},
                 {col(N::value5), make.number()},
                 {col(N::summaryState), 1 + static_cast<uint32_t>(make.below(3))},
                 {col(N::word22), make.number() & 0xFFFF}},
                {{col(N::sendMark), make.chance(50) ? u"" : u"s"},
                 {col(N::text8), text(make)},
                 {col(N::text9), text(make)},
                 {col(N::endTime), end},
                 {col(N::startTime), text(make)},
                 {col(N::summaryContent), make.chance(30) ? u"" : text(make)},
                 {col(N::pairedText), text(make)}});
        }
        // Notice 2 gets 33 tasks and the others 0 to 3 each, so the list is not empty when owners
        // are drawn from it below.
        std::vector<uint32_t> tasks;
        for (uint32_t n = 1; n <= kNoticeCount; ++n)
            for (int k = n == 2 ? 33 : make.below(4); k > 0; --k) {
                tasks.push_back(
                    add(kTasks,
                        {{col(T::noticeId), n},
                         {col(T::state), static_cast<uint32_t>(make.below(5))},
                         {col(T::byte10), make.chance(20) ? 10u : 0u}},
                        {{col(T::text1), text(make)}, {col(T::text5), text(make)}, {col(T::text9), text(make)}}));
                if (n == 2 && !firstTaskOf2_) firstTaskOf2_ = tasks.back();
            }
        for (int i = 0; i < 140; ++i) {
            const uint32_t notice = make.noticeId();
            // Half the rows belong to the notice itself and about 45 in 100 to a task drawn from
            // all notices, which need not be one of this row's notice. The rest have owner 999,
            // which no row has as its id.
            const uint32_t owner = make.chance(50) ? notice : make.chance(90) ? tasks[make.below(tasks.size())] : 999;
            if (make.chance(60))
                add(kContacts,
                    {{col(C::noticeId), notice},
                     {col(C::ownerId), owner},
                     {col(C::role), static_cast<uint32_t>(make.below(9))},
                     {col(C::value1), make.number()}},
                    {{col(C::userName), text(make)}, {col(C::text7), text(make)}});
            else
                add(kAccessories,
                    {{col(A::noticeId), notice},
                     {col(A::ownerId), owner},
                     {col(A::kind), static_cast<uint32_t>(make.below(3))},
                     {col(A::value6), make.number()}},
                    {{col(A::text5), text(make)}, {col(A::text7), text(make)}});
        }
        taskIds_ = tasks;
    }

    // A random reader call, what it gave written down: its result, its records, its log lines.
    void randomRead(Maker& make, std::string& log) {
        const uint32_t notice = make.readNotice();
        // There are at most 42 tasks (33 of notice 2 and three for each of the others), so 77 is
        // no task's id. Task and notice are drawn separately and often do not belong together,
        // which the readers have to answer alike in both banks.
        const uint32_t task = make.chance(80) && !taskIds_.empty() ? taskIds_[make.below(taskIds_.size())] : 77;
        // Gathers what the library logs during the call. Those lines are compared too, so a notice
        // served decoded has to log what the component calls would.
        ztest::LogWatch watch;
        // Stays null where the drawn call does not set it, and then no notice is shown.
        stNotice* n = nullptr;
        switch (make.below(12)) {
            case 0:
            case 1: log += "GetNotice " + std::to_string(GetNotice(notice, &n, 0)) + "\n"; break;
            case 2: log += "GetNoticeUpDate " + std::to_string(GetNoticeUpDate(notice, &n)) + "\n"; break;
            case 3: log += "GetNoticeEdit " + std::to_string(GetNoticeEdit(notice, &n)) + "\n"; break;
            case 4: log += "GetNoticeSend " + std::to_string(GetNoticeSend(notice, &n)) + "\n"; break;
            case 5: log += "GetNoticeCancelClose " + std::to_string(GetNoticeCancelClose(notice, &n)) + "\n"; break;
            case 6:
                log += "CheckMeetingEnd " + std::to_string(CheckMeetingEnd(notice)) + " CheckClose " +
                       std::to_string(CheckClose(notice)) + " counts " + std::to_string(GetNoticeTaskCount(notice)) +
                       std::to_string(GetNoticeSummaryCount(notice)) + "\n";
                break;
            case 7: {
                // The vector goes in empty or with one entry, so what GetSummary does with an
                // entry already there is compared as well.
                std::vector<stSummary> summaries(make.below(2));
                log += "GetSummary " + std::to_string(GetSummary(&summaries, notice, 0)) + "\n";
                for (const stSummary& s : summaries) show(log, s);
                break;
            }
            case 8: {
                stTask t;
                log += "GetTask " + std::to_string(GetTask(&task, &notice, &t)) + "\n";
                // Shown whatever the result was, so what a failed read leaves in the record counts
                // too.
                show(log, t);
                break;
            }
            case 9: {
                std::vector<stTask> v;
                log += "GetvTask " + std::to_string(GetvTask(&task, &notice, &v)) + "\n";
                for (const stTask& t : v) show(log, t);
                break;
            }
            case 10: {
                stTask* t = nullptr;
                log += "GetTaskEx " + std::to_string(GetTaskEx(&task, &notice, &t)) + "\n";
                if (t) show(log, *t);
                break;
            }
            case 11: log += "GetDisplayNotice " + std::to_string(GetDisplayNotice(notice, &n, 0)) + "\n"; break;
        }
        if (n) show(log, *n);
        for (const std::string& m : watch.messages()) log += "log " + m + "\n";
    }

    // A write of this connection between reads: a task's state, a contact of the notice.
    void randomWrite(Maker& make, std::string& log) {
        uint32_t notice = make.readNotice(), value = make.number();
        if (make.chance(50)) {
            // Sets the state of the tasks whose notice id equals the given number: the second
            // argument is the column written, the third the column matched.
            log += "SetFieldVaulesInt " +
                   std::to_string(SetFieldVaulesInt(kTasks, col(T::state), col(T::noticeId), static_cast<int>(notice),
                                                    static_cast<int>(value % 5))) +
                   "\n";
            return;
        }
        // The owner is the notice itself, so this adds one of the notice's own contacts, in a role
        // from 0 to 4.
        add(kContacts, {{col(C::noticeId), notice}, {col(C::ownerId), notice}, {col(C::role), value % 5}},
            {{col(C::userName), text(make)}});
    }

    // The log of a random session: reads, now and then a write, in transactions of the host's
    // own (each rolled back) or none; then the fault hooks' counts of every call on every table.
    std::string session(uint32_t seed) {
        Maker make(seed);
        std::string log;
        // The caches start alike: a read that finds no row leaves in them what the one before read.
        stNotice* cached = nullptr;
        GetDisplayNotice(0, &cached, 1);
        EXPECT_EQ(GetDisplayNotice(1, &cached, 0), 1);
        GetDisplayNotice(0, &cached, 1);
        EXPECT_EQ(GetNotice(1, &cached, 0), 1);
        stTask* task = nullptr;
        // Notice 2 has tasks in every fill, so this read is sure to find one.
        const uint32_t notice = 2, first = firstTaskOf2_;
        EXPECT_EQ(GetTaskEx(&first, &notice, &task), 1);
        // Comes after the reads that prepare the caches, so their calls are not in the counts
        // logged at the end.
        db::fault::reset();
        for (int round = 0; round < 8; ++round) {
            make.focus = make.noticeId();
            const bool open = make.chance(40);
            if (open) {
                EXPECT_EQ(bank()->begin(), 0);
            }
            for (int op = 0; op < 12; ++op) {
                // Without an open transaction a write stays in the bank. The two sessions have a
                // bank each, so it does not reach the other one.
                if (make.chance(8))
                    randomWrite(make, log);
                else
                    randomRead(make, log);
            }
            if (open) {
                EXPECT_EQ(bank()->rollback(), 0);
            }
        }
        // Counted table by table: a read served from a decoded notice has to be counted on the
        // tables its component calls would have used.
        for (Call call : {Call::get, Call::moveNext, Call::readValue})
            for (int t = 0; t < 4; ++t) log += "calls " + std::to_string(db::fault::count(call, t)) + "\n";
        return log;
    }

    // A fresh user's data bank, filled from the seed: the same rows and ids every time.
    void freshBank(uint32_t user, uint32_t seed, bool decoded) {
        // The old bank is closed before the user changes. The switch for decoded notices is set on
        // the new bank before its rows are added, so it holds for the whole session.
        CloseDB();
        ASSERT_EQ(SetUserID(user, userName_.c_str()), 0);
        ASSERT_EQ(OpenDB(), 0);
        bank_ = CMeetingDatabase::getObject(user);
        tessik_detail::test::useNoticeSnapshots(bank_, decoded);
        Maker make(seed);
        fill(make);
    }
    db::CDatabank* bank() const { return bank_; }

    db::CDatabank* bank_ = nullptr;
    std::vector<uint32_t> taskIds_;
    uint32_t firstTaskOf2_ = 0;
};

TEST_F(DecodedNoticeTest, RandomReadsGiveWhatTheComponentCallsGive) {
    long long callQueries = 0, decodedQueries = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each bank has a user number of its own, from 5002 and 5003 for seed 1 to 5012 and 5013
        // for seed 6, so no session meets rows left by another.
        freshBank(5000 + 2 * seed, seed, false);
        // Taken after the bank is filled, so that the queries of the adds are left out.
        long long start = tessik_detail::test::engineQueries(bank());
        const std::string calls = session(seed * 104729);
        callQueries += tessik_detail::test::engineQueries(bank()) - start;

        freshBank(5001 + 2 * seed, seed, true);
        start = tessik_detail::test::engineQueries(bank());
        const std::string served = session(seed * 104729);
        decodedQueries += tessik_detail::test::engineQueries(bank()) - start;

        EXPECT_EQ(served, calls);
        if (served != calls) {
            // With this variable set, the two logs are written to its value with .calls and
            // .served added, ready to be compared. The value has to be a path that can be written
            // to.
            if (const char* keep = std::getenv("ZANDREL_KEEP_SESSIONS")) {
                FILE* f = std::fopen((std::string(keep) + ".calls").c_str(), "w");
                std::fputs(calls.c_str(), f);
                std::fclose(f);
                f = std::fopen((std::string(keep) + ".served").c_str(), "w");
                std::fputs(served.c_str(), f);
                std::fclose(f);
            }
            // Stops at the first seed that differs, so a later one cannot overwrite the two logs.
            break;
        }
    }
    // Files keep notices across transactions as well.
    EXPECT_LT(decodedQueries * (ztest::onServer() ? 1 : 2), callQueries) << "hardly anything was served decoded";
}

}  // namespace decoded

namespace kept {

// A notice read again, unchanged, is served from the notice kept decoded; a commit of another
// connection or a write of this one makes the next read read it again.
class KeptNoticeTest : public ztest::DatabaseTest {
protected:
    // Reads through GetNotice, whose result is 1 on success. The title is returned by value, so it
    // stays as it was read when the library reads the notice again.
    std::u16string title(uint32_t id) {
        stNotice* n = nullptr;
        EXPECT_EQ(GetNotice(id, &n, 0), 1);
        return n ? n->text8 : u"";
    }
    long long queries() { return tessik_detail::test::engineQueries(bank()); }
};

TEST_F(KeptNoticeTest, AnUnchangedNoticeIsServedUntilAnyConnectionWrites) {
    const std::u16string first = u"first";
    std::vector<db::stFieldData> fields{{ctest::col(ctest::N::text8), 8, first.c_str()}};
    std::vector<stSequenceData> seq;
    ASSERT_EQ(bank()->table(kNotices)->add(fields, seq), 0);
    const uint32_t id = seq.at(0).value;
    EXPECT_EQ(title(id), u"first");

    // The read before this one brought the notice in; the next has to cost no query at all.
    long long start = queries();
    EXPECT_EQ(title(id), u"first");
    EXPECT_EQ(queries() - start, 0) << "the unchanged notice is read again";
    // Both branches write outside the library's own connection, so the library can learn of the
    // change from the database alone.
    if (ztest::onServer()) {
        // Another program's write through the engine, in a process of its own.
        const std::string set = std::string(ZANDREL_TOOL_PATH) + " --user " + std::to_string(userId()) +
                                " -q field set notices title --text second --where notice_id=" + std::to_string(id);
        ASSERT_EQ(std::system(set.c_str()), 0) << set;
        EXPECT_EQ(title(id), u"second") << "another connection's commit";
    } else {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(bank()->path().c_str(), &other), SQLITE_OK);
        // Lets the write wait up to five seconds for a lock instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(other, 5000);
        EXPECT_EQ(
            sqlite3_exec(other, ("UPDATE notices SET title='second' WHERE notice_id=" + std::to_string(id)).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(other);
        EXPECT_EQ(title(id), u"second") << "another connection's commit";
    }

    // Column 0, the row id, is the one matched against the given id.
    EXPECT_EQ(SetFieldVaulesString(kNotices, ctest::col(ctest::N::text8), 0, static_cast<int>(id), u"third"), 1);
    EXPECT_EQ(title(id), u"third") << "this connection's own write";
    // The notice has no contacts, yet a fault armed for a get on contacts has to make the whole
    // read fail with 0.
    db::fault::arm(Call::get, kContacts, 1, 42);
    stNotice* n = nullptr;
    EXPECT_EQ(GetNotice(id, &n, 0), 0) << "an armed fault fires on the calls of a notice kept";
}

// Another program may store a text with a zero inside: every reader ends it there, decoded or
// not, wherever the zero falls among the characters the decoding scans together.
TEST_F(KeptNoticeTest, ATextEndsAtItsFirstZero) {
    if (ztest::onServer()) GTEST_SKIP() << "a server's texts hold no zero";
    std::vector<stSequenceData> seq;
    ASSERT_EQ(bank()->table(kNotices)->add({}, seq), 0);
    const uint32_t id = seq.at(0).value;
    // Owned by the notice itself and in role 0, the contact is found below in roleContacts[0].
    ASSERT_NE(ctest::addContact(bank(), {1, id, id, 0, u"n", u"t"}), 0u);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(bank()->path().c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    sqlite3_stmt* setTitle = nullptr;
    sqlite3_stmt* name = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "UPDATE notices SET title=?1 WHERE notice_id=?2", -1, &setTitle, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(other, "UPDATE contacts SET user_name=?1 WHERE notice_id=?2", -1, &name, nullptr),
              SQLITE_OK);
    // Lengths just around 8 and 16, and one past the 510 units a title keeps. The zero takes each
    // position up to 18 and then every seventh; where it equals the length, the text has no zero
    // inside.
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 40u, 600u})
        for (size_t zero = 0; zero <= length; zero += zero < 18 ? 1 : 7) {
            SCOPED_TRACE("length " + std::to_string(length) + ", zero at " + std::to_string(zero));
            std::u16string text(length, u'a');
            if (zero < length) text[zero] = 0;
            for (sqlite3_stmt* s : {setTitle, name}) {
                // The length is given in bytes, so what follows the zero is stored too; a negative
                // length would make SQLite stop at the zero. SQLITE_TRANSIENT has it take a copy
                // of the text.
                sqlite3_bind_text16(s, 1, text.data(), static_cast<int>(2 * text.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(s, 2, static_cast<int>(id));
                ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
                // A statement that has been stepped must be reset before values can be bound to it
                // again.
                sqlite3_reset(s);
            }
            // The title ends at the zero or after 510 units, whichever comes first: of 600 units
            // with the zero at 599, 510 are expected; with the zero at 25, 25.
            const std::u16string expected = text.substr(0, std::min<size_t>(zero, 510));
            for (bool decoded : {true, false}) {
                tessik_detail::test::useNoticeSnapshots(bank(), decoded);
                EXPECT_EQ(title(id), expected) << (decoded ? "decoded" : "by calls");
                stNotice* n = nullptr;
                ASSERT_EQ(GetDisplayNotice(id, &n, 0), 1);
                EXPECT_EQ(n->text8, expected);
                ASSERT_EQ(n->roleContacts[0].size(), 1u);
                // The contact's name is not cut at 510 here, so up to 599 units have to come back.
                EXPECT_EQ(n->roleContacts[0].front().userName, text.substr(0, zero));
                GetDisplayNotice(0, &n, 1);
            }
        }
    // The statements go first, since sqlite3_close returns SQLITE_BUSY and leaves the connection
    // open while one remains.
    sqlite3_finalize(setTitle);
    sqlite3_finalize(name);
    sqlite3_close(other);
}

}  // namespace kept

}  // namespace
