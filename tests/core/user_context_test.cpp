// The current user, the open data bank and what table access does without one.
#include <filesystem>
#include <list>
#include <optional>

#include "core/module_state.h"
#include "support/fixture.h"
#include "support/table_calls.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
using db::fault::Call;

TEST(SetUserID, StoresNamesThatFitAndRefusesTheRest) {
    // 29 units is the longest name taken, 30 the shortest refused; 35 lies well past that edge.
    const std::u16string n29(29, u'n'), n30(30, u'n'), n35(35, u'n');
    struct Case {
        const char* name;
        const char16_t* given;
        int result;
        std::optional<std::u16string> stored;  // nullopt: refused, matching no contact
    };
    const Case cases[] = {
        {"29 characters are stored whole", n29.c_str(), 0, n29},
        {"30 characters are refused", n30.c_str(), 1, std::nullopt},
        {"35 characters are refused", n35.c_str(), 1, std::nullopt},
        {"a null name is refused", nullptr, 1, std::nullopt},
        {"an empty name is stored", u"", 0, u""},
    };
    std::list<stContact> nameless(1), named29(1);
    named29.front().userName = n29;
    uint32_t user = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetUserID(1, u"previous"), 0);
        zandrel::ModuleState& state = zandrel::moduleState();
        // Taken anew in every round, to show below that SetUserID leaves dataBank as it is,
        // whether the name is taken or refused.
        db::CDatabank* bank = state.dataBank;
        EXPECT_EQ(SetUserID(++user, c.given), c.result);
        uint32_t id = 0;
        EXPECT_EQ(GetUserID(&id), &id);
        EXPECT_EQ(id, user) << "the id is stored also when the name is refused";
        EXPECT_EQ(zandrel::currentUserName(), c.stored) << "never a cut-off or the previous user's name";
        // An empty buffer stands for a refused name as well as for an empty one; currentUserName
        // tells them apart, with nullopt for the refused.
        EXPECT_EQ(std::u16string(state.userName), c.stored.value_or(u""));
        EXPECT_EQ(state.userName[zandrel::kUserNameCapacity - 1], u'\0');
        // A refused name gives no rights: the contacts without a name are not the user's.
        EXPECT_EQ(CheckContactIn(nameless), c.stored == u"" ? 1 : 0);
        // nullopt equals no name, so after a refusal both expectations are 0.
        EXPECT_EQ(CheckContactIn(named29), c.stored == n29 ? 1 : 0);
        // The fields after the buffer are intact: nothing was written past it.
        EXPECT_EQ(state.logSwitch, 1);
        EXPECT_EQ(state.dataBank, bank);
    }
}

// Every table call of the library, made while no data bank is open.
std::vector<int> tableCalls() {
    using C = zandrel::ContactColumn;
    return ztest::tableCalls(C::noticeId, C::value1);
}

int componentCalls() {
    int n = 0;
    for (Call c : {Call::get, Call::add, Call::update, Call::erase}) n += db::fault::count(c, -1);
    return n;
}

// Gives every test a data directory of its own. TearDown closes the current bank, if there is one,
// and unsets the directory before dir_ is destroyed; a bank that is no longer current has to be
// closed by the test itself.
class UserContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        db::fault::reset();
        CMeetingDatabase::setDataDirectory(dir_.path());
    }
    void TearDown() override {
        CloseDB();
        CMeetingDatabase::setDataDirectory("");
    }
    ztest::TempDir dir_;
};

TEST_F(UserContextTest, AfterCloseDBTablesAreNotReachedAndASecondCloseFails) {
    ASSERT_EQ(SetUserID(3, u"three"), 0);
    ASSERT_EQ(OpenDB(), 0);
    ASSERT_EQ(CloseDB(), 0);
    // Opening and closing may have called the component, so the counts start over before the table
    // calls are made.
    db::fault::reset();
    const int none = zandrel::kNoDataBank;
    EXPECT_EQ(tableCalls(), (std::vector<int>{none, none, none, none}));
    EXPECT_EQ(componentCalls(), 0);
    EXPECT_NE(CloseDB(), 0);
}

TEST_F(UserContextTest, AFailedOpenLeavesNoDataBank) {
    if (ztest::onServer()) GTEST_SKIP() << "a directory in the place of a file: the file engine only";
    ASSERT_EQ(SetUserID(4, u"four"), 0);
    ASSERT_EQ(OpenDB(), 0);
    // A directory cannot be opened as a database file, which makes the OpenDB for user 5 fail
    // while user 4's bank is still open.
    std::filesystem::create_directory(dir_.path() + "/user-5.db");  // in the place of user 5's file
    ASSERT_EQ(SetUserID(5, u"five"), 0);
    EXPECT_NE(OpenDB(), 0);
    db::fault::reset();
    const int none = zandrel::kNoDataBank;
    EXPECT_EQ(tableCalls(), (std::vector<int>{none, none, none, none})) << "user 4's bank is not used either";
    EXPECT_EQ(componentCalls(), 0);
    // CloseDB in TearDown no longer reaches user 4's bank, since the failed open took it out of
    // the module state.
    CMeetingDatabase::getObject(4)->close();
}

TEST_F(UserContextTest, SwitchingUsersSwitchesDataBanks) {
    // Writes through the module state into the current bank, whereas names below reads the bank it
    // is given, current or not.
    auto addName = [](const char16_t* name) {
        std::vector<db::stSequenceData> seq;
        return zandrel::addRow(zandrel::kContactTable, {{6, 8, name}}, seq);
    };
    auto names = [](db::CDatabank* bank) {
        std::vector<std::u16string> out;
        CTessikRecordSet rows;
        if (bank->table(zandrel::kContactTable)
                ->get({zandrel::columnNumber(zandrel::ContactColumn::userName)}, {nullptr, 0}, rows) != 0)
            return out;
        // After a successful get the first row is already current, so MoveNext comes at the end of
        // the loop. GetValue takes the size of text in bytes, 128 here.
        do {
            char16_t text[64] = {};
            rows.GetValue(u"user_name", text, sizeof text);
            out.emplace_back(text);
        } while (rows.MoveNext() == 0);
        return out;
    };
    ASSERT_EQ(SetUserID(5, u"five"), 0);
    ASSERT_EQ(OpenDB(), 0);
    ASSERT_EQ(addName(u"of five"), 0);
    ASSERT_EQ(SetUserID(9, u"nine"), 0);
    ASSERT_EQ(OpenDB(), 0);
    CTessikRecordSet rows;
    // Read before user 9 has a row: 100 where user 5's row would otherwise have been found.
    EXPECT_EQ(zandrel::getRows(zandrel::kContactTable, {zandrel::kRowIdColumn}, zandrel::Filter(zandrel::kContactTable),
                               rows),
              100);
    ASSERT_EQ(addName(u"of nine"), 0);

    db::CDatabank* five = CMeetingDatabase::getObject(5);
    db::CDatabank* nine = CMeetingDatabase::getObject(9);
    EXPECT_EQ(zandrel::moduleState().dataBank, nine);
    EXPECT_EQ(names(nine), std::vector<std::u16string>{u"of nine"});
    EXPECT_EQ(names(five), std::vector<std::u16string>{u"of five"}) << "user 5's bank is left open, not closed";
    ASSERT_EQ(CloseDB(), 0);
    EXPECT_EQ(names(five).size(), 1u) << "CloseDB closed user 9's bank only";
    // Succeeds since this bank is still open, and is needed because TearDown closes just the
    // current one.
    EXPECT_EQ(five->close(), 0);
}

}  // namespace
