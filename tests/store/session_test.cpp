// Where the store finds a user's data bank, and opening only one that is there: a bank is
// neither made nor laid out by a look, a placement that names no bank says why, and the
// component's results mean and read what a host shows of them.
#include <sys/stat.h>
#include <tessik/tessik.h>
#include <zandrel/store.h>

#include <filesystem>
#include <fstream>

#include "support/fixture.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
namespace store = zandrel::store;
using store::Meaning;

TEST(StoreSession, OpensOnlyABankThatIsThere) {
    ztest::TempDir dir;
    store::placeBanks("", dir.path());
    const uint32_t user = 61;
    const std::string path = store::bankPath(user);
    EXPECT_EQ(path, dir.path() + "/user-61.db");
    EXPECT_EQ(store::meaningOf(store::openExistingBank(user)), Meaning::noBank);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a look made a data bank";

    db::CDatabank* bank = CMeetingDatabase::getObject(user);
    ASSERT_EQ(bank->open(), 0);  // made as OpenDB makes it
    ASSERT_EQ(bank->close(), 0);
    EXPECT_EQ(store::openExistingBank(user), 0);
    EXPECT_EQ(store::openRefusal(user), "");
    EXPECT_EQ(store::takeLastFailure(user), 0);
    EXPECT_EQ(store::lastFailureSaid(user), "") << "files have no server to say anything";
    EXPECT_EQ(bank->close(), 0);
}

TEST(StoreSession, APlacementThatNamesNoBankSaysWhy) {
    ztest::TempDir dir;
    auto placement = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string file = dir.path() + "/" + name;
        std::ofstream(file) << text;
        ::chmod(file.c_str(), mode);
        return "placement:" + file;
    };
    struct Case {
        const char* name;
        std::string url;
        uint32_t user;
        std::string says;  // empty: names a bank, or is no placement
    } cases[] = {
        {"no placement", "dbname=zandrel", 5, ""},
        {"files", "", 5, ""},
        {"a range holds the user", placement("held", "1-10 dbname=a\n", 0600), 5, ""},
        {"no range holds the user", placement("other", "1-10 dbname=a\n", 0600), 50, "places user 50 in no database"},
        {"a file not there", "placement:" + dir.path() + "/absent", 5, dir.path() + "/absent"},
        {"a file others may write", placement("open", "1-10 dbname=a\n", 0666), 5, "may be written by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = store::placementRefusal(c.url, c.user);
        if (c.says.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

TEST(StoreSession, ResultsMeanAndReadWhatAHostShows) {
    struct Case {
        db::Result result;
        int detail;  // an engine's detail above the low eight bits
        Meaning meaning;
    } cases[] = {
        {db::Result::ok, 0, Meaning::ok},
        {db::Result::noRow, 0, Meaning::noBank},
        {db::Result::moved, 0, Meaning::moved},
        {db::Result::refused, 0, Meaning::refused},
        {db::Result::cannotOpen, 0x300, Meaning::cannotOpen},
        {db::Result::outcomeUnknown, 0, Meaning::outcomeUnknown},
        {db::Result::busy, 0x200, Meaning::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(db::code(c.result));
        EXPECT_EQ(store::meaningOf(db::code(c.result) | c.detail), c.meaning);
    }
    const int ioError = db::code(db::Result::ioError);
    EXPECT_EQ(store::plainWords(ioError, false), "the disk reported an input/output error");
    EXPECT_EQ(store::plainWords(ioError, true), "the connection to the server failed");
    EXPECT_EQ(store::plainWords(db::code(db::Result::refused), true), "the call was refused and nothing was changed");
    EXPECT_EQ(store::plainWords(250, false), "the storage engine failed");
}

}  // namespace
