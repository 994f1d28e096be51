// Where data banks live: the data directory, file modes, files the component must refuse, the
// per-(directory, user) objects, and two connections sharing one file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "support/component_bank.h"

namespace {

using namespace ctest;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the environment for one test and puts it back afterwards.
class Environment {
public:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
        CMeetingDatabase::setDataDirectory("");
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDirectory, IsResolvedInItsOrder) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    const std::string a = root.path() + "/a", b = root.path() + "/b", c = root.path() + "/c", d = root.path() + "/d";
    struct Case {
        const char* name;
        std::string set;
        const char* tessik;
        const char* xdg;
        const char* home;
        std::string expected;  // empty: no directory at all
    };
    const Case cases[] = {
        {"setDataDirectory first", a, b.c_str(), c.c_str(), d.c_str(), a},
        {"then TESSIK_DATA_DIR", "", b.c_str(), c.c_str(), d.c_str(), b},
        {"then XDG_DATA_HOME", "", nullptr, c.c_str(), d.c_str(), c + "/tessik"},
        {"an empty variable counts as unset", "", "", "", d.c_str(), d + "/.local/share/tessik"},
        {"then HOME", "", nullptr, nullptr, d.c_str(), d + "/.local/share/tessik"},
        {"none of them", "", nullptr, nullptr, nullptr, ""},
    };
    uint32_t user = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Environment env;
        env.set("TESSIK_DATA_DIR", k.tessik);
        env.set("XDG_DATA_HOME", k.xdg);
        env.set("HOME", k.home);
        CMeetingDatabase::setDataDirectory(k.set);
        db::CDatabank* bank = CMeetingDatabase::getObject(++user);
        if (k.expected.empty()) {
            EXPECT_EQ(bank, nullptr);
            continue;
        }
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->path(), k.expected + "/user-" + std::to_string(user) + ".db");
        ASSERT_EQ(bank->open(), 0);
        EXPECT_TRUE(fs::is_regular_file(bank->path()));
        EXPECT_EQ(bank->close(), 0);
    }
}

TEST(DataDirectory, IsMadePrivateAndSoAreTheFiles) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    const std::string dir = root.path() + "/deep/er";
    mode_t old = ::umask(0);  // the modes must come from the component, not from the umask
    CMeetingDatabase::setDataDirectory(dir);
    db::CDatabank* bank = CMeetingDatabase::getObject(1);
    int opened = bank->open();
    ::umask(old);
    ASSERT_EQ(opened, 0);
    ASSERT_NE(addContact(bank, {1, 1, 1, 0, u"n", u""}), 0u);
    EXPECT_EQ(modeOf(root.path() + "/deep"), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modeOf(entry.path()), 0600u);
        ++files;
    }
    EXPECT_GE(files, 1);
    EXPECT_EQ(bank->close(), 0);
    CMeetingDatabase::setDataDirectory("");
}

// A legacy-journal SQLite file of a schema version this program does not know: a later
// program's file, or another one's.
std::string foreignVersion(const std::string& path) {
    std::string bytes = readFile(path);
    bytes[18] = bytes[19] = 1;
    bytes[60] = bytes[61] = bytes[62] = 0;
    bytes[63] = 99;  // a schema version from the future
    return bytes;
}

TEST(DataDirectory, FilesThatAreNotOursAreRefusedAndLeftAsTheyWere) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    // A database of ours with one row, to turn into a foreign one.
    CMeetingDatabase::setDataDirectory(root.path() + "/template");
    db::CDatabank* made = CMeetingDatabase::getObject(1);
    ASSERT_EQ(made->open(), 0);
    ASSERT_NE(addContact(made, {1, 1, 1, 0, u"n", u""}), 0u);
    ASSERT_EQ(made->close(), 0);
    const std::string foreign = foreignVersion(made->path());

    struct Case {
        const char* name;
        std::string file;  // bytes placed at the database's path; empty: a directory there
        bool blockFolder;  // a plain file where the data directory should be
    };
    const Case cases[] = {
        {"text file", std::string(5000, 'x') + "not a database", false},
        {"another schema version", foreign, false},
        {"a directory in the file's place", "", false},
        {"a directory that cannot be made", "blocker", true},
    };
    uint32_t user = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root.path() + "/case" + std::to_string(++user);
        const std::string data = c.blockFolder ? dir + "/blocked/sub" : dir;
        fs::create_directories(dir);
        CMeetingDatabase::setDataDirectory(data);
        db::CDatabank* bank = CMeetingDatabase::getObject(user);
        const std::string blocker = c.blockFolder ? dir + "/blocked" : bank->path();
        if (c.file.empty())
            fs::create_directory(blocker);
        else
            writeFile(blocker, c.file);

        EXPECT_NE(bank->open(), 0);
        EXPECT_NE(bank->open(), 0) << "and again";
        std::vector<db::stSequenceData> seq;
        EXPECT_NE(bank->table(kContacts)->add({}, seq), 0) << "nothing runs on a bank that did not open";
        if (c.file.empty()) {
            EXPECT_TRUE(fs::is_directory(blocker));
        } else {
            EXPECT_EQ(readFile(blocker), c.file);
        }
        EXPECT_FALSE(fs::exists(bank->path() + "-wal"));
    }
    CMeetingDatabase::setDataDirectory("");
}

// A database of ours with one contact row, closed, at dir/user-<user>.db.
std::string makeDatabase(const std::string& dir, uint32_t user) {
    CMeetingDatabase::setDataDirectory(dir);
    db::CDatabank* bank = CMeetingDatabase::getObject(user);
    EXPECT_EQ(bank->open(), 0);
    EXPECT_NE(addContact(bank, {1, 1, 1, 0, u"n", u""}), 0u);
    EXPECT_EQ(bank->close(), 0);
    return bank->path();
}

// A folder of the case's own for that user.
std::string caseFolder(const ztest::TempDir& root, uint32_t user) {
    const std::string dir = root.path() + "/case" + std::to_string(user);
    fs::create_directories(dir);
    return dir;
}

// Whatever a link in the place of the database or of its -wal or -shm points at (another
// user's database, any file, nothing) stays as it was: the open is refused.
TEST(DataDirectory, LinksInTheFilesPlaceAreRefusedAndNothingIsWrittenThroughThem) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    const std::string other = makeDatabase(root.path() + "/other", 8);
    const std::string plain = root.path() + "/plain.txt";
    writeFile(plain, "a file of the user's");
    struct Case {
        const char* name;
        const char* linked;  // the suffix of the file that is a link: "", "-wal" or "-shm"
        std::string target;
    };
    const Case cases[] = {
        {"database to another user's database", "", other},    {"database to a file", "", plain},
        {"database to nothing", "", root.path() + "/nowhere"}, {"-wal to a file", "-wal", plain},
        {"-wal to nothing", "-wal", root.path() + "/nowhere"}, {"-shm to another user's database", "-shm", other},
        {"-shm to nothing", "-shm", root.path() + "/nowhere"},
    };
    const std::string otherBytes = readFile(other), plainBytes = readFile(plain);
    uint32_t user = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = caseFolder(root, ++user);
        std::string path = dir + "/user-" + std::to_string(user) + ".db";
        if (*c.linked) path = makeDatabase(dir, user);
        fs::create_symlink(c.target, path + c.linked);
        CMeetingDatabase::setDataDirectory(dir);
        db::CDatabank* bank = CMeetingDatabase::getObject(user);
        EXPECT_NE(bank->open(), 0);
        std::vector<db::stSequenceData> seq;
        EXPECT_NE(bank->table(kContacts)->add({}, seq), 0);
        EXPECT_TRUE(fs::is_symlink(path + c.linked));
        EXPECT_EQ(readFile(other), otherBytes);
        EXPECT_EQ(readFile(plain), plainBytes);
        EXPECT_FALSE(fs::exists(root.path() + "/nowhere"));
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            if (suffix != std::string(c.linked)) {
                EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
            }
        }
    }
    CMeetingDatabase::setDataDirectory("");
}

// A database, -wal or -shm left readable by others (made by hand, restored from a backup) is
// made the user's alone before the engine opens it, and so are the files the engine makes.
TEST(DataDirectory, FilesFoundWithWiderModesBecomePrivate) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    struct Case {
        const char* name;
        bool database;  // a database of ours; else an empty file the open lays out
        unsigned mode;
    };
    const Case cases[] = {
        {"database 0644", true, 0644}, {"database 0666", true, 0666}, {"empty file 0644", false, 0644}};
    uint32_t user = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = caseFolder(root, ++user);
        std::string path = dir + "/user-" + std::to_string(user) + ".db";
        if (c.database)
            path = makeDatabase(dir, user);
        else
            writeFile(path, "");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        CMeetingDatabase::setDataDirectory(dir);
        db::CDatabank* bank = CMeetingDatabase::getObject(user);
        ASSERT_EQ(bank->open(), 0);
        ASSERT_NE(addContact(bank, {2, 1, 1, 0, u"n", u""}), 0u);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
        // A -wal and -shm found wider while no connection has them are narrowed too.
        ASSERT_EQ(::chmod((path + "-shm").c_str(), 0644), 0);
        ASSERT_EQ(::chmod((path + "-wal").c_str(), 0644), 0);
        db::CDatabank* again = [&] {
            CMeetingDatabase::setDataDirectory(dir + "/.");
            return CMeetingDatabase::getObject(user);
        }();
        ASSERT_EQ(again->open(), 0);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(path + suffix), 0600u) << suffix;
        EXPECT_EQ(idsWhere(*again->table(kContacts), nullptr).size(), c.database ? 2u : 1u);
        EXPECT_EQ(again->close(), 0);
        EXPECT_EQ(bank->close(), 0);
    }
    CMeetingDatabase::setDataDirectory("");
}

// A data directory that group or others may write (where they could put a file or link of
// their own as the user's database) loses those bits; a mode the user chose otherwise, one
// without the user's own write bit too, is kept. One of another user is refused whole.
TEST(DataDirectory, OneOthersMayWriteIsClosedToThemAndAnotherUsersIsRefused) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir root;
    struct Case {
        mode_t found, left;
    };
    const Case cases[] = {{0777, 0755},   {0755, 0755}, {0711, 0711}, {0770, 0750},
                          {02775, 02755}, {0700, 0700}, {0733, 0711}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        const std::string open = root.path() + "/open" + std::to_string(c.found);
        fs::create_directories(open);
        ASSERT_EQ(::chmod(open.c_str(), c.found), 0);
        CMeetingDatabase::setDataDirectory(open);
        db::CDatabank* bank = CMeetingDatabase::getObject(1);
        ASSERT_EQ(bank->open(), 0);
        EXPECT_EQ(modeOf(open), c.left);
        EXPECT_EQ(bank->close(), 0);
    }

    if (::geteuid() != 0) {
        CMeetingDatabase::setDataDirectory("");
        GTEST_SKIP() << "a folder of another user needs root to make";
    }
    const std::string theirs = root.path() + "/theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    CMeetingDatabase::setDataDirectory(theirs);
    db::CDatabank* refused = CMeetingDatabase::getObject(1);
    EXPECT_NE(refused->open(), 0);
    EXPECT_TRUE(fs::is_empty(theirs));
    CMeetingDatabase::setDataDirectory("");
}

TEST(Registry, KeepsOneObjectPerDirectoryAndUser) {
    if (ztest::onServer()) GTEST_SKIP() << "data directories and files: the file engine only";
    ztest::TempDir one, two;
    CMeetingDatabase::setDataDirectory(one.path());
    db::CDatabank* first = CMeetingDatabase::getObject(5);
    EXPECT_EQ(CMeetingDatabase::getObject(5), first);
    EXPECT_NE(CMeetingDatabase::getObject(6), first);
    CMeetingDatabase::setDataDirectory(one.path() + "/");
    EXPECT_EQ(CMeetingDatabase::getObject(5), first) << "a trailing slash names the same directory";
    ASSERT_EQ(first->open(), 0);

    CMeetingDatabase::setDataDirectory(two.path());
    db::CDatabank* second = CMeetingDatabase::getObject(5);
    EXPECT_NE(second, first);
    // The pointer handed out earlier still works after the directory changed.
    ASSERT_NE(addContact(first, {1, 1, 1, 0, u"n", u""}), 0u);
    EXPECT_EQ(dump(first, kContacts).size(), 1u);
    EXPECT_TRUE(fs::exists(one.path() + "/user-5.db"));
    EXPECT_FALSE(fs::exists(two.path() + "/user-5.db"));
    CMeetingDatabase::setDataDirectory(one.path());
    EXPECT_EQ(CMeetingDatabase::getObject(5), first);
    EXPECT_EQ(first->close(), 0);
    EXPECT_NE(first->close(), 0) << "closing twice";
    CMeetingDatabase::setDataDirectory("");
}

// "dir" and "dir/." are two registry entries and so two connections on one file.
class TwoConnections : public ::testing::Test {
protected:
    void SetUp() override {
        CMeetingDatabase::setDataDirectory(dir_.path());
        a_ = CMeetingDatabase::getObject(3);
        CMeetingDatabase::setDataDirectory(dir_.path() + "/.");
        // On a server, two spellings of one database's connection string.
        std::string url = ztest::onServer() ? std::getenv("TESSIK_DATABASE_URL") : "";
        if (!url.empty()) setenv("TESSIK_DATABASE_URL", (url + " application_name=second").c_str(), 1);
        b_ = CMeetingDatabase::getObject(3);
        if (!url.empty()) setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
        CMeetingDatabase::setDataDirectory("");
        ASSERT_NE(a_, b_);
        ASSERT_EQ(a_->open(), 0);
        ASSERT_EQ(b_->open(), 0);
    }
    void TearDown() override {
        a_->close();
        b_->close();
    }
    ztest::TempDir dir_;
    db::CDatabank* a_ = nullptr;
    db::CDatabank* b_ = nullptr;
};

TEST_F(TwoConnections, ReadersSeeCommittedRowsOnlyAndAreNotBlocked) {
    ASSERT_NE(addContact(a_, {1, 1, 1, 0, u"n", u""}), 0u);
    EXPECT_EQ(idsWhere(*b_->table(kContacts), nullptr).size(), 1u);
    ASSERT_EQ(a_->begin(), 0);
    ASSERT_NE(addContact(a_, {2, 1, 1, 0, u"n", u""}), 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idsWhere(*b_->table(kContacts), nullptr).size(), 1u) << "the open transaction is not seen";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "WAL: a reader does not wait";
    ASSERT_EQ(a_->commit(), 0);
    EXPECT_EQ(idsWhere(*b_->table(kContacts), nullptr).size(), 2u);
}

TEST_F(TwoConnections, AWriterWaitsForTheOtherInsteadOfFailing) {
    ASSERT_EQ(a_->begin(), 0);
    ASSERT_NE(addContact(a_, {1, 1, 1, 0, u"a", u""}), 0u);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        a_->commit();
    });
    uint32_t id = addContact(b_, {2, 1, 1, 0, u"b", u""});
    release.join();
    EXPECT_EQ(id, 2u) << "the add waited for the lock, then went after the other's row";
    EXPECT_EQ(dump(a_, kContacts).size(), 2u);
}

}  // namespace
