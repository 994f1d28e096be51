// A user's file damaged on disk: the library refuses it or reports the failing read, never
// crashes, never reads or writes past a buffer, and never lays a new database over it.
#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "support/fixture.h"
#include "support/reliability_files.h"

namespace {

using namespace ztest::reliability;

const std::set<std::string> kReadFailures = {
    "GetAllID get Abend",       "GetAllID get Abend1",  "GetAllID Abend1",    "GetFieldVaulesString get Abend",
    "GetFieldVaules get Abend", "GetSummary get Abend", "GetSummary Abend",   "GetContact get Abend",
    "GetAccessory get Abend",   "GetTask get Abend",    "GetTask Abend",      "GetFieldVaulesString Abend",
    "GetFieldVaules Abend",     "GetContact Abend",     "GetAccessory Abend", "GetNotice get Abend",
    "GetNotice Abend",          "GetAllTask get Abend", "GetAllTask Abend"};

struct Outcome {
    int open = 0;
    std::vector<std::string> reads;
    std::vector<std::string> log;
    Bytes after;
};

class DamagedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ztest::onServer()) GTEST_SKIP() << "damaged files: the file engine only";
        static uint32_t nextUser = 5000;
        VORLAN_PC_DATABASE::fault::reset();
        CMeetingDatabase::setDataDirectory(dir_.path());
        user_ = ++nextUser;
        ASSERT_EQ(SetUserID(user_, u"tester"), 0);
        ASSERT_EQ(OpenDB(), 0);
        path_ = CMeetingDatabase::getObject(user_)->path();
        stored_ = fillThroughLibrary(12);
        ASSERT_FALSE(stored_.notices.empty());
        intact_ = readThroughLibrary(stored_);
        ASSERT_EQ(CloseDB(), 0);
        // Closing folds the write-ahead log into the file, so the file alone holds the data.
        ASSERT_FALSE(fileExists(path_ + "-wal"));
        original_ = readBytes(path_);
        ASSERT_GT(original_.size(), 4096u * 8);
    }

    void TearDown() override { CloseDB(); }

    // Puts `damaged` in place of the user's file (and `wal` beside it when given), opens it,
    // reads everything when it opened, and closes it again.
    Outcome openDamaged(const Bytes& damaged, const Bytes* wal = nullptr) {
        writeBytes(path_, damaged);
        std::remove((path_ + "-shm").c_str());
        if (wal)
            writeBytes(path_ + "-wal", *wal);
        else
            std::remove((path_ + "-wal").c_str());
        Outcome out;
        ztest::LogWatch log;
        out.open = OpenDB();
        if (out.open == 0) {
            out.reads = readThroughLibrary(stored_);
            CloseDB();
        }
        out.log = log.messages();
        out.after = readBytes(path_);
        return out;
    }

    // What every damaged file must show: refused, or every difference from the intact reads
    // reported in the log with a reader's failure message; and the file as it was.
    void expectRefusedOrReported(const Outcome& out, const Bytes& damaged) {
        EXPECT_EQ(out.after, damaged) << "the damaged file was rewritten";
        if (out.open != 0) {
            EXPECT_TRUE(out.log.empty());
            return;
        }
        if (out.reads != intact_) {
            EXPECT_FALSE(out.log.empty()) << "a damaged read reported success";
        }
        for (const auto& m : out.log) EXPECT_TRUE(kReadFailures.count(m)) << m;
    }

    ztest::TempDir dir_;
    uint32_t user_ = 0;
    std::string path_;
    Stored stored_;
    std::vector<std::string> intact_;
    Bytes original_;
};

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng());
    return out;
}

TEST_F(DamagedFileTest, EmptyFileIsLaidOutAsANewDatabase) {
    // Zero bytes and no log beside it hold nothing to rescue: the file is taken as new.
    Outcome out = openDamaged({});
    ASSERT_EQ(out.open, 0);
    EXPECT_TRUE(out.log.empty());
    ASSERT_GE(out.reads.size(), 2u);
    EXPECT_EQ(out.reads[0], "count 0");
    EXPECT_EQ(out.reads[1], "ids");
    EXPECT_FALSE(out.after.empty());
}

TEST_F(DamagedFileTest, TruncatedOrForeignFileIsRefusedAndKept) {
    const size_t page = 4096;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes header = original_;
    Bytes noise = randomBytes(100, 1);
    std::copy(noise.begin(), noise.end(), header.begin());
    Bytes text(3 * page, 'x');
    const std::string words = "Meeting minutes, not a database.\n";
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(words[i % words.size()]);
    const Case cases[] = {
        {"truncated in the middle", Bytes(original_.begin(), original_.begin() + original_.size() / 2)},
        {"truncated inside a page", Bytes(original_.begin(), original_.begin() + 5 * page + 1234)},
        {"truncated after the first page", Bytes(original_.begin(), original_.begin() + page)},
        {"truncated inside the first page", Bytes(original_.begin(), original_.begin() + 2000)},
        {"truncated inside the header", Bytes(original_.begin(), original_.begin() + 60)},
        {"the header alone", Bytes(original_.begin(), original_.begin() + 100)},
        {"random header", header},
        {"random bytes only", randomBytes(original_.size(), 2)},
        {"a text file", text},
        {"one byte", Bytes{0x53}},
        {"a short text", Bytes(text.begin(), text.begin() + 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = openDamaged(c.bytes);
        std::printf("%s: open %d, %zu log lines\n", c.name, out.open, out.log.size());
        EXPECT_NE(out.open, 0);
        expectRefusedOrReported(out, c.bytes);
        // A second attempt finds the same file and does the same.
        Outcome again = openDamaged(c.bytes);
        EXPECT_EQ(again.open, out.open);
        EXPECT_EQ(again.after, c.bytes);
    }
}

TEST_F(DamagedFileTest, RandomBytesInAnyPageAreRefusedOrReported) {
    const size_t page = 4096;
    const size_t pages = original_.size() / page;
    int failed = 0;
    for (size_t p = 1; p < pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        Bytes damaged = original_;
        Bytes noise = randomBytes(page, static_cast<unsigned>(100 + p));
        std::copy(noise.begin(), noise.end(), damaged.begin() + static_cast<long>(p * page));
        Outcome out = openDamaged(damaged);
        expectRefusedOrReported(out, damaged);
        if (out.open != 0 || !out.log.empty()) ++failed;
    }
    std::printf("%zu pages damaged one at a time, %d refused or reported\n", pages - 1, failed);
    EXPECT_GT(failed, 0);
}

TEST_F(DamagedFileTest, GarbageLogBesideAnIntactFileIsIgnored) {
    Bytes wal = randomBytes(3 * 4096 + 32, 3);
    Outcome out = openDamaged(original_, &wal);
    ASSERT_EQ(out.open, 0);
    EXPECT_EQ(out.reads, intact_);
    EXPECT_TRUE(out.log.empty());
    EXPECT_EQ(out.after, original_);
}

}  // namespace
