// The maintenance commands while hosts write and on files that are not sound: doctor's repair
// and restore against a host adding a notice at the worst moment, a damaged data bank in doctor
// and backup, and copies that are not whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "background_run.h"
#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

class ZandrelMaintenance : public ToolTest {
protected:
    Json rows(uint32_t user) const {
        Outcome checked = runAs(user, userName, {"--json", "doctor"});
        bool read = checked.exitCode == 0 || checked.exitCode == 3;  // 3: orphans found
        EXPECT_TRUE(read) << checked.out << checked.err;
        return read ? checked.json()["rows"] : Json();
    }
    std::unique_ptr<Background> background(const std::string& name, const std::vector<std::string>& arguments,
                                           const std::string& pauseAt) const {
        return std::make_unique<Background>(scratchDir() + "/" + name, commandLine(userId, userName, arguments),
                                            pauseAt);
    }
    // The titles of the user's notices, in order.
    std::vector<std::string> titles(uint32_t user) const {
        std::vector<std::string> found;
        for (const Json& notice : everything(user)) found.push_back(notice["text8"]);
        return found;
    }
    bool keptBeforeRestore() const {
        for (const auto& entry : fs::directory_iterator(dataDir()))
            if (entry.path().string().find(".before-restore") != std::string::npos) return true;
        return false;
    }
};

TEST_F(ZandrelMaintenance, RepairKeepsEveryRowOfANoticeAHostAddsWhileItLooks) {
    add(R"({"text8": "there before", "tasks": [{"text1": "kept"}, {"text1": "left behind"}]})");
    // A task whose notice is gone, as a program that rewrote the key column leaves it: what the
    // repair is there to remove.
    ASSERT_EQ(run({"field", "set", "tasks", "notice_id", "--where", "0=2", "--number", "99"}).exitCode, 0);
    const std::string added = file("added.json", R"({"text8": "added while doctor looks",
        "roleContacts": [[{"userName": "alice"}], [{"userName": "bob"}], [], [], []],
        "accessories": [{"text5": "agenda.pdf"}],
        "tasks": [{"text1": "one", "role7Contacts": [{"userName": "carol"}], "accessories": [{"text5": "plan.xlsx"}]},
                  {"text1": "two"}]})");
    // What that notice adds to each table, from a user of its own.
    ASSERT_EQ(runAs(8, userName, {"add", added}).exitCode, 0);
    Json expected = rows(userId), ofTheNotice = rows(8);
    for (auto& [table, count] : expected.items()) count = count.get<int>() + ofTheNotice[table].get<int>();
    expected["tasks"] = expected["tasks"].get<int>() - 1;

    // doctor stops once it has read the notices and before it reads the tasks; a host adds the
    // notice right then, or waits for the data bank's lock to do so.
    auto doctor = background("doctor", {"doctor", "--repair"}, "get.task_id");
    ASSERT_TRUE(doctor->paused());
    auto host = background("host", {"add", added}, "usleep");
    bool hostWaits = host->paused(lockWaitsTheShimCannotSee());
    doctor->release();
    Outcome repaired = doctor->finish();
    host->release();
    Outcome hosted = host->finish();
    EXPECT_TRUE(hostWaits) << "the host added its notice while doctor held no lock";
    ASSERT_EQ(hosted.exitCode, 0) << hosted.err;
    EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("removed 1 row(s)"), std::string::npos) << repaired.out;
    EXPECT_EQ(rows(userId), expected);
    Json after = run({"--json", "doctor"}).json();
    EXPECT_EQ(after["orphans"], Json::array());
}

TEST_F(ZandrelMaintenance, ANoticeAddedWhileRestoreRunsIsInTheRestoredBankOrTheKeptCopy) {
    if (ztest::onServer()) GTEST_SKIP() << "restore of a copy: the file engine only (pg_restore serves a server)";
    add(R"({"text8": "in the copy"})");
    const std::string copy = scratchDir() + "/copy.db";
    ASSERT_EQ(run({"backup", copy}).exitCode, 0);
    add(R"({"text8": "after the copy"})");

    // restore stops once it has kept the old content and before it copies the backup in; a host
    // adds a notice right then, or waits for the lock to do so.
    auto restore = background("restore", {"--json", "restore", copy}, "sqlite3_backup_init:2");
    ASSERT_TRUE(restore->paused());
    auto host = background("host", {"add", file("late.json", R"({"text8": "added while restoring"})")}, "usleep");
    bool hostWaits = host->paused();
    restore->release();
    Outcome restored = restore->finish();
    host->release();
    Outcome hosted = host->finish();
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    ASSERT_EQ(hosted.exitCode, 0) << hosted.err;
    EXPECT_TRUE(hostWaits) << "the host added its notice between keeping the old content and restoring";

    // Told its notice is stored, the host finds it in the restored bank, or it landed before
    // and is in the kept copy.
    fs::copy_file(restored.json()["previous"].get<std::string>(), database(9));
    std::vector<std::string> now = titles(userId), kept = titles(9);
    using Titles = std::vector<std::string>;
    bool landedAfter =
        now == Titles{"in the copy", "added while restoring"} && kept == Titles{"in the copy", "after the copy"};
    bool landedBefore =
        now == Titles{"in the copy"} && kept == Titles{"in the copy", "after the copy", "added while restoring"};
    EXPECT_TRUE(landedAfter || landedBefore)
        << ::testing::PrintToString(now) << " kept " << ::testing::PrintToString(kept);
}

// The last page of the notices table's own rows that holds the marker, as the file has it (not
// the first: reading the rows then starts well and stops at the damage).
int pageHolding(const std::string& bytes, const std::u16string& marker, std::size_t pageSize) {
    const std::string wide(reinterpret_cast<const char*>(marker.data()), marker.size() * 2);
    int found = 0;
    for (std::size_t page = 1; page * pageSize <= bytes.size(); ++page) {
        std::size_t start = (page - 1) * pageSize;
        // 0x0D: a leaf page of a table's tree (the text index keeps its copies in blobs).
        if (static_cast<unsigned char>(bytes[start]) == 0x0D &&
            bytes.substr(start, pageSize).find(wide) != std::string::npos)
            found = static_cast<int>(page);
    }
    return found;
}

TEST_F(ZandrelMaintenance, ADamagedDataBankIsReportedByPageAndTableAndCopiedOnlyWhenForced) {
    if (ztest::onServer()) GTEST_SKIP() << "a damaged file: the file engine only";
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += R"({"text8": "notice )" + std::to_string(i) +
                 R"(", "sendMark": "only-in-notices", "tasks": [{"text1": "its task"}]})"
                 "\n";
    ASSERT_EQ(run({"import", file("many.jsonl", lines)}).exitCode, 0);
    std::string bytes = readFile(database(userId));
    ASSERT_GT(bytes.size(), 100u);
    const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const int page = pageHolding(bytes, u"only-in-notices", pageSize);
    ASSERT_GT(page, 1);
    bytes.replace((page - 1) * pageSize, pageSize, pageSize, '\0');
    writeFile(database(userId), bytes);

    Outcome checked = run({"--json", "doctor"});
    ASSERT_EQ(checked.exitCode, 3) << checked.out << checked.err;
    bool named = false;
    const Json report = checked.json();
    for (const Json& problem : report["integrity"]) {
        std::string text = problem;
        named = named || (text.find("notices") != std::string::npos &&
                          text.find("Page " + std::to_string(page)) != std::string::npos);
    }
    EXPECT_TRUE(named) << "page " << page << ": " << checked.out;
    // The notices past the damage cannot be read: their tasks are not taken for orphans.
    EXPECT_EQ(report["orphans"], Json::array()) << checked.out;
    EXPECT_TRUE(report.contains("unreadable")) << checked.out;
    Outcome repaired = run({"doctor", "--repair"});
    EXPECT_EQ(repaired.exitCode, 3) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("nothing was repaired"), std::string::npos) << repaired.out;
    EXPECT_EQ(readFile(database(userId)), bytes);

    const std::string copy = scratchDir() + "/copy.db";
    Outcome refused = run({"backup", copy});
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("Page " + std::to_string(page)), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(copy));
    Outcome forced = run({"backup", "--force", copy});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(ZandrelMaintenance, RestoreRefusesACopyWhoseSizeIsNotWhatItsHeaderSays) {
    if (ztest::onServer()) GTEST_SKIP() << "restore of a copy: the file engine only";
    add(R"({"text8": "in the copy", "tasks": [{"text1": "a task"}]})");
    const std::string copy = scratchDir() + "/copy.db";
    ASSERT_EQ(run({"backup", copy}).exitCode, 0);
    add(R"({"text8": "after the copy"})");
    const std::vector<std::string> now = titles(userId);
    const auto size = static_cast<std::intmax_t>(fs::file_size(copy));
    const struct {
        const char* name;
        std::intmax_t size;
    } cases[] = {{"one byte short", size - 1}, {"one page short", size - 4096}, {"one byte more", size + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = scratchDir() + "/cut.db";
        fs::remove(cut);
        fs::copy_file(copy, cut);
        fs::resize_file(cut, static_cast<std::uintmax_t>(c.size));
        Outcome refused = run({"restore", cut});
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find("is " + std::to_string(c.size) + " bytes"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("the database is as it was"), std::string::npos) << refused.err;
        EXPECT_EQ(titles(userId), now);
        EXPECT_FALSE(keptBeforeRestore());
    }
}

}  // namespace
}  // namespace ztool
