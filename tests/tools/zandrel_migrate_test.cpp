// zandrel migrate: a user's data bank copied whole to another place (another folder of files, a
// server, and back), every row id and the ids ever handed out kept, verified, refused over a
// bank that is there unless --replace, and resumable over all users. And backup and restore of
// a bank on a server through the same portable file as on files.
#include <filesystem>

#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

const char* kUrlVariable = "TESSIK_DATABASE_URL";

class ZandrelMigrate : public ToolTest {
protected:
    ZandrelMigrate() {
        if (const char* url = std::getenv(kUrlVariable)) server_ = url;
    }

    // The tool on files of a folder (whatever engine the suite runs on), or on the server.
    Outcome onFiles(const std::string& folder, uint32_t user, const std::vector<std::string>& arguments,
                    const std::string& input = "") const {
        std::string command = "env -u " + std::string(kUrlVariable) + " " + shellWord(ZANDREL_TOOL_PATH) + " --data " +
                              shellWord(folder) + " --user " + std::to_string(user) + " --name tester";
        for (const std::string& a : arguments) command += " " + shellWord(a);
        return runCommand(command, input);
    }
    Outcome onServer(uint32_t user, const std::vector<std::string>& arguments) const {
        std::string command = shellWord(ZANDREL_TOOL_PATH) + " --database " + shellWord(server_) + " --user " +
                              std::to_string(user) + " --name tester";
        for (const std::string& a : arguments) command += " " + shellWord(a);
        return runCommand(command);
    }

    // Notices with minutes, tasks, contacts in every role, files, CJK and long texts; two of
    // them deleted again, so that ids have gaps and the highest id ever handed out is no
    // longer in the table.
    void fill(const std::string& folder, uint32_t user, int notices) const {
        std::string lines;
        for (int i = 0; i < notices; ++i) {
            Json n = {{"text8", "会议 meeting " + std::to_string(i)},
                      {"text16", std::string(3000 + i, 'a' + static_cast<char>(i % 26))},
                      {"startTime", "2026-12-" + std::to_string(10 + i % 18) + " 09:30:00"},
                      {"state", i % 3},
                      {"roleContacts", Json::array()},
                      {"accessories", {{{"text5", "plan.pdf"}, {"text7", "/shared/plan.pdf"}, {"value6", i}}}},
                      {"summary", {{"content", "agreed " + std::to_string(i)}, {"state", 1}}},
                      {"tasks", {{{"text1", "follow up"}, {"state", 2}}, {{"text1", "send"}}}}};
            for (int role = 0; role < 5; ++role)
                n["roleContacts"].push_back({{{"userName", "person" + std::to_string(role)}, {"value1", role}}});
            lines += n.dump() + "\n";
        }
        ASSERT_EQ(onFiles(folder, user, {"import", file("fill.jsonl", lines)}).exitCode, 0);
        ASSERT_EQ(onFiles(folder, user, {"delete", "2"}).exitCode, 0);
        ASSERT_EQ(onFiles(folder, user, {"delete", std::to_string(notices)}).exitCode, 0);
    }

    // Every notice whole, ids and identities included.
    std::string exported(const Outcome& outcome) const {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        return outcome.out;
    }

    std::string folder(const std::string& name) const { return dataDir() + "/" + name; }

    std::string server_;
};

TEST_F(ZandrelMigrate, BetweenFoldersKeepsEveryRowAndIdRefusesABankThereAndResumesOverAllUsers) {
    const std::string from = folder("from"), to = folder("to");
    fill(from, 41, 12);
    fill(from, 42, 3);
    std::string before = exported(onFiles(from, 41, {"export"}));

    Outcome copied = onFiles(from, 41, {"--json", "migrate", "--to-data", to});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    Json report = copied.json();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["outcome"], "copied");
    EXPECT_EQ(report[0]["rows"]["notices"], 10);
    EXPECT_EQ(report[0]["rows"]["tasks"], 20);
    EXPECT_EQ(exported(onFiles(to, 41, {"export"})), before);
    EXPECT_FALSE(fs::exists(to + "/user-42.db")) << "only the named user";

    // The next id is above every id the source ever handed out, not one a host may still hold.
    Outcome added = onFiles(to, 41, {"--json", "add", "-"}, R"({"text8": "new"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.json()["noticeId"], 13);

    // The target now differs from the source: refused, unchanged; --replace overwrites.
    std::string changed = exported(onFiles(to, 41, {"export"}));
    Outcome refused = onFiles(from, 41, {"migrate", "--to-data", to});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("already holds a data bank (11 notices"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
    EXPECT_EQ(exported(onFiles(to, 41, {"export"})), changed);
    ASSERT_EQ(onFiles(from, 41, {"migrate", "--to-data", to, "--replace"}).exitCode, 0);
    EXPECT_EQ(exported(onFiles(to, 41, {"export"})), before);

    // All users: the one copied already is skipped, the other copied; a rerun skips both.
    Outcome all = onFiles(from, 0, {"--json", "migrate", "--to-data", to, "--all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.json()[0]["outcome"], "already copied");
    EXPECT_EQ(all.json()[1]["outcome"], "copied");
    Outcome again = onFiles(from, 0, {"--json", "migrate", "--to-data", to, "--all"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    for (const Json& user : again.json()) EXPECT_EQ(user["outcome"], "already copied") << user;
    EXPECT_EQ(exported(onFiles(to, 42, {"export"})), exported(onFiles(from, 42, {"export"})));
}

TEST_F(ZandrelMigrate, RefusesWhatItCannotCopyAndCreatesNoSource) {
    const std::string from = folder("from"), to = folder("to");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no target", {"migrate"}, 2, "--to URL or --to-data DIR"},
        {"both targets", {"migrate", "--to", "dbname=x", "--to-data", to}, 2, "excludes"},
        {"a user without a bank", {"migrate", "--to-data", to}, 1, "no such user database"},
        {"onto itself", {"migrate", "--to-data", from}, 2, "already lies"},
    };
    fill(from, 43, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t user = std::string(c.name) == "onto itself" ? 43 : 44;
        Outcome refused = onFiles(from, user, c.arguments);
        EXPECT_EQ(refused.exitCode, c.exitCode) << refused.err;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(from + "/user-44.db"));
    EXPECT_FALSE(fs::exists(to + "/user-44.db"));
}

TEST_F(ZandrelMigrate, FileToServerToFileGivesBackTheSameRowsAndServerBackupsRestoreEitherWay) {
    if (server_.empty()) GTEST_SKIP() << "needs a server: the suite's run on PostgreSQL";
    // A user id of this test's own on the suite's shared server.
    const uint32_t user = 48211;
    const std::string first = folder("first"), last = folder("last");
    fill(first, user, 15);
    std::string before = exported(onFiles(first, user, {"export"}));

    Outcome up = onFiles(first, user, {"--json", "migrate", "--to", server_, "--replace"});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(exported(onServer(user, {"export"})), before);
    Outcome down = onServer(user, {"--json", "migrate", "--to-data", last});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    EXPECT_EQ(down.json()[0]["digest"], up.json()[0]["digest"]);
    EXPECT_EQ(exported(onFiles(last, user, {"export"})), before);
    // The ids ever handed out came along both ways.
    Outcome added = onFiles(last, user, {"--json", "add", "-"}, R"({"text8": "new"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.json()["noticeId"], 16);

    // A server's backup is a portable file: it opens as a user's file, and restores onto the
    // server, whose old content is kept beside the copy.
    std::string copy = dataDir() + "/server-copy.db";
    ASSERT_EQ(onServer(user, {"backup", copy}).exitCode, 0);
    fs::create_directories(folder("copies"));
    fs::copy_file(copy, folder("copies") + "/user-" + std::to_string(user) + ".db");
    EXPECT_EQ(exported(onFiles(folder("copies"), user, {"export"})), before);

    ASSERT_EQ(onServer(user, {"delete", "1"}).exitCode, 0);
    std::string fileCopy = dataDir() + "/file-copy.db";
    ASSERT_EQ(onFiles(last, user, {"backup", fileCopy}).exitCode, 0);
    Outcome restored = onServer(user, {"--json", "restore", fileCopy});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    std::string kept = restored.json()["previous"];
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(dataDir()));
    std::string onServerNow = exported(onServer(user, {"export"}));
    EXPECT_EQ(onServerNow, exported(onFiles(last, user, {"export"})));
    fs::create_directories(folder("kept"));
    fs::copy_file(kept, folder("kept") + "/user-" + std::to_string(user) + ".db");
    EXPECT_EQ(onFiles(folder("kept"), user, {"export"}).lines().size(), 12u) << "the server's content before";
}

}  // namespace
}  // namespace ztool
