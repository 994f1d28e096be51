// Shared test support: a fresh data directory and user per test, and the log beside the test
// program.
#pragma once

#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <string>
#include <vector>

namespace ztest {

// Whether the data banks are on a PostgreSQL server (TESSIK_DATABASE_URL set) rather than in files.
bool onServer();

// A folder of its own under the system's temporary folder, removed with everything in it. On a
// server it also stands for a database of its own, which TESSIK_DATABASE_URL names while the
// folder exists: data banks made meanwhile start empty, as in a new folder.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string database_;
    std::string previousUrl_;
};

// The path of today's log file of this test program.
std::string logPath();

// The messages (text after the time stamp) that the log received since construction.
class LogWatch {
public:
    LogWatch();
    std::vector<std::string> messages() const;

private:
    long long start_ = 0;
};

// A user of its own in a data directory of its own, with the database open.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    VORLAN_PC_DATABASE::CDatabank* bank() const { return bank_; }
    uint32_t userId() const { return userId_; }
    const std::string& dataDir() const { return dir_->path(); }
    // Closes and opens the database again, as a new process would find it.
    void reopen();

    std::u16string userName_ = u"tester";

private:
    std::unique_ptr<TempDir> dir_;
    VORLAN_PC_DATABASE::CDatabank* bank_ = nullptr;
    uint32_t userId_ = 0;
};

}  // namespace ztest
