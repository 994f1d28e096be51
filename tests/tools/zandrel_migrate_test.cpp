// zandrel migrate: a user's data bank copied whole to another place (another folder of files, a
// server, and back), every row id and the ids ever handed out kept, verified, refused over a
// bank that is there unless --replace, and resumable over all users. And backup and restore of
// a bank on a server through the same portable file as on files.
#include <filesystem>
#include <functional>
#include <memory>

#include "background_run.h"
#include "support/psql.h"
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
        return runCommand(filesLine(folder, user, arguments), input);
    }
    Outcome onServer(uint32_t user, const std::vector<std::string>& arguments, const std::string& input = "") const {
        return runCommand(serverLine(user, arguments), input);
    }
    std::string filesLine(const std::string& folder, uint32_t user, const std::vector<std::string>& arguments) const {
        std::string command = "env -u " + std::string(kUrlVariable) + " " + shellWord(ZANDREL_TOOL_PATH) + " --data " +
                              shellWord(folder) + " --user " + std::to_string(user) + " --name tester";
        for (const std::string& a : arguments) command += " " + shellWord(a);
        return command;
    }
    std::string serverLine(uint32_t user, const std::vector<std::string>& arguments) const {
        std::string command = shellWord(ZANDREL_TOOL_PATH) + " --database " + shellWord(server_) + " --user " +
                              std::to_string(user) + " --name tester";
        for (const std::string& a : arguments) command += " " + shellWord(a);
        return command;
    }
    // Whether the server has the user's schema at all (an empty one too).
    bool schemaOnServer(uint32_t user) const {
        Outcome asked = runCommand("psql " + shellWord(server_) +
                                   " -Atc \"SELECT count(*) FROM pg_namespace WHERE "
                                   "nspname='tessik_user_" +
                                   std::to_string(user) + "'\"");
        return asked.out != "0\n";
    }
    // The sources a test moves from: a folder of files, and the suite's server when it has one.
    struct Source {
        const char* name;
        bool server;
    };
    std::vector<Source> sources() const {
        std::vector<Source> all{{"files", false}};
        if (!server_.empty()) all.push_back({"a server", true});
        return all;
    }
    // The source's notices where the condition holds, counted by the engine's own client, which
    // reads a bank marked as moved as well.
    std::string sourceCount(const Source& source, const std::string& from, uint32_t user,
                            const std::string& condition) const {
        std::string sql = "SELECT count(*) FROM " +
                          (source.server ? "tessik_user_" + std::to_string(user) + "." : std::string()) +
                          "notices WHERE " + condition;
        Outcome counted =
            runCommand(source.server ? "psql " + shellWord(server_) + " -Atc " + shellWord(sql)
                                     : "sqlite3 " + shellWord(from + "/user-" + std::to_string(user) + ".db") + " " +
                                           shellWord(sql));
        return counted.out.substr(0, counted.out.find('\n'));
    }
    // The user's bank filled at the source (on a server through a copy of a folder's).
    std::string fillSource(const Source& source, const std::string& from, uint32_t user, int notices) const {
        fill(from, user, notices);
        if (source.server) {
            EXPECT_EQ(onFiles(from, user, {"migrate", "--to", server_, "--replace", "--keep-source"}).exitCode, 0);
        }
        return source.server ? std::string() : from;
    }
    // A user of its own whose bank at the source holds the notices, and the folder to copy to.
    struct Filled {
        std::string from, to;
        uint32_t user;
    };
    Filled filled(const Source& source, uint32_t user, int notices) const {
        Filled made{folder("from-" + std::to_string(user)), folder("to"), user};
        fillSource(source, made.from, user, notices);
        return made;
    }
    Outcome atSource(const Source& source, const std::string& from, uint32_t user,
                     const std::vector<std::string>& arguments) const {
        return source.server ? onServer(user, arguments) : onFiles(from, user, arguments);
    }
    std::string sourceLine(const Source& source, const std::string& from, uint32_t user,
                           const std::vector<std::string>& arguments) const {
        return source.server ? serverLine(user, arguments) : filesLine(from, user, arguments);
    }

    // Notices with minutes, tasks, contacts in every role, files, CJK and long texts; two of
    // them deleted again, so that ids have gaps and the highest id ever handed out is no
    // longer in the table.
    void fill(const std::string& folder, uint32_t user, int notices) const { fillNotices(folder, user, notices); }
    void fillNotices(const std::string& folder, uint32_t user, int notices) const {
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
    std::string before42 = exported(onFiles(from, 42, {"export"}));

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

    // The source is in use again once its mark is cleared; the target now differs from it:
    // refused, unchanged; --replace overwrites.
    ASSERT_EQ(onFiles(from, 41, {"migrate", "--clear-mark"}).exitCode, 0);
    std::string changed = exported(onFiles(to, 41, {"export"}));
    Outcome refused = onFiles(from, 41, {"migrate", "--to-data", to, "--keep-source"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("already holds a data bank (11 notices"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
    EXPECT_EQ(exported(onFiles(to, 41, {"export"})), changed);
    ASSERT_EQ(onFiles(from, 41, {"migrate", "--to-data", to, "--replace", "--keep-source"}).exitCode, 0);
    EXPECT_EQ(exported(onFiles(to, 41, {"export"})), before);

    // All users: the one copied already is taken as it is (and now marked), the other copied; a
    // rerun finds both moved.
    Outcome all = onFiles(from, 0, {"--json", "migrate", "--to-data", to, "--all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.json()[0]["outcome"], "already copied");
    EXPECT_EQ(all.json()[1]["outcome"], "copied");
    Outcome again = onFiles(from, 0, {"--json", "migrate", "--to-data", to, "--all"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    for (const Json& user : again.json()) EXPECT_EQ(user["outcome"], "already moved") << user;
    EXPECT_EQ(exported(onFiles(to, 42, {"export"})), before42);
}

TEST_F(ZandrelMigrate, ATargetHoldingOnlyCalendarRowsIsABankThere) {
    const std::string to = folder("to");
    struct Target {
        const char* name;
        std::vector<std::string> option;
        BankAt at;
    };
    std::vector<Target> targets{{"files", {"--to-data", to}, {"", to, 46}}};
    if (!server_.empty()) targets.push_back({"a server", {"--to", server_}, {server_, "", 47}});
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const uint32_t user = target.at.user;
        const std::string from = folder("from-" + std::to_string(user));
        fill(from, user, 3);
        const std::string before = exported(onFiles(from, user, {"export"}));
        storeUid(1, "left-by-another-program", target.at);
        Outcome refused = onFiles(from, user, joined({"migrate", "--keep-source"}, target.option));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(
            refused.err.find("already holds a data bank (0 notices, 0 tasks, 0 contacts, 0 files, 1 calendar row)"),
            std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("give --replace"), std::string::npos) << refused.err;
        Outcome replaced =
            onFiles(from, user, joined({"--json", "migrate", "--replace", "--keep-source"}, target.option));
        ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
        EXPECT_EQ(replaced.json()[0]["outcome"], "copied");
        EXPECT_EQ(exported(target.at.url.empty() ? onFiles(to, user, {"export"}) : onServer(user, {"export"})), before);
    }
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

    Outcome up = onFiles(first, user, {"--json", "migrate", "--to", server_, "--replace", "--keep-source"});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(exported(onServer(user, {"export"})), before);
    Outcome down = onServer(user, {"--json", "migrate", "--to-data", last, "--keep-source"});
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

TEST_F(ZandrelMigrate, AWriteDuringTheCopyWaitsAndTheMovedSourceIsRefusedWithWhereItWent) {
    static constexpr const char* kWritten = "Written during the copy";
    // On a server, as a person's own login role, not the suite's superuser, whom no right binds.
    const std::string role = "tessik_mv_" + std::to_string(::getpid());
    if (!server_.empty()) {
        ASSERT_TRUE(ztest::psql("CREATE ROLE " + role +
                                " LOGIN;DO $$BEGIN EXECUTE format('GRANT CREATE ON DATABASE %I TO " + role +
                                "', current_database());END$$")
                        .ok);
        server_ += " user=" + role;
    }
    uint32_t last = 45201;
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        const auto [from, to, user] = filled(source, ++last, 4);
        const std::string before = exported(atSource(source, from, user, {"export"}));
        // Held where the copy is complete and about to be renamed into place: the source is
        // still the copy's, and a host that writes now must wait, not write past it.
        Background migrate(scratchDir() + "/migrate-" + std::to_string(user),
                           sourceLine(source, from, user, {"migrate", "--to-data", to}), "renameat2");
        ASSERT_TRUE(migrate.paused());
        // Writers that opened the source before the mark and wait for the copy's lock: a notice
        // added in a write transaction, and one field written by a single statement of its own,
        // which the engine itself refuses once the mark is in.
        struct Writer {
            const char* name;
            std::vector<std::string> arguments;
        };
        const std::vector<Writer> writers{
            {"a write transaction", {"new", "2027-01-05", "10:00", kWritten}},
            {"a single write", {"field", "set", "notices", "title", "--where", "0=1", "--text", kWritten}}};
        std::vector<std::unique_ptr<Background>> waiting;
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.name);
            waiting.push_back(std::make_unique<Background>(
                scratchDir() + "/writer-" + std::to_string(user) + "-" + std::to_string(waiting.size()),
                sourceLine(source, from, user, w.arguments), "usleep"));
            // On a server each waits there, where the shim cannot see it: counted in the server's view.
            const int writing = static_cast<int>(waiting.size());
            std::function<bool()> onServer = [writing] { return lockWaitsOnTheServer() >= writing; };
            ASSERT_TRUE(waiting.back()->paused(source.server ? onServer : std::function<bool()>()))
                << "the writer waits for the copy's lock";
        }
        migrate.release();
        Outcome moved = migrate.finish();
        ASSERT_EQ(moved.exitCode, 0) << moved.err;
        EXPECT_NE(moved.out.find("the source is marked as moved there"), std::string::npos) << moved.out;
        for (size_t i = 0; i < waiting.size(); ++i) {
            SCOPED_TRACE(writers[i].name);
            waiting[i]->release();
            Outcome wrote = waiting[i]->finish();
            // Refused, not written where nobody reads any more.
            EXPECT_EQ(wrote.exitCode, 1) << wrote.out;
            EXPECT_NE(wrote.err.find("moved to " + to + "/user-" + std::to_string(user) + ".db"), std::string::npos)
                << wrote.err;
        }
        EXPECT_EQ(sourceCount(source, from, user, std::string("title='") + kWritten + "'"), "0");
        EXPECT_EQ(exported(onFiles(to, user, {"export"})), before);

        // Whoever opens it afterwards is refused with where it went, in the library's log too.
        Outcome listed = atSource(source, from, user, {"list"});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_NE(listed.err.find("moved to " + to), std::string::npos) << listed.err;
        std::string logged;
        for (const std::string& log : {scratchDir() + "/logs"})
            for (const auto& entry : fs::recursive_directory_iterator(log))
                if (entry.is_regular_file()) logged += readFile(entry.path().string());
        EXPECT_NE(logged.find("OpenDB refused: this data bank moved to " + to), std::string::npos) << logged;
        // A rerun skips it; the tool clears the mark, and then it opens again.
        Outcome rerun = atSource(source, from, user, {"--json", "migrate", "--to-data", to});
        ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
        EXPECT_EQ(rerun.json()[0]["outcome"], "already moved");
        // The way back: only over the moved bank on purpose, which is then the one in use.
        std::vector<std::string> back{"migrate", source.server ? "--to" : "--to-data", source.server ? server_ : from};
        Outcome unasked = onFiles(to, user, back);
        EXPECT_EQ(unasked.exitCode, 1);
        EXPECT_NE(unasked.err.find("give --replace"), std::string::npos) << unasked.err;
        back.push_back("--replace");
        Outcome returned = onFiles(to, user, back);
        ASSERT_EQ(returned.exitCode, 0) << returned.err;
        EXPECT_EQ(exported(atSource(source, from, user, {"export"})), before);
        EXPECT_NE(onFiles(to, user, {"list"}).err.find("moved to"), std::string::npos);
        // The mark is the tool's to clear as well.
        ASSERT_EQ(onFiles(to, user, {"migrate", "--clear-mark"}).exitCode, 0);
        EXPECT_EQ(exported(onFiles(to, user, {"export"})), before);
        // --keep-source leaves it open on purpose.
        ASSERT_EQ(atSource(source, from, user, {"migrate", "--to-data", folder("kept"), "--keep-source"}).exitCode, 0);
        EXPECT_EQ(atSource(source, from, user, {"list"}).exitCode, 0);
    }
    if (!server_.empty()) {
        EXPECT_TRUE(ztest::psql("DROP OWNED BY " + role + ";DROP ROLE " + role).ok);
    }
}

TEST_F(ZandrelMigrate, ARerunComparesTheIdsEverHandedOutAndHowEachValueIsHeld) {
    const std::string from = folder("from"), to = folder("to");
    const std::string target = server_.empty() ? std::string() : server_;
    auto migrateTo = [&](uint32_t user, std::vector<std::string> more) {
        std::vector<std::string> arguments{"--json", "migrate"};
        if (target.empty())
            arguments.insert(arguments.end(), {"--to-data", to});
        else
            arguments.insert(arguments.end(), {"--to", target});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return onFiles(from, user, arguments);
    };
    auto atTarget = [&](uint32_t user, const std::vector<std::string>& arguments, const std::string& input = "") {
        return target.empty() ? onFiles(to, user, arguments, input) : onServer(user, arguments, input);
    };
    // A notice added and deleted on the source after the copy: the rows are equal, but the next
    // id of the target would be one the source already gave.
    const uint32_t user = 46301;
    fill(from, user, 3);
    ASSERT_EQ(migrateTo(user, {"--keep-source"}).exitCode, 0);
    Outcome added = onFiles(from, user, {"--json", "add", "-"}, R"({"text8": "added and deleted"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(onFiles(from, user, {"delete", std::to_string(added.json()["noticeId"].get<int>())}).exitCode, 0);
    Outcome rerun = migrateTo(user, {"--keep-source"});
    EXPECT_EQ(rerun.exitCode, 1) << rerun.out;
    EXPECT_NE(rerun.err.find("not the same as the source's"), std::string::npos) << rerun.err;
    ASSERT_EQ(migrateTo(user, {"--keep-source", "--replace"}).exitCode, 0);
    Outcome next = atTarget(user, {"--json", "add", "-"}, R"({"text8": "next"})");
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.json()["noticeId"], added.json()["noticeId"].get<int>() + 1);

    // A value held as another kind than its column's, as another program may write into a file:
    // read as its column's kind it would copy changed and still pass as equal.
    struct Kind {
        const char* name;
        const char* sql;
    } kinds[] = {{"a real number in a number column", "UPDATE notices SET reserved26=1.75 WHERE notice_id=1"},
                 {"bytes in a text column", "UPDATE notices SET reserved13=CAST('plan' AS BLOB) WHERE notice_id=1"}};
    uint32_t other = 46310;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ++other;
        fill(from, other, 3);
        std::string db = from + "/user-" + std::to_string(other) + ".db";
        ASSERT_EQ(std::system(("sqlite3 " + shellWord(db) + " " + shellWord(k.sql)).c_str()), 0);
        Outcome refused = migrateTo(other, {});
        EXPECT_EQ(refused.exitCode, 1) << refused.out;
        EXPECT_NE(refused.err.find("the copy did not read back equal to the source"), std::string::npos) << refused.err;
        // Nothing made at the target, and the source still in use.
        if (target.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(to + "/user-" + std::to_string(other) + ".db")));
        } else {
            EXPECT_FALSE(schemaOnServer(other));
        }
        EXPECT_EQ(onFiles(from, other, {"list"}).exitCode, 0);
    }
}

TEST_F(ZandrelMigrate, AKilledCopyLeavesNothingAtTheTargetAndTheRerunNeedsNoReplace) {
    uint32_t last = 47401;
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        const auto [from, to, user] = filled(source, ++last, 3);
        {
            Background migrate(scratchDir() + "/killed-" + std::to_string(user),
                               sourceLine(source, from, user, {"migrate", "--to-data", to}), "renameat2");
            ASSERT_TRUE(migrate.paused());
            migrate.kill();
        }
        // No bank there, not even an empty one a host could be sent to and write into.
        EXPECT_FALSE(fs::exists(fs::symlink_status(to + "/user-" + std::to_string(user) + ".db")));
        Outcome listed = onFiles(to, user, {"list"});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_NE(listed.err.find("no such user database"), std::string::npos) << listed.err;
        // The source was never marked; the rerun copies without --replace.
        EXPECT_EQ(atSource(source, from, user, {"list"}).exitCode, 0);
        Outcome rerun = atSource(source, from, user, {"--json", "migrate", "--to-data", to});
        ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
        EXPECT_EQ(rerun.json()[0]["outcome"], "copied");
    }
    if (server_.empty()) return;
    // Files to a server, killed part way through the rows: while it copies, and after, the
    // server shows no schema of the user, laid out or empty.
    const uint32_t killed = 47498;
    fill(folder("up"), killed, 3);
    {
        Background migrate(scratchDir() + "/killed-up", filesLine(folder("up"), killed, {"migrate", "--to", server_}),
                           "PQsendQueryPrepared:20");
        ASSERT_TRUE(migrate.paused());
        EXPECT_FALSE(schemaOnServer(killed)) << "seen before the copy commits";
        migrate.kill();
    }
    EXPECT_FALSE(schemaOnServer(killed));
    Outcome again = onFiles(folder("up"), killed, {"--json", "migrate", "--to", server_});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.json()[0]["outcome"], "copied");

    // Files to a server: a copy that fails leaves no schema, laid out or empty.
    const uint32_t failing = 47499;
    const std::string from = folder("to-server");
    fill(from, failing, 3);
    ASSERT_EQ(std::system(("sqlite3 " + shellWord(from + "/user-" + std::to_string(failing) + ".db") +
                           " 'UPDATE notices SET reserved26=1.75 WHERE notice_id=1'")
                              .c_str()),
              0);
    Outcome refused = onFiles(from, failing, {"migrate", "--to", server_});
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.err.find("was not made"), std::string::npos) << refused.err;
    EXPECT_FALSE(schemaOnServer(failing));
}

// An import onto a server is one bulk transaction, its rows held and sent in batches: killed while
// it sends them, it leaves none of them, neither seen meanwhile by another connection nor after;
// run again, it adds every notice.
TEST_F(ZandrelMigrate, AnImportOntoAServerKilledWhileItSendsItsRowsStoresNone) {
    if (server_.empty()) GTEST_SKIP() << "needs a server: the suite's run on PostgreSQL";
    const uint32_t user = 47601;
    const Source server{"a server", true};
    const std::string from = folder("import-source"), file = scratchDir() + "/import.jsonl";
    fill(from, user, 30);
    ASSERT_EQ(onFiles(from, user, {"export", file}).exitCode, 0);
    {
        Background import(scratchDir() + "/killed-import", serverLine(user, {"import", file}),
                          "PQsendQueryPrepared:60");
        ASSERT_TRUE(import.paused());
        EXPECT_EQ(sourceCount(server, "", user, "true"), "0") << "seen before the import commits";
        import.kill();
    }
    EXPECT_EQ(sourceCount(server, "", user, "true"), "0");
    Outcome again = onServer(user, {"import", file});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(sourceCount(server, "", user, "true"), "28");  // fill's 30, two of them deleted
}

TEST_F(ZandrelMigrate, DataOnTheCommandLineWinsOverTheServerVariable) {
    // The suite's server, or one that cannot be reached: either way --data means files.
    const std::string variable =
        server_.empty() ? "host=/nonexistent-zandrel-server dbname=none connect_timeout=1" : server_;
    const uint32_t user = 48301;
    const std::string p1 = folder("p1"), p2 = folder("p2");
    auto withVariable = [&](const std::string& data, const std::vector<std::string>& arguments) {
        std::string command = "TESSIK_DATABASE_URL=" + shellWord(variable) + " " + shellWord(ZANDREL_TOOL_PATH) +
                              " --data " + shellWord(data) + " --user " + std::to_string(user) + " --name tester";
        for (const std::string& a : arguments) command += " " + shellWord(a);
        return runCommand(command);
    };
    Outcome added = withVariable(p1, {"new", "2027-01-05", "10:00", "On files"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_TRUE(fs::exists(p1 + "/user-" + std::to_string(user) + ".db"));
    if (!server_.empty()) {
        EXPECT_FALSE(schemaOnServer(user)) << "the server is left alone";
    }
    // migrate reads its source from the same place.
    Outcome moved = withVariable(p1, {"--json", "migrate", "--to-data", p2, "--keep-source"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(moved.json()[0]["from"], p1 + "/user-" + std::to_string(user) + ".db");
    EXPECT_NE(exported(onFiles(p2, user, {"export"})).find("On files"), std::string::npos);
}

}  // namespace
}  // namespace ztool
