// A disk that is full: the file cannot grow. Every writer fails with its message and result 0,
// the database holds exactly what it held, and the same write succeeds once there is room.
#include <gtest/gtest.h>
#include <tessik/testing/test_support.h>
#include <zandrel/zandrel.h>

#include <functional>
#include <string>

#include "core/columns.h"
#include "support/fixture.h"
#include "support/reliability_files.h"
#include "support/writing_rows.h"

namespace {

using namespace ztest::reliability;
using tessik_detail::test::limitPages;

// Far more than the free room left in any page, so that every write of it needs new pages.
const std::u16string kBig(60000, u'w');

class FullDiskTest : public ztest::DatabaseTest {
protected:
    void SetUp() override {
        if (ztest::onServer()) GTEST_SKIP() << "a capped file stands for a full disk: the file engine only";
        ztest::DatabaseTest::SetUp();
        stored_ = fillThroughLibrary(3);
        ASSERT_EQ(stored_.notices.size(), 3u);
    }
    void TearDown() override {
        if (ztest::onServer()) return;
        limitPages(bank(), 0);
        ztest::DatabaseTest::TearDown();
    }
    Stored stored_;
};

constexpr int kNotices = zandrel::kNoticeTable, kNoticeId = zandrel::kRowIdColumn;
constexpr int kText9 = zandrel::columnNumber(zandrel::NoticeColumn::text9);
constexpr int kNoResult = -1;  // UpdateTask reports only through the log

struct WriterCase {
    const char* name;
    std::vector<std::string> messages;
    // Writes into notice `notice` (or its task `task`); the writer's result, or kNoResult.
    std::function<int(uint32_t notice, uint32_t task)> write;
};

const WriterCase kWriters[] = {
    {"AddNewNoticeLongText",
     {"AddNewNotice add  Abend"},
     [](uint32_t, uint32_t) {
         stNotice n = ztest::writing::sampleNotice(7);
         n.text8 = kBig;
         return AddNewNotice(&n);
     }},
    {"AddNewNoticeManyContacts",
     {"AddContactEx add Abend", "AddNewNotice Abend"},
     [](uint32_t, uint32_t) {
         stNotice n = ztest::writing::sampleNotice(8);
         stContact c;
         c.userName = kBig.substr(0, 3000);
         n.roleContacts[3].assign(40, c);
         return AddNewNotice(&n);
     }},
    {"UpdateNotice",
     {"UpdateNotice update Abend"},
     [](uint32_t notice, uint32_t) {
         stNotice n = ztest::writing::sampleNotice(9);
         n.text16 = kBig;
         return UpdateNotice(&n, notice);
     }},
    {"AddNewSummary",
     {"AddNewSummary update Abend"},
     [](uint32_t notice, uint32_t) {
         stSummary s;
         s.content = kBig;
         return AddNewSummary(&s, &notice);
     }},
    {"AddNewTask",
     {"AddNewTask add Abend"},
     [](uint32_t notice, uint32_t) {
         stTask t = ztest::writing::sampleTask(5);
         t.texts[2] = kBig;
         return AddNewTask(&notice, &t);
     }},
    {"UpdateTask",
     {"UpdateTask update Abend"},
     [](uint32_t notice, uint32_t task) {
         stTask t = ztest::writing::sampleTask(6);
         t.texts[4] = kBig;
         UpdateTask(&t, task, notice);
         return kNoResult;
     }},
    {"SetFieldVaulesString",
     {"updaste Abend"},
     [](uint32_t notice, uint32_t) {
         return SetFieldVaulesString(kNotices, kText9, kNoticeId, static_cast<int>(notice), kBig.c_str());
     }},
};

class FullDiskWriterTest : public FullDiskTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(FullDiskWriterTest, FailsWithItsMessageChangesNothingAndWorksOnceThereIsRoom) {
    const WriterCase& c = GetParam();
    const uint32_t notice = stored_.notices[1];
    const uint32_t task = stored_.tasks[2].taskId;
    ASSERT_EQ(limitPages(bank(), 1), 0);  // no page more than the file has now
    const Tables before = dumpExact();
    ztest::LogWatch full;
    const int failed = c.write(notice, task);
    if (failed != kNoResult) {
        EXPECT_EQ(failed, 0);
    }
    EXPECT_EQ(full.messages(), c.messages);
    EXPECT_FALSE(bank()->inTransaction());
    EXPECT_TRUE(dumpExact() == before) << "the failed write changed the tables";
    reopen();
    EXPECT_TRUE(dumpExact() == before) << "the tables changed on reopening";

    ASSERT_EQ(limitPages(bank(), 0), 0);
    ztest::LogWatch room;
    const int written = c.write(notice, task);
    if (written != kNoResult) {
        EXPECT_EQ(written, 1);
    }
    EXPECT_TRUE(room.messages().empty());
    EXPECT_FALSE(dumpExact() == before) << "the write with room changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Writers, FullDiskWriterTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// Removing rows needs no new page: a delete on a full disk goes through.
TEST_F(FullDiskTest, DeleteNoticeStillRemovesEverythingOfTheNotice) {
    const uint32_t notice = stored_.notices[0];
    ASSERT_EQ(limitPages(bank(), 1), 0);
    ztest::LogWatch log;
    EXPECT_EQ(DeleteNotice(notice), 1);
    EXPECT_TRUE(log.messages().empty());
    for (int table = 0; table < 4; ++table) {
        SCOPED_TRACE(table);
        const uint32_t column = table == 0 ? 0 : table == 3 ? 1 : 2;
        EXPECT_TRUE(ztest::writing::tableRows(table, column, notice).empty());
    }
    int count = 0;
    GetAllMeetingCount(&count);
    EXPECT_EQ(count, 2);
}

}  // namespace
