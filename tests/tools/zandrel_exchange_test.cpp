// Whole documents in, whole notices out: update and import store every field and match tasks by
// their id, export reads one snapshot into a private file that replaces the old one only when
// complete, and a damaged data bank or a file that is no file is a failure, never "done".
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "zandrel_run.h"

namespace ztool {
namespace {

namespace fs = std::filesystem;

const char* const kNotice = R"({"text8": "review", "state": 1, "category": 1, "sendMark": "", "value4": 4,
  "value5": 5, "roleContacts": [[{"userName": "alice", "text7": "a7"}], [], [], [], []],
  "summary": {"content": "minutes", "state": 1},
  "tasks": [{"text1": "A", "state": 1, "role7Contacts": [{"userName": "bob", "text7": "b7"}]},
            {"text1": "B", "state": 1}, {"text1": "C", "state": 1, "value4": 3}]})";

class ZandrelExchange : public ToolTest {
protected:
    Json show(uint32_t id) const { return run({"--json", "show", std::to_string(id)}).json(); }

    uint32_t add(const std::string& document) const {
        Outcome added = run({"--json", "add", "-"}, document);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }

    // The program with the exchange shim preloaded and the settings given.
    std::string shimmed(const std::string& settings, const std::vector<std::string>& arguments) const {
        std::string line = "env LD_PRELOAD=" + shellWord(ZANDREL_EXCHANGE_SHIM) +
                           " ASAN_OPTIONS=verify_asan_link_order=0 " + settings + " " + shellWord(ZANDREL_TOOL_PATH) +
                           dataOption() + " --user " + std::to_string(userId);
        for (const std::string& argument : arguments) line += " " + shellWord(argument);
        return line;
    }

    std::string scratch(const std::string& name) const { return file(name, ""); }
};

std::vector<std::string> titles(const Json& notice) {
    std::vector<std::string> names;
    for (const Json& task : notice["tasks"]) names.push_back(task["text1"]);
    return names;
}

TEST_F(ZandrelExchange, UpdateAndTaskUpdateStoreTheWholeDocumentOrNameWhatDiffers) {
    uint32_t id = add(kNotice);
    Json notice = show(id);
    notice["state"] = 2;
    notice["category"] = 3;
    notice["sendMark"] = "sent 已发送";
    notice["value4"] = 44;
    notice["value5"] = 55;
    notice["tasks"][0]["text1"] = "A renamed";
    notice["tasks"][0]["state"] = 3;
    notice["tasks"][0]["value4"] = 9;
    notice["tasks"][0]["role7Contacts"][0]["text7"] = "new b7";
    Outcome updated = run({"update", std::to_string(id), file("notice.json", notice.dump())});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(show(id), notice);

    Json task = notice["tasks"][1];
    std::string taskId = std::to_string(task["taskId"].get<uint32_t>());
    task["text1"] = "B renamed";
    task["state"] = 7;
    task["value4"] = 70;
    Outcome taskUpdated = run({"task", "update", std::to_string(id), taskId, file("task.json", task.dump())});
    ASSERT_EQ(taskUpdated.exitCode, 0) << taskUpdated.err;
    EXPECT_EQ(show(id)["tasks"][1], task);

    // A write that reports success but did not take: the read-back names the field, and the
    // command writes nothing.
    Json before = show(id);
    Json changed = before;
    changed["state"] = 5;
    changed["text8"] = "also changed";
    Json changedTask = before["tasks"][1];
    changedTask["state"] = 8;
    struct Case {
        const char* drop;
        std::vector<std::string> command;
        std::string message;
    } cases[] = {
        {"notices:3",
         {"update", std::to_string(id), file("changed.json", changed.dump())},
         "notice " + std::to_string(id) +
             " was not stored as the document gives it: /state is 2 in the database, 5 in the document"},
        {"tasks:3",
         {"task", "update", std::to_string(id), taskId, file("changed-task.json", changedTask.dump())},
         "task " + taskId + " of notice " + std::to_string(id) +
             " was not stored as the document gives it: /state is 7 in the database, 8 in the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        Outcome lied = runCommand(shimmed("ZANDREL_SHIM_DROP_COLUMN=" + std::string(c.drop), c.command));
        EXPECT_EQ(lied.exitCode, 1) << lied.err;
        EXPECT_NE(lied.err.find(c.message), std::string::npos) << lied.err;
        EXPECT_NE(lied.err.find("nothing was written"), std::string::npos) << lied.err;
        EXPECT_EQ(show(id), before);
    }
}

TEST_F(ZandrelExchange, ImportMatchesTasksByIdAndKeepsTheOnesItDoesNotName) {
    uint32_t id = add(kNotice);
    Json exported = show(id);
    exported.erase("noticeId");
    std::string older = file("older.jsonl", exported.dump() + "\n");
    Json ids = exported["tasks"];

    // A and C, without B: C keeps its id and B stays.
    Json withoutB = exported;
    withoutB["tasks"].erase(1);
    withoutB["tasks"][1]["value4"] = 33;
    Outcome imported = run({"import", file("without-b.jsonl", withoutB.dump() + "\n")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_NE(imported.err.find(
                  ": 0 added, 1 updated, 0 unchanged; their tasks: 0 added, 1 updated, 1 unchanged, 1 kept, 0 removed"),
              std::string::npos)
        << imported.err;
    Json after = show(id);
    EXPECT_EQ(titles(after), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(after["tasks"][2]["taskId"], ids[2]["taskId"]);
    EXPECT_EQ(after["tasks"][2]["value4"], 33);
    EXPECT_EQ(after["tasks"][1]["taskId"], ids[1]["taskId"]);

    // A task added since, and an older export imported again: the new task stays.
    ASSERT_EQ(run({"task", "add", std::to_string(id), "-"}, R"({"text1": "D"})").exitCode, 0);
    Outcome again = run({"--json", "import", older});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    Json counts = again.json();
    EXPECT_EQ(counts["tasksKept"], 1);
    EXPECT_EQ(counts["tasksRemoved"], 0);
    EXPECT_EQ(titles(show(id)), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(show(id)["tasks"][2]["value4"], 3);

    // --prune removes what the document does not name; a task without an id is added.
    Json pruned = exported;
    pruned["tasks"] = Json::array({exported["tasks"][2], {{"text1", "E"}}});
    Outcome prunedRun = run({"--json", "import", "--prune", file("pruned.jsonl", pruned.dump() + "\n")});
    ASSERT_EQ(prunedRun.exitCode, 0) << prunedRun.err;
    EXPECT_EQ(prunedRun.json()["tasksRemoved"], 3);
    EXPECT_EQ(prunedRun.json()["tasksAdded"], 1);
    Json last = show(id);
    EXPECT_EQ(titles(last), (std::vector<std::string>{"C", "E"}));
    EXPECT_EQ(last["tasks"][0]["taskId"], ids[2]["taskId"]);

    // One task named twice is refused before anything is written.
    Json twice = exported;
    twice["tasks"].push_back(exported["tasks"][0]);
    Outcome refused = run({"import", file("twice.jsonl", twice.dump() + "\n")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("/tasks/3 names task " + std::to_string(ids[0]["taskId"].get<uint32_t>())),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(show(id), last);
}

TEST_F(ZandrelExchange, AnImportOfWhatIsNoFileSaysWhichAndWritesNothing) {
    add(R"({"text8": "already there"})");
    std::vector<Json> before = everything(userId);
    std::string folder = scratch("placeholder");
    fs::remove(folder);
    fs::create_directory(folder);
    std::string unreadable = file("unreadable.jsonl", "{}\n");
    fs::permissions(unreadable, fs::perms::none);
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"a directory", folder, folder + " is a directory; import reads a file of JSON lines"},
        {"a missing file", folder + "/absent.jsonl", "there is no file " + folder + "/absent.jsonl to import"},
        {"an unreadable file", unreadable, "cannot read " + unreadable + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path == unreadable && geteuid() == 0) continue;  // root reads every file
        Outcome refused = run({"import", c.path});
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(everything(userId), before);
    }
    // A pipe is read once, and kept for the second pass.
    std::string pipe = folder + "/pipe.jsonl";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string lines = file("two.jsonl", "{\"text8\": \"piped 1\"}\n\n{\"text8\": \"piped 2\"}\n");
    Outcome piped =
        runCommand("cat " + shellWord(lines) + " >" + shellWord(pipe) + " & " + shellWord(ZANDREL_TOOL_PATH) +
                   dataOption() + " --user " + std::to_string(userId) + " import " + shellWord(pipe));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(everything(userId).size(), before.size() + 2);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Export reads the notices in batches, each table once for a batch: every notice still comes
// whole with its own rows, also those at a batch's edges, in order.
TEST_F(ZandrelExchange, ExportInBatchesGivesEachNoticeItsOwnRows) {
    constexpr int kNotices = 230;
    std::string lines;
    for (int k = 0; k < kNotices; ++k) {
        Json notice = {{"text8", "n" + std::to_string(k)}, {"tasks", Json::array()}};
        for (int t = 0; t < k % 3; ++t)
            notice["tasks"].push_back({{"text1", "t" + std::to_string(k) + "." + std::to_string(t)},
                                       {"role7Contacts", {{{"userName", "c" + std::to_string(k)}}}}});
        if (k % 2) {
            notice["roleContacts"] = Json::array({Json::array({{{"userName", "r" + std::to_string(k)}}})});
            for (int role = 1; role < 5; ++role) notice["roleContacts"].push_back(Json::array());
        }
        if (k % 5 == 0) notice["summary"] = {{"content", "s" + std::to_string(k)}};
        lines += notice.dump() + "\n";
    }
    Outcome imported = run({"import", file("many.jsonl", lines)});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    Outcome exported = run({"export"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::vector<Json> notices = exported.lines();
    ASSERT_EQ(notices.size(), static_cast<std::size_t>(kNotices));
    for (int k = 0; k < kNotices; ++k) {
        SCOPED_TRACE(k);
        const Json& notice = notices[k];
        EXPECT_EQ(notice["text8"], "n" + std::to_string(k));
        ASSERT_EQ(notice["tasks"].size(), static_cast<std::size_t>(k % 3));
        for (const Json& task : notice["tasks"])
            EXPECT_EQ(task["role7Contacts"][0]["userName"], "c" + std::to_string(k));
        EXPECT_EQ(notice["roleContacts"][0].size(), k % 2 ? 1u : 0u);
        EXPECT_EQ(notice.contains("summary"), k % 5 == 0);
    }
    for (int k : {0, 99, 100, 101, 199, 200, kNotices - 1}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(notices[k], show(notices[k]["noticeId"].get<uint32_t>()));
    }
}

// Every row's "otherColumns", by the row's JSON pointer.
std::map<std::string, Json> rowColumnsOf(const Json& notice, const std::string& at = "") {
    std::map<std::string, Json> found;
    if (notice.is_object()) {
        if (notice.contains("otherColumns") && !at.empty()) found[at] = notice["otherColumns"];
        for (const auto& item : notice.items())
            if (item.key() != "otherColumns") found.merge(rowColumnsOf(item.value(), at + "/" + item.key()));
    } else if (notice.is_array()) {
        for (std::size_t k = 0; k < notice.size(); ++k)
            found.merge(rowColumnsOf(notice[k], at + "/" + std::to_string(k)));
    }
    return found;
}

// A host's value in a column of a contact or file row that no field names (column 4 of both)
// goes out with export and in with import into another user, and an update of the notice with
// its own document keeps it, each value in its own row.
TEST_F(ZandrelExchange, AHostsValueInAContactsOrFilesOwnColumnTravels) {
    uint32_t id =
        add(R"({"text8": "host data", "roleContacts": [[{"userName": "a"}, {"userName": "b"}], [], [], [], []],
      "accessories": [{"text5": "n.txt"}], "summary": {"content": "m", "contacts": [{"userName": "s"}],
      "accessories": [{"text5": "s.txt"}]},
      "tasks": [{"text1": "one", "role7Contacts": [{"userName": "c"}], "accessories": [{"text5": "t.txt"}]},
                {"text1": "two", "role8Contacts": [{"userName": "d"}]}]})");
    ASSERT_NE(id, 0u);
    // Row ids as the add gave them: each row its own value.
    for (uint32_t row = 1; row <= 5; ++row) {
        Outcome set = run({"field", "set", "contacts", "4", "--where", "0=" + std::to_string(row), "--number",
                           std::to_string(100 + row)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    for (uint32_t row = 1; row <= 3; ++row) {
        Outcome set = run({"field", "set", "accessories", "4", "--where", "0=" + std::to_string(row), "--number",
                           std::to_string(200 + row)});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    const Json before = show(id);
    const std::map<std::string, Json> given = rowColumnsOf(before);
    ASSERT_EQ(given.size(), 8u) << before.dump();

    const std::string exportFile = scratch("host.jsonl");
    Outcome exported = run({"export", exportFile});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    Outcome imported = runAs(userId + 1, userName, {"import", exportFile});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    std::vector<Json> copied = everything(userId + 1);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(rowColumnsOf(copied[0]), given);

    Outcome updated = run({"update", std::to_string(id), file("same.json", before.dump())});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(rowColumnsOf(show(id)), given);
    // A document that gives a row none makes it hold none.
    Json cleared = before;
    cleared["roleContacts"][0][1].erase("otherColumns");
    Outcome clearing = run({"update", std::to_string(id), file("cleared.json", cleared.dump())});
    ASSERT_EQ(clearing.exitCode, 0) << clearing.err;
    std::map<std::string, Json> left = given;
    left.erase("/roleContacts/0/1");
    EXPECT_EQ(rowColumnsOf(show(id)), left);

    // A task document names none of them: the task's rows keep theirs.
    Json task = show(id)["tasks"][0];
    for (Json& row : task["role7Contacts"]) row.erase("otherColumns");
    for (Json& row : task["accessories"]) row.erase("otherColumns");
    task["text1"] = "one, renamed";
    Outcome taskUpdated = run({"task", "update", std::to_string(id), std::to_string(task["taskId"].get<uint32_t>()),
                               file("task.json", task.dump())});
    ASSERT_EQ(taskUpdated.exitCode, 0) << taskUpdated.err;
    EXPECT_EQ(rowColumnsOf(show(id)), left);
}

TEST_F(ZandrelExchange, ExportIsOneSnapshotWrittenPrivatelyAndReplacedWhole) {
    for (const char* name : {"out.jsonl", "out.ics"}) {
        SCOPED_TRACE(name);
        uint32_t id = add(kNotice);
        add(R"({"text8": "second"})");
        std::size_t stored = everything(userId).size();
        std::string target = scratch(name);
        writeFile(target, "the previous export\n");
        fs::permissions(
            target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

        // Paused after the notices are listed and before their contacts are read, while another
        // program deletes the first notice: the export still writes it whole, as it was. The
        // pause shim stops the export there, says so on one FIFO and waits on the other.
        std::string pauses = scratch("pauses");
        fs::remove_all(pauses);
        fs::create_directory(pauses);
        ASSERT_EQ(mkfifo((pauses + "/reached").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((pauses + "/go").c_str(), 0600), 0);
        int reached = open((pauses + "/reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reached, 0);
        std::string line = "umask 022; exec env LD_PRELOAD=" + shellWord(ZANDREL_PAUSE_SHIM) +
                           " ASAN_OPTIONS=verify_asan_link_order=0 ZANDREL_PAUSE_AT=get.contact_id ZANDREL_PAUSE_DIR=" +
                           shellWord(pauses) + " " + shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user " +
                           std::to_string(userId) + " export " + shellWord(target) + " 2>" + shellWord(pauses + "/err");
        pid_t exporter = fork();
        ASSERT_GE(exporter, 0);
        if (exporter == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Bounded: the export reaches the pause within seconds or the test fails.
        pollfd wait{reached, POLLIN, 0};
        char byte = 0;
        EXPECT_TRUE(poll(&wait, 1, 30000) == 1 && read(reached, &byte, 1) == 1) << readFile(pauses + "/err");
        close(reached);
        Outcome deleted = run({"delete", std::to_string(id)});
        EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
        close(open((pauses + "/go").c_str(), O_WRONLY | O_CLOEXEC));  // lets it go
        int status = 0;
        waitpid(exporter, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(pauses + "/err");
        EXPECT_EQ(everything(userId).size(), stored - 1);

        std::string exported = readFile(target);
        if (fs::path(target).extension() == ".ics") {
            EXPECT_EQ(occurrences(exported, "BEGIN:VEVENT"), stored) << exported;
            EXPECT_EQ(occurrences(exported, "BEGIN:VTODO"), 3u) << exported;
            EXPECT_EQ(occurrences(exported, "ATTENDEE"), 1u) << exported;
        } else {
            std::vector<Json> documents;
            std::istringstream text(exported);
            for (std::string document; std::getline(text, document);) documents.push_back(Json::parse(document));
            ASSERT_EQ(documents.size(), stored);
            const Json& notice = documents[documents.size() - 2];
            EXPECT_EQ(notice["noticeId"], id);
            EXPECT_EQ(notice["roleContacts"][0].size(), 1u);
            EXPECT_EQ(titles(notice), (std::vector<std::string>{"A", "B", "C"}));
            EXPECT_EQ(notice["summary"]["content"], "minutes");
        }

        // The new file is the user's alone, whatever the umask, and no temporary file is left.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path()))
            files += entry.path().filename().string().find(name) != std::string::npos;
        EXPECT_EQ(files, 1u);
    }
}

// A page of the notices table zeroed: export and list fail naming what could not be read, and
// the earlier export file stays as it was.
TEST_F(ZandrelExchange, ADamagedPageFailsExportAndListInsteadOfShorteningThem) {
    if (ztest::onServer()) GTEST_SKIP() << "a damaged file: the file engine only";
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += R"({"text8": "pagemark )" + std::to_string(i) + " " + std::string(200, 'x') + "\"}\n";
    ASSERT_EQ(run({"import", file("many.jsonl", lines)}).exitCode, 0);
    std::string database = dataDir() + "/user-" + std::to_string(userId) + ".db";
    ASSERT_FALSE(fs::exists(database + "-wal") && fs::file_size(database + "-wal") > 0);
    std::string bytes = readFile(database);
    // A leaf page of a table b-tree (type 13) in the middle of those holding the notices' rows,
    // whose texts the file keeps as UTF-8 or UTF-16.
    const std::size_t kPage = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const std::string marks[] = {"pagemark", std::string("p\0a\0g\0e\0m\0a\0r\0k\0", 16)};
    std::vector<std::size_t> leaves;
    for (std::size_t at = kPage; at + kPage <= bytes.size(); at += kPage) {
        std::string page = bytes.substr(at, kPage);
        if (page[0] == 13 && (page.find(marks[0]) != std::string::npos || page.find(marks[1]) != std::string::npos))
            leaves.push_back(at);
    }
    ASSERT_GE(leaves.size(), 3u);
    std::fill(bytes.begin() + leaves[leaves.size() / 2], bytes.begin() + leaves[leaves.size() / 2] + kPage, '\0');
    writeFile(database, bytes);

    std::string target = file("earlier.jsonl", "the previous export\n");
    Outcome exported = run({"export", target});
    EXPECT_EQ(exported.exitCode, 1) << exported.err;
    EXPECT_NE(exported.err.find("could not be read"), std::string::npos) << exported.err;
    EXPECT_NE(exported.err.find("the database file is damaged"), std::string::npos) << exported.err;
    EXPECT_NE(exported.err.find(target + " was left as it was"), std::string::npos) << exported.err;
    EXPECT_EQ(readFile(target), "the previous export\n");
    Outcome toStandardOutput = run({"export"});
    EXPECT_EQ(toStandardOutput.exitCode, 1) << toStandardOutput.err;

    Outcome listed = run({"list"});
    EXPECT_EQ(listed.exitCode, 1) << listed.out;
    EXPECT_NE(listed.err.find("could not be listed"), std::string::npos) << listed.err;
    // Also when the library's log cannot be written, so that nothing says the list was cut.
    Outcome unlogged =
        runCommand("env LD_PRELOAD=" + shellWord(ZANDREL_WRITE_FAULT_SHIM) +
                   " ASAN_OPTIONS=verify_asan_link_order=0 ZANDREL_SHIM_LOSE_LOG=1 " + shellWord(ZANDREL_TOOL_PATH) +
                   dataOption() + " --user " + std::to_string(userId) + " list");
    EXPECT_EQ(unlogged.exitCode, 1) << unlogged.out;
    EXPECT_NE(unlogged.err.find("the database file is damaged"), std::string::npos) << unlogged.err;
}

}  // namespace
}  // namespace ztool
