/*
 * Gives each test a data directory, a user and, with TESSIK_DATABASE_URL set, a server database of
 * its own. DatabaseTest::SetUp makes the TempDir first and opens the database in it; TearDown
 * closes the database while that folder still exists. The environment variable is shared state:
 * TempDir points it at its own database and later puts the old value back. LogWatch works apart
 * from this, noting a position in the log and later reading from there.
 */
#include "support/fixture.h"

#include <tessik/testing/test_support.h>

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ztest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
    if (!onServer()) return;
    static int made_databases = 0;
    previousUrl_ = std::getenv("TESSIK_DATABASE_URL");
    // The process id keeps test programs running side by side apart, the counter the folders
    // within one: the second folder of process 4711 gets zt_4711_2.
    database_ = "zt_" + std::to_string(getpid()) + "_" + std::to_string(++made_databases);
    std::string url = tessik_detail::test::createServerDatabase(previousUrl_, database_);
    if (url.empty()) std::abort();
    setenv("TESSIK_DATABASE_URL", url.c_str(), 1);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (database_.empty()) return;
    // The old URL goes back first; the drop is then addressed through it, not through the database
    // being dropped.
    setenv("TESSIK_DATABASE_URL", previousUrl_.c_str(), 1);
    tessik_detail::test::dropServerDatabase(previousUrl_, database_);
}

bool onServer() {
    const char* url = std::getenv("TESSIK_DATABASE_URL");
    return url && *url;
}

std::string logPath() {
    char exe[PATH_MAX];
    // readlink adds no terminator, so its count sets the string's length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = std::filesystem::path(std::string(exe, n > 0 ? static_cast<size_t>(n) : 0)).parent_path();
    time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char day[16];
    std::snprintf(day, sizeof day, "%02d%02d", parts.tm_mon + 1, parts.tm_mday);
    return folder + "/LOG/" + day + "/Zandrel.log";
}

namespace {
long long fileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<long long>(size);
}
}  // namespace

// A log that does not exist yet counts as size 0, so all that is written to it later is reported.
LogWatch::LogWatch() : start_(fileSize(logPath())) {}

std::vector<std::string> LogWatch::messages() const {
    std::ifstream in(logPath(), std::ios::binary);
    std::vector<std::string> out;
    if (!in) return out;
    in.seekg(start_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // In "[x]  saved" the gap is found at 2 and the message starts at 5; an entry without the
        // mark is kept whole.
        size_t gap = line.find("]  ");
        out.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
        pos = end + 4;
    }
    return out;
}

void DatabaseTest::SetUp() {
    static uint32_t nextUser = 1000;
    // A fault still armed from an earlier test could otherwise make the opening below fail.
    VORLAN_PC_DATABASE::fault::reset();
    dir_ = std::make_unique<TempDir>();
    CMeetingDatabase::setDataDirectory(dir_->path());
    userId_ = ++nextUser;
    ASSERT_EQ(SetUserID(userId_, userName_.c_str()), 0);
    ASSERT_EQ(OpenDB(), 0);
    bank_ = CMeetingDatabase::getObject(userId_);
}

void DatabaseTest::TearDown() {
    VORLAN_PC_DATABASE::fault::reset();
    CloseDB();
}

void DatabaseTest::reopen() {
    ASSERT_EQ(CloseDB(), 0);
    ASSERT_EQ(OpenDB(), 0);
}

}  // namespace ztest
