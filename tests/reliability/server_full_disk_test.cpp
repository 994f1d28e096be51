// The server's disk full: a server of the test's own keeps its tables on a small tmpfs (its
// write-ahead log elsewhere), which the test fills up to a little room. Adds and an import then
// fill the rest: the write that finds no room fails with "the disk is full", nothing of it is
// stored, everything acknowledged before it is whole, and the same writes work once room is made.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/own_server.h"
#include "tools/zandrel_run.h"

namespace {

using ztool::Json;

constexpr size_t kMiB = 1024 * 1024;

// Letters drawn at random compress little, so every notice takes room of its own.
std::string randomText(std::mt19937& random, size_t length) {
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
}

Json noticeDocument(const std::string& title, const std::string& agenda, const std::string& uid = "") {
    Json d = {
        {"text8", title},
        {"text16", agenda},
        {"startTime", "2026-12-28 10:00:00"},
        {"roleContacts", Json::array({Json::array(), Json::array(), Json::array(), Json::array(), Json::array()})}};
    if (!uid.empty()) d["uid"] = uid;
    return d;
}

// Fills the disk with one file until only `room` bytes are left.
bool leaveRoom(const std::string& disk, size_t room) {
    std::string filler = disk + "/filler";
    FILE* f = std::fopen(filler.c_str(), "wb");
    if (!f) return false;
    std::vector<char> block(kMiB, 'f');
    size_t written = 0;
    for (;;) {
        size_t n = std::fwrite(block.data(), 1, block.size(), f);
        written += n;
        if (n < block.size() || std::fflush(f) != 0) break;
    }
    std::fclose(f);
    std::error_code error;
    std::filesystem::resize_file(filler, written > room ? written - room : 0, error);
    return !error;
}

class ServerFullDiskTest : public ztool::ToolTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk for the server needs root";
        if (!server_.available()) GTEST_SKIP() << server_.whyNot();
        // The tmpfs is seen by this test and the server it starts, and by nothing else.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        disk_ = server_.moveDataToSmallDisk(160 * kMiB);
        ASSERT_FALSE(disk_.empty()) << server_.whyNot();
        ASSERT_TRUE(server_.start()) << server_.log();
    }

    ztool::Outcome tool(const std::vector<std::string>& arguments, const std::string& input = "") const {
        std::string command = ztool::shellWord(ZANDREL_TOOL_PATH) + " --database " + ztool::shellWord(server_.url()) +
                              " --user 9 --name tester";
        for (const std::string& argument : arguments) command += " " + ztool::shellWord(argument);
        return runCommand(command, input);
    }

    std::vector<Json> stored() const {
        ztool::Outcome exported = tool({"export"});
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        return exported.lines();
    }

    static std::vector<std::string> titles(const std::vector<Json>& notices) {
        std::vector<std::string> result;
        for (const Json& n : notices) result.push_back(n["text8"].get<std::string>());
        return result;
    }

    ztest::OwnServer server_;
    std::string disk_;
    std::mt19937 random_{20261225};
};

TEST_F(ServerFullDiskTest, AddsAndAnImportFailAsFullLeaveNothingPartialAndWorkOnceThereIsRoom) {
    for (const char* title : {"before one", "before two"})
        ASSERT_EQ(tool({"add", "-"}, noticeDocument(title, "small").dump()).exitCode, 0);
    ASSERT_TRUE(leaveRoom(disk_, 2 * kMiB));

    // Adds of notices of about 300 KB each until one finds no room.
    std::vector<std::string> acknowledged = {"before one", "before two"};
    std::map<std::string, std::string> agendas;
    ztool::Outcome refused;
    for (int i = 0; i < 40; ++i) {
        std::string title = "big " + std::to_string(i), agenda = randomText(random_, 300000);
        ztool::Outcome added = tool({"add", "-"}, noticeDocument(title, agenda).dump());
        if (added.exitCode != 0) {
            refused = added;
            break;
        }
        acknowledged.push_back(title);
        agendas[title] = agenda;
    }
    ASSERT_EQ(refused.exitCode, 1) << "40 adds of 300 KB found room on a disk with 2 MB left";
    EXPECT_NE(refused.err.find("the disk is full"), std::string::npos) << refused.err;
    std::vector<Json> afterAdds = stored();
    ASSERT_EQ(titles(afterAdds), acknowledged);
    for (const Json& n : afterAdds) {
        auto agenda = agendas.find(n["text8"].get<std::string>());
        if (agenda != agendas.end()) {
            EXPECT_EQ(n["text16"], agenda->second) << n["text8"];
        }
    }

    // An import larger than the room left: all of it or nothing.
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += noticeDocument("imported " + std::to_string(i), randomText(random_, 300000),
                                "import-" + std::to_string(i) + "@full-disk.test")
                     .dump() +
                 "\n";
    std::string file = this->file("meetings.jsonl", lines);
    ztool::Outcome imported = tool({"import", file});
    EXPECT_EQ(imported.exitCode, 1) << imported.out << imported.err;
    EXPECT_NE(imported.err.find("the disk is full"), std::string::npos) << imported.err;
    EXPECT_EQ(titles(stored()), acknowledged);

    // Room again: the same writes go through.
    ASSERT_TRUE(std::filesystem::remove(disk_ + "/filler"));
    ztool::Outcome added = tool({"add", "-"}, noticeDocument("after room", "small").dump());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    acknowledged.push_back("after room");
    imported = tool({"import", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    for (int i = 0; i < 12; ++i) acknowledged.push_back("imported " + std::to_string(i));
    EXPECT_EQ(titles(stored()), acknowledged);
}

}  // namespace
