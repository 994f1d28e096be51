// The store's lists and single fields: a list's notices read with only the parts asked for and
// only the rows of the notices asked for, rows chosen by many values in a few statements, and
// the tables and columns a person names checked against the component's own.
#include <zandrel/store.h>

#include <algorithm>

#include "support/checks_notices.h"
#include "support/fixture.h"
#include "support/listing_rows.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
namespace store = zandrel::store;
using db::fault::Call;
using store::ListedParts;
using store::Table;

constexpr int kNotices = 0, kTasks = 1, kContacts = 2;

std::u16string numbered(const std::u16string& word, uint32_t n) {
    const std::string digits = std::to_string(n);
    return word + std::u16string(digits.begin(), digits.end());
}

class StoreListing : public ztest::DatabaseTest {
protected:
    // Notices 1..count, each with its own people in roles 1 and 0 (added in that order), a task's
    // person in role 7 and a contact owned by another row in role 2: neither of the last two is
    // the notice's own.
    void addNotices(uint32_t count) {
        for (uint32_t n = 1; n <= count; ++n) {
            ztest::NoticeRow notice;
            notice.startTime = u"2026-03-" + numbered(u"1", n % 10) + u" 09:00:00";
            notice.endTime = u"2026-03-20 10:00:00";
            notice.text8 = numbered(u"title ", n);
            notice.text9 = numbered(u"topic ", n);
            notice.text16 = numbered(u"place ", n);
            notice.value5 = n * 10;
            const uint32_t id = ztest::addNoticeRow(notice);
            ASSERT_EQ(id, n);
            for (const ztest::ContactRow& contact :
                 {ztest::ContactRow{id, id, 1, numbered(u"second ", n), u"", 0},
                  ztest::ContactRow{id, id, 0, u"first", u"", 0}, ztest::ContactRow{id, id, 7, u"a task's", u"", 0},
                  ztest::ContactRow{id, id + 1000, 2, u"another's", u"", 0}})
                ASSERT_NE(ztest::addContactRow(contact), 0u);
        }
    }
};

// A list that shows two of thirty notices reads those two and their contacts, in one statement
// each, whatever parts it asks for; the whole table only when it asks for every notice.
TEST_F(StoreListing, ReadsOnlyTheNoticesAndPartsAskedFor) {
    addNotices(30);
    const std::vector<uint32_t> asked{12, 5, 99};  // 99: no such notice
    db::fault::reset();
    std::vector<store::ListedNotice> shown = store::listedNotices(userId(), &asked, ListedParts::shown);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(db::fault::count(Call::get, kNotices), 1);
    EXPECT_EQ(db::fault::count(Call::moveNext, kNotices), 2) << "the rows of the two notices alone";
    EXPECT_EQ(db::fault::count(Call::get, kContacts), 1);
    EXPECT_EQ(db::fault::count(Call::moveNext, kContacts), 8) << "the contacts of the two notices alone";
    const store::ListedNotice& five = shown[0];
    EXPECT_EQ(five.noticeId, 5u);
    EXPECT_EQ(five.startTime, u"2026-03-15 09:00:00");
    EXPECT_EQ(five.endTime, u"2026-03-20 10:00:00");
    EXPECT_EQ(five.title, u"title 5");
    EXPECT_EQ(five.topic, u"topic 5");
    EXPECT_EQ(five.place, u"place 5");
    EXPECT_EQ(five.value5, 50u);
    EXPECT_EQ(five.contacts, (std::vector<std::u16string>{u"first", u"second 5"})) << "by role, own people only";
    EXPECT_EQ(shown[1].noticeId, 12u);

    struct Case {
        const char* name;
        ListedParts parts;
        bool texts, rest;
    } cases[] = {
        {"what a list orders by", ListedParts::start, false, false},
        {"and what it searches", ListedParts::searched, true, false},
        {"and what it shows", ListedParts::shown, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::fault::reset();
        std::vector<store::ListedNotice> every = store::listedNotices(userId(), nullptr, c.parts);
        ASSERT_EQ(every.size(), 30u);
        EXPECT_EQ(db::fault::count(Call::get, kNotices), 1);
        EXPECT_EQ(db::fault::count(Call::get, kContacts), c.rest ? 1 : 0);
        const store::ListedNotice& last = every.back();
        EXPECT_EQ(last.noticeId, 30u);
        EXPECT_EQ(last.startTime, u"2026-03-10 09:00:00");
        EXPECT_EQ(last.title, c.texts ? u"title 30" : u"");
        EXPECT_EQ(last.place, c.texts ? u"place 30" : u"");
        EXPECT_EQ(last.endTime, c.rest ? u"2026-03-20 10:00:00" : u"");
        EXPECT_EQ(last.contacts.size(), c.rest ? 2u : 0u);
    }
    db::fault::reset();
    const std::vector<uint32_t> none;
    EXPECT_TRUE(store::listedNotices(userId(), &none, ListedParts::shown).empty());
    EXPECT_EQ(db::fault::count(Call::get, -1), 0) << "nothing asked, nothing read";
}

// Rows chosen by more values than one statement takes: each row once, in a few statements, and
// a failure of the engine part way a refusal, never a shorter answer.
TEST_F(StoreListing, RowsOfManyValuesComeInAFewStatementsEachOnce) {
    for (uint32_t notice = 1; notice <= 450; ++notice) ASSERT_NE(ztest::addTaskRow(notice, 1, 0), 0u);
    std::vector<uint32_t> values;
    for (uint32_t notice = 450; notice >= 1; --notice) values.push_back(notice);
    values.insert(values.end(), {7, 300, 7, 9999});  // again, and one no task has
    std::vector<uint32_t> found;
    db::fault::reset();
    store::forEachRowWithAny(userId(), Table::tasks, {0, 2}, 2, values,
                             [&](const store::Row& row) { found.push_back(row[1].number); });
    EXPECT_EQ(db::fault::count(Call::get, kTasks), 3);
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 450u);
    for (uint32_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i], i + 1);

    db::fault::reset();
    db::fault::arm(Call::moveNext, kTasks, 250, db::code(db::Result::damaged));
    EXPECT_THROW(store::forEachRowWithAny(userId(), Table::tasks, {0}, 2, values, [](const store::Row&) {}),
                 store::Failure);
}

// What a person names is checked by the store against the component's layout: a host's table
// by word or number, a column by number or schema name, and a refusal that names the choices.
TEST_F(StoreListing, TablesAndColumnsAsAPersonNamesThem) {
    EXPECT_EQ(store::hostTableNamed("notices"), Table::notices);
    EXPECT_EQ(store::hostTableNamed("3"), Table::accessories);
    for (const char* wrong : {"calendar", "4", "-1", "", "notices ", "01"}) {
        SCOPED_TRACE(wrong);
        try {
            store::hostTableNamed(wrong);
            ADD_FAILURE() << "taken";
        } catch (const store::Failure& failure) {
            EXPECT_EQ(failure.code(), store::kBadInput);
            EXPECT_NE(std::string(failure.what()).find("use 0-3 or notices, tasks, contacts, accessories"),
                      std::string::npos);
        }
    }

    struct Case {
        const char* given;
        bool anyNumber;
        uint32_t number;
        const char* name;  // nullptr: refused
        bool holdsText;
    } cases[] = {
        {"title", false, 8, "title", true},
        {"8", false, 8, "title", true},
        {"0", false, 0, "notice_id", false},
        {"30", false, 30, "word30", false},
        {"31", false, 0, nullptr, false},
        {"31", true, 31, "", false},
        {"4294967295", true, 4294967295u, "", false},
        {"4294967296", true, 0, nullptr, false},
        {"-1", true, 0, nullptr, false},
        {"Title", false, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        try {
            store::ColumnInfo column = store::columnNamed(userId(), Table::notices, c.given, c.anyNumber);
            ASSERT_NE(c.name, nullptr) << "taken as column " << column.number;
            EXPECT_EQ(column.number, c.number);
            EXPECT_EQ(column.name, c.name);
            EXPECT_EQ(column.holdsText, c.holdsText);
        } catch (const store::Failure& failure) {
            EXPECT_EQ(c.name, nullptr) << failure.what();
            EXPECT_EQ(failure.code(), store::kBadInput);
            EXPECT_NE(std::string(failure.what()).find("its columns: 0 notice_id, 1 category"), std::string::npos)
                << failure.what();
        }
    }
}

}  // namespace
