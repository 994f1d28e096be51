// A process in which no export has run yet. One test only: the module state is process-wide.
#include <filesystem>

#include "core/module_state.h"
#include "support/fixture.h"
#include "support/table_calls.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
using db::fault::Call;

// Adds up the counts of five component calls, so one zero speaks for all five, commit included.
int componentCalls() {
    int n = 0;
    for (Call c : {Call::get, Call::add, Call::update, Call::erase, Call::commit}) n += db::fault::count(c, -1);
    return n;
}

std::vector<int> tableCalls() {
    using T = zandrel::TaskColumn;
    return ztest::tableCalls(T::noticeId, T::noticeId);
}

TEST(FreshProcess, NothingWorksBeforeTheHostNamesAUserAndOpensTheDatabase) {
    db::fault::reset();
    const int none = zandrel::kNoDataBank;
    // Any value but 0 would do: the check for 0 below then proves that GetUserID wrote through the
    // pointer before any user was set.
    uint32_t id = 12345;
    EXPECT_EQ(GetUserID(&id), &id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(zandrel::currentUserName(), u"");
    EXPECT_NE(CloseDB(), 0) << "no data bank to close";
    EXPECT_EQ(tableCalls(), (std::vector<int>{none, none, none, none}));

    ztest::TempDir dir;
    CMeetingDatabase::setDataDirectory(dir.path());
    ASSERT_EQ(SetUserID(2, u"two"), 0);
    EXPECT_EQ(tableCalls(), (std::vector<int>{none, none, none, none})) << "a user but no OpenDB";
    EXPECT_NE(CloseDB(), 0);
    EXPECT_EQ(componentCalls(), 0) << "the component was never called";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/user-2.db"));

    // Follows both steps above, the data directory and the user: the same table calls that gave
    // kNoDataBank now get as far as the table, whose first answer is 100.
    ASSERT_EQ(OpenDB(), 0);
    EXPECT_EQ(tableCalls()[0], 100);
    EXPECT_EQ(CloseDB(), 0);
    CMeetingDatabase::setDataDirectory("");
}

}  // namespace
