// Another program truncates the user's file while a host is reading it, a record set open on
// its rows: the host lives on, the reading ends in a failure, each later read either fails
// with its failure result or gives exactly what was written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/columns.h"
#include "support/fixture.h"
#include "support/reliability_files.h"
#include "support/writing_rows.h"

namespace {

using namespace ztest::reliability;
namespace db = VORLAN_PC_DATABASE;

constexpr long kPage = 4096;
constexpr uint32_t kNoticeId = zandrel::columnNumber(zandrel::NoticeColumn::noticeId);
constexpr uint32_t kText16 = zandrel::columnNumber(zandrel::NoticeColumn::text16);

struct Outcome {
    int walked = 0;   // rows of the open record set read after the truncation
    int walkEnd = 0;  // MoveNext's result that ended the walk (100: the end of the rows)
    int failed = 0;   // later reads whose result was a failure
    int wrong = 0;    // rows or reads that came as a success with content other than written
};

using Texts = std::map<uint32_t, std::u16string>;

struct Walk {
    int rows = 0;
    int end = 0;  // MoveNext's last result
};

// Reads column 16 of each row of the set, from the row it stands on; into *read, or checked
// against *want, the rows that differ counted in *wrong.
Walk walk(db::CTable& notices, CTessikRecordSet& rows, Texts* read, const Texts* want, int* wrong) {
    const std::u16string id = notices.getField(kNoticeId).name, text = notices.getField(kText16).name;
    std::vector<char16_t> buffer(8192);
    Walk w;
    do {
        uint32_t rowId = 0;
        std::fill(buffer.begin(), buffer.end(), u'\0');
        rows.GetValue(id, &rowId, 4);
        rows.GetValue(text, buffer.data(), static_cast<int>(buffer.size() * 2));
        if (read) (*read)[rowId] = buffer.data();
        if (want && (!want->count(rowId) || want->at(rowId) != buffer.data())) ++*wrong;
        ++w.rows;
        w.end = rows.MoveNext();
    } while (w.end == 0 || w.end == 1);
    return w;
}

// In the child: with a record set open on the notices, lets the parent truncate the file, then
// walks the set and reads through the library.
[[noreturn]] void readAcrossTruncation(uint32_t user, const Stored& stored, const std::vector<std::string>& want,
                                       int ready, int go, int report) {
    if (OpenDB() != 0) _exit(2);
    db::CTable& notices = *CMeetingDatabase::getObject(user)->table(zandrel::kNoticeTable);
    Texts written;
    int wrong = 0;
    {
        CTessikRecordSet all;
        if (notices.get({kNoticeId, kText16}, {nullptr, 0}, all) != 0) _exit(3);
        walk(notices, all, &written, nullptr, &wrong);
    }
    readThroughLibrary(stored);
    CTessikRecordSet rows;
    if (notices.get({kNoticeId, kText16}, {nullptr, 0}, rows) != 0) _exit(3);
    char byte = 'r';
    if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) _exit(4);

    Outcome outcome;
    const Walk w = walk(notices, rows, nullptr, &written, &outcome.wrong);
    outcome.walked = w.rows;
    outcome.walkEnd = w.end;
    for (int round = 0; round < 2; ++round) {
        const std::vector<std::string> got = readThroughLibrary(stored);
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == want[i]) continue;
            // The lines of the whole-record reads start with their result: 1 for a success.
            if (got[i].rfind("1 ", 0) == 0)
                ++outcome.wrong;
            else
                ++outcome.failed;
        }
    }
    CloseDB();
    if (write(report, &outcome, sizeof outcome) != sizeof outcome) _exit(5);
    _exit(0);
}

class TruncatedFileTest : public ztest::DatabaseTest {};

TEST_F(TruncatedFileTest, AReaderOutlivesTruncationAtEverySizeAndReportsFailures) {
    if (ztest::onServer()) GTEST_SKIP() << "a truncated file: the file engine only";
    Stored stored = fillThroughLibrary(10);
    ASSERT_EQ(stored.notices.size(), 10u);
    // Notices of a page or more each, so that the set's rows lie on many pages.
    for (int i = 0; i < 40; ++i) {
        stNotice n = ztest::writing::sampleNotice(100 + i);
        n.text16 = std::u16string(2500, static_cast<char16_t>(u'a' + i % 26));
        ASSERT_EQ(AddNewNotice(&n), 1);
        stored.notices.push_back(n.noticeId);
    }
    const std::vector<std::string> want = readThroughLibrary(stored);
    ASSERT_EQ(CloseDB(), 0);
    const std::string path = dataDir() + "/user-" + std::to_string(userId()) + ".db";
    const Bytes original = readBytes(path);
    const long size = static_cast<long>(original.size());
    ASSERT_GE(size, 64 * kPage);

    const struct {
        const char* name;
        long size;
    } cases[] = {{"nothing left", 0},
                 {"the first page", kPage},
                 {"half the pages", size / kPage / 2 * kPage},
                 {"all but the last page", size - kPage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, original);
        for (const char* suffix : {"-wal", "-shm"}) std::remove((path + suffix).c_str());
        int ready[2], go[2], report[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) readAcrossTruncation(userId(), stored, want, ready[1], go[0], report[1]);
        close(ready[1]);
        close(go[0]);
        close(report[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        ASSERT_EQ(write(go[1], &byte, 1), 1);
        Outcome outcome;
        const ssize_t got = read(report[0], &outcome, sizeof outcome);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        for (int fd : {ready[0], go[1], report[0]}) close(fd);
        if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "the reader was killed by signal " << WTERMSIG(status) << " ("
                          << strsignal(WTERMSIG(status)) << ")";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
        EXPECT_EQ(outcome.wrong, 0);
        // The set's rows may all lie before the cut; else the walk ends in a failure.
        if (outcome.walkEnd == 100) {
            EXPECT_EQ(outcome.walked, static_cast<int>(stored.notices.size()));
        }
        EXPECT_GT(outcome.failed, 0);
    }
}

}  // namespace
