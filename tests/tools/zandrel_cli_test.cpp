// The zandrel program end to end: each test runs the built program on a data folder of its own.
#include <tessik/tessik.h>

#include <filesystem>

#include "support/rows.h"
#include "zandrel_run.h"

namespace ztool {
namespace {

// Every field the library stores for a notice, its summary and its tasks, in Chinese and ASCII.
const char* const kMeeting = R"({
  "category": 1, "state": 2, "value4": 40, "value5": 50, "sendMark": "sent 已发送",
  "text8": "项目周会 Weekly review", "text9": "议题: budget", "text16": "Room 301 会议室",
  "startTime": "2026-03-14 09:30:00", "endTime": "2999-03-14 11:00:00",
  "word22": 22, "word30": 30, "pairedText1": {"firstText": "首页 first", "word": 17},
  "roleContacts": [[{"userName": "tester", "value1": 1}], [{"userName": "李明", "value1": 2}], [],
                   [{"userName": "bob", "value1": 4}, {"userName": "carol", "value1": 5}], []],
  "accessories": [{"text5": "议程.docx", "text7": "agenda", "value6": 2048}],
  "summary": {"content": "决定: go ahead", "state": 1, "value11": 11,
              "contacts": [{"userName": "tester", "value1": 1}],
              "accessories": [{"text5": "minutes.pdf", "text7": "", "value6": 99}]},
  "tasks": [{"text1": "准备 slides", "state": 2, "value4": 4, "byte10": 9,
             "texts": ["t0", "任务 t1", "", "t3", "t4"],
             "role7Contacts": [{"userName": "tester", "value1": 1}], "role8Contacts": [{"userName": "bob"}],
             "accessories": [{"text5": "plan.xlsx", "value6": 7}]},
            {"text1": "Book the room", "state": 1, "texts": ["", "", "", "", ""]}]
})";

// Removes the ids the database gives, so that documents of two databases compare.
Json withoutIds(Json document) {
    // The document is taken by value, so the caller's copy keeps its ids. The recursion reaches
    // tasks, accessories and the summary at whatever depth they sit. A notice's uid is not among
    // the removed keys and still takes part in comparisons.
    if (document.is_object()) {
        for (const char* id : {"noticeId", "taskId", "accessoryId"}) document.erase(id);
        for (auto& item : document.items()) item.value() = withoutIds(item.value());
    } else if (document.is_array()) {
        for (auto& element : document) element = withoutIds(element);
    }
    return document;
}

// Every field the document names holds the same value in actual.
void expectContains(const Json& actual, const Json& expected, const std::string& path = "") {
    // For objects the comparison is one-sided: keys that only actual has are ignored, such as a
    // uid the program added. Arrays must agree in length and order. A failed ASSERT leaves just
    // the current call, so the callers go on to compare the sibling fields, and path tells where
    // each mismatch sits.
    if (expected.is_object()) {
        for (auto& item : expected.items()) {
            // This has to come before the lookup below: actual is const, so indexing it with a
            // missing key would not insert one and is not allowed.
            ASSERT_TRUE(actual.contains(item.key())) << path << "/" << item.key();
            expectContains(actual[item.key()], item.value(), path + "/" + item.key());
        }
    } else if (expected.is_array()) {
        // Without this check a shorter actual would be indexed past its end.
        ASSERT_EQ(actual.size(), expected.size()) << path;
        for (std::size_t i = 0; i < expected.size(); ++i)
            expectContains(actual[i], expected[i], path + "/" + std::to_string(i));
    } else {
        EXPECT_EQ(actual, expected) << path;
    }
}

using ZandrelTool = ToolTest;

TEST_F(ZandrelTool, AddThenShowGivesBackTheDocument) {
    uint32_t id = add(kMeeting);
    ASSERT_NE(id, 0u);
    Outcome shown = run({"--json", "show", std::to_string(id)});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    Json notice = shown.json();
    EXPECT_EQ(notice["noticeId"], id);
    // Containment is used here instead of equality because the stored notice also holds fields
    // that kMeeting does not name.
    expectContains(withoutIds(notice), Json::parse(kMeeting));
    ASSERT_EQ(notice["tasks"].size(), 2u);
    uint32_t taskId = notice["tasks"][0]["taskId"];

    Outcome task = run({"--json", "task", "show", std::to_string(id), std::to_string(taskId)});
    ASSERT_EQ(task.exitCode, 0) << task.err;
    // Here the ids stay in, so both commands must report the same row in the same form.
    EXPECT_EQ(task.json(), notice["tasks"][0]);
}

// The edited document comes from show, so its remaining task still has its taskId and is updated
// in place. The pushed task has none and is added. With the stored task that the document leaves
// out, that makes three: two stored plus one new.
TEST_F(ZandrelTool, UpdateRewritesTheNoticeAndItsTasks) {
    uint32_t id = add(kMeeting);
    Json notice = run({"--json", "show", std::to_string(id)}).json();
    notice["text8"] = "改期 moved";
    notice["tasks"][0]["texts"][0] = "new t0";
    // Drops "Book the room" from the document only. The size check further down shows that the
    // stored task outlives this.
    notice["tasks"].erase(1);
    notice["tasks"].push_back({{"text1", "a third task"}, {"state", 1}});
    Outcome updated = run({"update", std::to_string(id), file("notice.json", notice.dump())});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;

    Json after = run({"--json", "show", std::to_string(id)}).json();
    EXPECT_EQ(after["text8"], "改期 moved");
    ASSERT_EQ(after["tasks"].size(), 3u);  // an update never removes a task
    EXPECT_EQ(after["tasks"][0]["texts"][0], "new t0");
    EXPECT_EQ(after["tasks"][2]["text1"], "a third task");

    // The "-" makes the command read the document from standard input. kMeeting's summary had one
    // contact and this document names none, so an empty list is expected afterwards instead of the
    // old contact.
    Outcome minutes = run({"summary", std::to_string(id), "-"}, R"({"content": "新纪要 new minutes", "state": 3})");
    ASSERT_EQ(minutes.exitCode, 0) << minutes.err;
    Json summary = run({"--json", "show", std::to_string(id)}).json()["summary"];
    EXPECT_EQ(summary["content"], "新纪要 new minutes");
    EXPECT_EQ(summary["state"], 3);
    EXPECT_EQ(summary["contacts"], Json::array());  // the summary's contacts are replaced too
}

TEST_F(ZandrelTool, ListFiltersByCategoryDateAndText) {
    // The notices are added in the order planned, open, closed, but their start times run planned,
    // closed, open. The unfiltered case can therefore tell sorting by start time from sorting by
    // id.
    uint32_t planned = add(R"({"category": 0, "text8": "Kickoff", "startTime": "2026-03-01 09:00:00"})");
    uint32_t open = add(R"({"category": 1, "text16": "会议室 Room", "startTime": "2026-04-02 09:00:00"})");
    uint32_t closed = add(R"({"category": 3, "text9": "kickoff follow-up", "startTime": "2026-03-20 09:00:00"})");
    // The category filter groups stored values: 1 also finds the notice of category 0, and 4 finds
    // the one of category 3. The search looks into several texts: "KICKOFF" hits text8 of one
    // notice and text9 of another, and the Chinese word hits text16.
    struct Case {
        const char* name;
        std::vector<std::string> filter;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"everything, by start time", {}, {planned, closed, open}},
        {"category 1 is categories 0 and 1", {"--category", "1"}, {planned, open}},
        {"category 4 is category 3", {"--category", "4"}, {closed}},
        {"date prefix", {"--date", "2026-03"}, {planned, closed}},
        {"search ignores ASCII case", {"--search", "KICKOFF"}, {planned, closed}},
        {"search in Chinese", {"--search", "会议室"}, {open}},
        {"nothing matches", {"--search", "absent"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json list = listing(c.filter);
        EXPECT_EQ(listedIds(list), c.ids);
        EXPECT_EQ(list["count"], c.ids.size());
    }
    // Without --json the same listing is a readable table that closes with a count. March 2026
    // holds two of the three notices.
    Outcome readable = run({"list", "--date", "2026-03"});
    EXPECT_NE(readable.out.find("Kickoff"), std::string::npos) << readable.out;
    EXPECT_NE(readable.out.find("\n2 notices\n"), std::string::npos) << readable.out;
}

TEST_F(ZandrelTool, CheckGivesTheSevenAnswersAndWhatEachKept) {
    // A draft (state 1) whose meeting is ahead, with minutes of state 1 and tasks of states 1 and 2.
    uint32_t id = add(R"({"state": 1, "endTime": "2999-12-31 23:59:00",
        "roleContacts": [[{"userName": "tester"}], [], [], [], []],
        "summary": {"content": "minutes", "state": 1},
        "tasks": [{"text1": "draft task", "state": 1},
                  {"text1": "open task", "state": 2, "role7Contacts": [{"userName": "tester"}]}]})");
    // The database hands out the task ids, so they are read back before the expected answers can
    // name them. The order is that of the document: draft first, open task second.
    Json tasks = run({"--json", "show", std::to_string(id)}).json()["tasks"];
    uint32_t draftTask = tasks[0]["taskId"], openTask = tasks[1]["taskId"];

    Outcome checked = run({"--json", "check", std::to_string(id)});
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    Json answers = checked.json()["answers"];
    // The answers are compared by position, so this table has to stay in the order in which check
    // prints them. A null in kept means that what the answer kept is not looked at. The draft task
    // (state 1) is expected for editing and sending, the open one (state 2) for GetNoticeUpDate,
    // where the notice and its summary are not kept.
    struct Expected {
        const char* check;
        int answer;
        Json kept;
    } expected[] = {
        {"GetNoticeEdit", 1, {{"notice", true}, {"summary", true}, {"tasks", {draftTask}}}},
        {"GetNoticeSend", 1, {{"notice", true}, {"summary", true}, {"tasks", {draftTask}}}},
        {"GetNoticeUpDate", 1, {{"notice", false}, {"summary", false}, {"tasks", {openTask}}}},
        {"CheckClose", 0, nullptr},
        {"GetNoticeCancelClose", 1, nullptr},
        {"MeetingIsSend", 0, nullptr},
        {"CheckMeetingEnd", 0, nullptr},
    };
    ASSERT_EQ(answers.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].check);
        EXPECT_EQ(answers[i]["check"], expected[i].check);
        EXPECT_EQ(answers[i]["answer"], expected[i].answer);
        if (!expected[i].kept.is_null()) {
            EXPECT_EQ(answers[i]["kept"], expected[i].kept);
        }
    }
    // Another user is in none of the contact lists.
    Json asStranger = runAs(userId, "stranger", {"--json", "check", std::to_string(id)}).json()["answers"];
    // Positions 2 and 4 are GetNoticeUpDate and GetNoticeCancelClose. Both answered 1 above, so
    // the user's name alone turns them to 0.
    EXPECT_EQ(asStranger[2]["answer"], 0);
    EXPECT_EQ(asStranger[4]["answer"], 0);
}

TEST_F(ZandrelTool, ExportImportExportGivesTheSameDocuments) {
    add(kMeeting);
    add(R"({"category": 3, "text8": "只有标题 title only"})");
    add(R"({"text8": "minutes only", "summary": {"content": "纪要", "state": 3}})");
    std::vector<Json> first = everything(userId);
    ASSERT_EQ(first.size(), 3u);
    // Creates an empty file to get a path in the test's folder. The export then has to replace its
    // content.
    std::string dump = file("notices.jsonl", "");
    Outcome exported = run({"export", dump});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // The report goes to standard error, which leaves standard output free for the documents when
    // no file is named. The next check relies on that.
    EXPECT_EQ(exported.err, "exported 3 notice(s) to " + dump + "\n");
    EXPECT_EQ(readFile(dump), run({"export"}).out);

    Outcome imported = runAs(userId + 1, userName, {"import", dump});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // rfind with position 0 matches only at the start, so this compares a prefix and leaves the
    // rest of the line open. Two summaries are counted because the second notice has none, and
    // both tasks come from kMeeting.
    EXPECT_EQ(imported.err.rfind("imported 3 notice(s) with 2 summary(ies) and 2 task(s): 3 added, 0 updated, 0 "
                                 "unchanged; their tasks: 2 added, 0 updated, 0 unchanged, 0 kept, 0 removed; ",
                                 0),
              0u)
        << imported.err;

    std::vector<Json> second = everything(userId + 1);
    ASSERT_EQ(second.size(), first.size());
    // The other user's database gives its own ids, so these are taken out on both sides. The uid
    // stays in the comparison and has to survive the import.
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(withoutIds(second[i]), withoutIds(first[i])) << i;
}

// Every stored field at its most: texts far past what the library's readers return, more tasks
// than a notice load holds, contacts of role 5 and contact text7 in every role.
Json maximalNotice() {
    // The numbers are the largest their fields take: 4294967295 for 32 bits, 65535 for 16 and 255
    // for the byte. Several long texts end in Chinese characters, so a text cut short or split
    // inside a character would no longer compare equal.
    Json contact = {{"value1", 4294967295u}, {"userName", std::string(700, 'u') + "名"}, {"text7", "第七 text7"}};
    Json file = {{"text5", std::string(1500, 'f')}, {"text7", "附件"}, {"value6", 4294967295u}};
    Json notice = Json::parse(kMeeting);
    notice["text8"] = std::string(2000, 't') + "标题";
    notice["text9"] = std::string(1100, '9');
    notice["text16"] = std::string(1030, 'x');
    notice["sendMark"] = std::string(1024, 's');
    notice["pairedText1"] = {{"firstText", std::string(1200, 'p')}, {"word", 65535}};
    notice["word22"] = 65535;
    notice["category"] = 4294967295u;
    // The same contact appears twice in one role on purpose: a store that merged equal contacts
    // would change the length of the list and fail the comparison.
    notice["roleContacts"] = {{contact}, {contact, contact}, Json::array(), Json::array(), {contact}};
    notice["role5Contacts"] = {contact, contact};
    notice["accessories"] = {file, file};
    notice["summary"] = {{"content", std::string(3000, 'm') + "纪要"},
                         {"state", 7},
                         {"value11", 11},
                         {"contacts", {contact}},
                         {"accessories", {file}}};
    notice["tasks"] = Json::array();
    // The index k goes into both the state and the end of text1. Tasks that were swapped, or cut
    // before the end of their long text, therefore show up as a difference.
    for (int k = 0; k < 40; ++k)
        notice["tasks"].push_back({{"text1", std::string(1100, 'a') + std::to_string(k)},
                                   {"state", k},
                                   {"value4", 4294967295u},
                                   {"texts", {std::string(1050, 'b'), "", "c", "", std::string(2000, 'e')}},
                                   {"byte10", 255},
                                   {"role7Contacts", {contact}},
                                   {"role8Contacts", {contact, contact}},
                                   {"accessories", {file}}});
    return notice;
}

TEST_F(ZandrelTool, ExportCarriesEveryStoredValueAndImportIsIdempotent) {
    Json maximal = maximalNotice();
    add(maximal.dump());
    add(R"({"text8": "small", "tasks": [{"text1": "one"}]})");
    std::vector<Json> first = everything(userId);
    ASSERT_EQ(first.size(), 2u);
    expectContains(withoutIds(first[0]), maximal);
    EXPECT_EQ(first[0]["tasks"].size(), 40u);
    // The added document named no uid, so the program gave it one. Just the beginning is checked,
    // as the rest is not fixed here.
    EXPECT_EQ(first[0]["uid"].get<std::string>().rfind("zandrel-7-", 0), 0u) << first[0]["uid"];

    // show prints the same whole notice, and update takes it back without a loss.
    std::string id = std::to_string(first[0]["noticeId"].get<uint32_t>());
    Outcome shown = run({"--json", "show", id});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.json(), first[0]);
    // Feeds the output of show straight back to update. Whatever show left out or shortened would
    // be lost in the database by this step and be noticed in the next comparison.
    Outcome saved = run({"update", id, file("shown.json", shown.out)});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(withoutIds(everything(userId)[0]), withoutIds(first[0]));
    first = everything(userId);  // the update gave the files new ids
    // Taken after the reload above, since the task's accessory has a new id that the exact
    // comparison below includes. Index 39 is the last of the 40 tasks, beyond what a notice load
    // holds.
    Json lastTask = first[0]["tasks"][39];
    Outcome task = run({"--json", "task", "show", id, std::to_string(lastTask["taskId"].get<uint32_t>())});
    EXPECT_EQ(task.json(), lastTask);

    // Exported after the update, so the ids in the file are those now stored for this user. The
    // later import into the same database has to find nothing to change.
    std::string dump = file("maximal.jsonl", run({"export"}).out);
    Outcome imported = runAs(userId + 1, userName, {"import", dump});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_NE(imported.err.find(": 2 added, 0 updated, 0 unchanged"), std::string::npos) << imported.err;
    std::vector<Json> second = everything(userId + 1);
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second[i]["uid"], first[i]["uid"]);  // the identity travels with the notice
        EXPECT_EQ(withoutIds(second[i]), withoutIds(first[i])) << i;
    }

    // The same file again, and into the database it came from: nothing changes.
    for (uint32_t user : {userId + 1, userId}) {
        SCOPED_TRACE(user);
        std::vector<Json> before = everything(user);
        Outcome again = runAs(user, userName, {"import", dump});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find(": 0 added, 0 updated, 2 unchanged"), std::string::npos) << again.err;
        EXPECT_EQ(everything(user), before);
    }

    // A changed document updates its notice in place; under --prune the tasks it no longer
    // names are removed. (Its task ids are this database's, as its own export gives them.)
    Json changed = second[0];
    changed["text8"] = "改了 changed";
    changed["state"] = 9;
    // Keeps tasks 0 to 2 and drops the other 37, which --prune is then expected to delete.
    changed["tasks"].erase(changed["tasks"].begin() + 3, changed["tasks"].end());
    // The task keeps its taskId and uid under the new name, so the import has to update the stored
    // row. The check of taskId further down would fail if the task were deleted and added anew.
    changed["tasks"][0]["text1"] = "first task renamed";
    changed["roleContacts"][1][0]["text7"] = "new text7";
    // A document without a summary replaces a notice that has one. The comparison with changed
    // below holds only if the stored summary goes away as well.
    changed.erase("summary");
    Outcome updated = runAs(userId + 1, userName, {"import", "--prune", "-"}, changed.dump() + "\n");
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    // The input holds a single document, so the second stored notice is not counted at all. It
    // also stays, as the size check below shows: --prune removes tasks of the notices named, not
    // notices missing from the input.
    EXPECT_NE(updated.err.find(": 0 added, 1 updated, 0 unchanged"), std::string::npos) << updated.err;
    std::vector<Json> third = everything(userId + 1);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[0]["noticeId"], second[0]["noticeId"]);
    EXPECT_EQ(withoutIds(third[0]), withoutIds(changed));
    EXPECT_EQ(third[0]["tasks"][0]["taskId"], second[0]["tasks"][0]["taskId"]);
    // Asks whether the contacts and accessories of the 37 removed tasks went with them. Rows left
    // behind would be listed as orphans.
    Json doctor = runAs(userId + 1, userName, {"--json", "doctor"}).json();
    EXPECT_EQ(doctor["orphans"], Json::array());
    EXPECT_EQ(doctor["sharedIdentities"], Json::array());

    // One identity is one notice: add refuses a stored one, update one of another notice, and
    // doctor names two notices that share one.
    std::string uid = first[0]["uid"];
    std::string other = std::to_string(first[1]["noticeId"].get<uint32_t>());
    // The exit codes differ: 1 where the stored data stands in the way of a well-formed request,
    // and 2 where the document itself does not fit the notice named on the command line.
    Outcome again = run({"add", "-"}, R"({"uid": ")" + uid + R"("})");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already has the uid \"" + uid + "\"; import updates it in place"), std::string::npos)
        << again.err;
    Outcome misnamed = run({"update", other, "-"}, R"({"uid": ")" + uid + R"("})");
    EXPECT_EQ(misnamed.exitCode, 2);
    EXPECT_NE(misnamed.err.find("is not the uid of notice " + other), std::string::npos) << misnamed.err;
    // Sets up the shared uid by a helper, because add and update have just been shown to refuse
    // it. It comes last since it leaves the database with an identity held twice.
    storeUid(static_cast<uint32_t>(std::stoul(other)), uid);
    Json shared = run({"--json", "doctor"}).json()["sharedIdentities"];
    EXPECT_EQ(shared, Json::parse(R"([{"uid": ")" + uid + R"(", "noticeIds": [)" +
                                  std::to_string(first[0]["noticeId"].get<uint32_t>()) + ", " + other + "]}]"));
}

TEST_F(ZandrelTool, ImportShowsAProgressBarOnlyOnATerminal) {
    // Without script(1) there is no terminal to offer the program, so the test is skipped and not
    // failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    std::string lines;
    for (int i = 1; i <= 3; ++i) lines += "{\"text8\": \"notice " + std::to_string(i) + "\"}\n";
    std::string input = file("three.jsonl", lines);
    // The command is built by hand because it runs twice, once inside script(1) and once directly.
    // It uses user 9, whose database starts empty.
    std::string import = shellWord(ZANDREL_TOOL_PATH) + dataOption() + " --user 9 import " + shellWord(input);
    // script(1) gives the program a terminal and copies what it wrote there to standard output.
    Outcome onTerminal = runCommand("script -qec " + shellWord(import) + " /dev/null");
    ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.out;
    // The bar is 30 cells wide: after one of three notices 10 are filled and 20 are dots. The
    // leading carriage return is what redraws it on the same line.
    EXPECT_NE(onTerminal.out.find("\r[##########....................] 1/3"), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("] 3/3"), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("/s  0s left"), std::string::npos) << onTerminal.out;

    Outcome piped = runCommand(import);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The report has to be the very first thing on standard error, so a bar drawn before it would
    // fail this prefix check. Three are added again because the lines name no uid by which the
    // earlier ones could be recognised.
    EXPECT_EQ(
        piped.err.rfind("imported 3 notice(s) with 0 summary(ies) and 0 task(s): 3 added, 0 updated, 0 unchanged", 0),
        0u)
        << piped.err;
    // Three notices from the run on the terminal and three from the piped one.
    EXPECT_EQ(everything(9).size(), 6u);
}

TEST_F(ZandrelTool, MalformedDocumentsAreRefusedWithWhereAndNothingIsWritten) {
    add(R"({"text8": "already there"})");
    std::vector<Json> before = everything(userId);
    // The message needs to occur somewhere in standard error, so a case gives just the part it is
    // about. Columns count from 1: in the line with "state" 1, two spaces, seven characters of the
    // key and one more space put the 1 at column 11. A document that ends too early is reported
    // one past its end: 13 characters, column 14.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    } cases[] = {
        {"syntax error",
         {"add", "-"},
         "{\n  \"text8\": \"a\",\n  \"state\" 1\n}",
         "standard input is not valid JSON at line 3, column 11"},
        {"unclosed document", {"add", "-"}, "{\"text8\": \"a\"", "at line 1, column 14"},
        {"unknown field", {"add", "-"}, R"({"txt8": "typo"})", "the document has an unknown field /txt8"},
        {"a contact's column of the library's",
         {"add", "-"},
         R"({"roleContacts": [[{"userName": "a", "otherColumns": {"5": 1}}], [], [], [], []]})",
         "the document's field /roleContacts/0/0/otherColumns/5 names no column of the contacts table that is "
         "left to hosts (4)"},
        {"a file's column too wide",
         {"add", "-"},
         R"({"tasks": [{"accessories": [{"text5": "f", "otherColumns": {"4": 4294967296}}]}]})",
         "/tasks/0/accessories/0/otherColumns/4 must be a whole number from 0 to 4294967295"},
        {"number too wide",
         {"add", "-"},
         R"({"word22": 70000})",
         "the document's field /word22 must be a whole number from 0 to 65535"},
        {"negative number", {"add", "-"}, R"({"tasks": [{"state": -1}]})", "/tasks/0/state must be a whole number"},
        {"text expected",
         {"add", "-"},
         R"({"roleContacts": [[{"userName": 5}], [], [], [], []]})",
         "/roleContacts/0/0/userName must be a text"},
        {"six role lists",
         {"add", "-"},
         R"({"roleContacts": [[], [], [], [], [], []]})",
         "/roleContacts must be an array of exactly 5 arrays"},
        {"bad line of an import",
         {"import", "-"},
         "{\"text8\": \"fine\"}\n{\"text8\": \"also fine\"}\n{\"text8\" \"bad\"}\n",
         "standard input is not valid JSON at line 3, column 10"},
        {"unknown command", {"frobnicate"}, "", "zandrel: unknown command `frobnicate`"},
        {"group without its command", {"task"}, "", "zandrel: name a command\n"},
        {"missing argument", {"update", "1"}, "", "FILE is required"},
        {"zero character in a text",
         {"add", "-"},
         R"({"text8": "abc\u0000def"})",
         "/text8 must be a text without a zero character (\\u0000) (standard input line 1, column 11)"},
        {"zero character deep in a task",
         {"import", "-"},
         "{}\n{\"tasks\": [{\"texts\": [\"\", \"a\\u0000\"]}]}\n",
         "/tasks/0/texts/1 must be a text without a zero character (\\u0000) (standard input line 2, column 27)"},
        {"number beyond every field",
         {"add", "-"},
         "{\n  \"state\": 1e400}",
         "standard input is refused at line 2, column 12: the number 1e400 is too large for any field"},
        {"two to the 64th",
         {"add", "-"},
         R"({"value4": 18446744073709551616})",
         "at line 1, column 12: the number 18446744073709551616 is too large for any field"},
        {"number too wide placed",
         {"add", "-"},
         "{\"text8\": \"a\",\n \"word30\": 65536}",
         "/word30 must be a whole number from 0 to 65535 (standard input line 2, column 12)"},
        {"a key twice",
         {"add", "-"},
         R"({"text8": "a", "state": 1, "text8": "b"})",
         "at line 1, column 28: the key \"text8\" appears twice in one object"},
        {"bytes after the document",
         {"add", "-"},
         "{\"text8\": \"a\"} {}",
         "not valid JSON at line 1, column 16: bytes after the end of the document"},
        {"an import line with two documents",
         {"import", "-"},
         "{\"text8\": \"a\"}{\"text8\": \"b\"}\n",
         "not valid JSON at line 1, column 15: bytes after the end of the document"},
        {"invalid UTF-8",
         {"add", "-"},
         "{\"text8\": \"\xff\"}",
         "line 1, column 12: a text holds bytes that are not UTF-8"},
        {"a field the library does not store",
         {"add", "-"},
         R"({"tasks": [{"pairedText": {"firstText": "lost"}}]})",
         "/tasks/0/pairedText is not stored by the library"},
        {"four role lists",
         {"add", "-"},
         R"({"roleContacts": [[], [], [], []]})",
         "/roleContacts must be an array of exactly 5 arrays (standard input line 1, column 18)"},
        {"no such day", {"add", "-"}, R"({"startTime": "2026-02-29"})", "/startTime must be empty, or"},
        {"no such time", {"add", "-"}, R"({"endTime": "2026-03-01 25:61:00"})", "/endTime must be empty, or"},
        {"cut inside a number", {"add", "-"}, R"({"startTime": "2026-0"})", "/startTime must be empty, or"},
        {"seconds too many", {"add", "-"}, R"({"startTime": "2026-03-01 10:00:60"})", "/startTime must be empty, or"},
        {"end before start",
         {"add", "-"},
         R"({"startTime": "2026-03-01 10:00", "endTime": "2026-03-01 09:59:59"})",
         "/endTime is before its /startTime (--force writes it anyway) (standard input line 1, column 46)"},
        {"end before start in an import",
         {"import", "-"},
         "{\"startTime\": \"2026-03-01\", \"endTime\": \"2026-02\"}\n",
         "/endTime is before its /startTime"},
        {"one uid twice in an import",
         {"import", "-"},
         "{\"uid\": \"u1\"}\n\n{\"uid\": \"u1\"}\n",
         "standard input line 3: the uid \"u1\" is also the uid of line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome refused = run(c.arguments, c.input);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        // Checked after each case, so the one that wrote something is named by the trace. For the
        // import whose third line is bad, this also means that the two good lines before it were
        // not stored.
        EXPECT_EQ(everything(userId), before);
    }
    // An end before the start is what --force is for; the date alone ends with its day.
    for (const char* times : {R"({"startTime": "2026-03-01 10:00", "endTime": "2026-03-01 09:59:59"})",
                              R"({"startTime": "2026-03-01 10:00", "endTime": "2026-03-01"})"}) {
        SCOPED_TRACE(times);
        Outcome forced = run({"add", "--force", "-"}, times);
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
    }
    // The same times as the second of the forced ones, now without --force. As plain text the
    // shorter end would sort before the start, so this shows that the bare date is not compared
    // that way.
    EXPECT_EQ(run({"add", "-"}, R"({"startTime": "2026-03-01 10:00", "endTime": "2026-03-01"})").exitCode, 0);
}

TEST_F(ZandrelTool, UnknownIdsAreRefusedAndChangeNothing) {
    uint32_t id = add(kMeeting);
    std::vector<Json> before = everything(userId);
    // An empty object is a valid document, so what gets refused below is the id and not the input.
    std::string document = file("empty.json", "{}");
    // The database holds a single notice, so an id 100 higher names none.
    std::string missing = std::to_string(id + 100);
    Json tasks = before.front()["tasks"];
    // A task that does exist, but under the stored notice. Asking for it under the missing one
    // must not find it by its id alone.
    std::string taskId = std::to_string(tasks[0]["taskId"].get<uint32_t>());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"show", {"show", missing}, "zandrel: there is no notice " + missing + "\n"},
        {"update", {"update", missing, document}, "zandrel: there is no notice " + missing + "\n"},
        {"delete", {"delete", missing}, "zandrel: there is no notice " + missing + "\n"},
        {"summary", {"summary", missing, document}, "zandrel: there is no notice " + missing + "\n"},
        {"check", {"check", missing}, "zandrel: there is no notice " + missing + "\n"},
        {"task of another notice",
         {"task", "show", missing, taskId},
         "zandrel: notice " + missing + " has no task " + taskId + "\n"},
        {"task update",
         {"task", "update", std::to_string(id), "999", document},
         "zandrel: notice " + std::to_string(id) + " has no task 999\n"},
        {"field with no row",
         {"field", "get", "notices", "8", "--text", "--where", "0=" + missing},
         "zandrel: no row of table 0 has column 0 = " + missing + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 1);
        // Compared as a whole, so nothing else may be printed to standard error, neither a second
        // message nor a warning.
        EXPECT_EQ(refused.err, c.message);
        EXPECT_EQ(everything(userId), before);
    }
}

// UpdateTask and DeleteNotice report a failure only in the log: the rows read back say whether
// the write took, the log why not; when neither can tell, the program says so.
TEST_F(ZandrelTool, AWriteWhoseCallReportsNothingIsReadBack) {
    uint32_t id = add(kMeeting);
    std::vector<Json> before = everything(userId);
    std::string notice = std::to_string(id);
    std::string taskId = std::to_string(before.front()["tasks"][0]["taskId"].get<uint32_t>());
    Json task = before.front()["tasks"][0];
    task["texts"][0] = "rewritten";
    std::string taskFile = file("task.json", task.dump());
    Json whole = before.front();
    // Changes a text of the notice as well as the task. When the task's update then fails, the
    // comparison with before proves that the notice's own change was taken back too.
    whole["text8"] = "rewritten too";
    whole["tasks"][0] = task;
    std::string noticeFile = file("notice.json", whole.dump());
    // The faults build on one another. With the failing write alone the log explains it. With the
    // log lost as well, the rows read back have to show it. With reading back failing too, the
    // program can only say that it does not know. The shim fails reads after a failed write, so
    // the program can still load the notice beforehand.
    struct Case {
        const char* name;
        std::string faults;
        std::string message;
    } cases[] = {
        {"the log names the failure", "ZANDREL_SHIM_FAIL_TASK_UPDATE=1", "UpdateTask update Abend"},
        {"the read-back finds the task as it was", "ZANDREL_SHIM_FAIL_TASK_UPDATE=1 ZANDREL_SHIM_LOSE_LOG=1",
         "was not updated: the library logged nothing, but the stored task differs from the document"},
        {"neither can tell", "ZANDREL_SHIM_FAIL_TASK_UPDATE=1 ZANDREL_SHIM_LOSE_LOG=1 ZANDREL_SHIM_FAIL_READ_BACK=1",
         "cannot tell whether task " + taskId + " of notice " + notice + " was updated"},
    };
    // The program with the shim preloaded and the faults asked for.
    auto faulty = [&](const std::string& faults, const std::vector<std::string>& arguments) {
        // The variables are set through env in front of the program, so the shim does not reach
        // the test process itself. In a build with AddressSanitizer the runtime would refuse to
        // start behind another preloaded library, which verify_asan_link_order=0 turns off.
        std::string line = "env LD_PRELOAD=" + shellWord(ZANDREL_WRITE_FAULT_SHIM) +
                           " ASAN_OPTIONS=verify_asan_link_order=0 " + faults + " " + shellWord(ZANDREL_TOOL_PATH) +
                           dataOption() + " --user " + std::to_string(userId) + " --name " + shellWord(userName);
        for (const std::string& argument : arguments) line += " " + shellWord(argument);
        return line;
    };
    // One command updates the task directly, the other reaches it as part of a whole notice. Both
    // have to report the failure in the same words.
    const std::vector<std::string> commands[] = {{"task", "update", notice, taskId, taskFile},
                                                 {"update", notice, noticeFile}};
    for (const Case& c : cases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(c.name) + ": " + command.front());
            Outcome failed = runCommand(faulty(c.faults, command));
            EXPECT_EQ(failed.exitCode, 1) << failed.err;
            EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
            EXPECT_NE(failed.err.find("nothing was written"), std::string::npos) << failed.err;
            EXPECT_EQ(failed.out, "");
            // Read by a run without the shim, so it shows what is really stored, even in the case
            // where the faulty program could not tell.
            EXPECT_EQ(everything(userId), before);
        }
    }
    // DeleteNotice returns 1 whatever its erases did.
    Case deletes[] = {
        {"the log names the failure", "ZANDREL_SHIM_FAIL_TASK_ERASE=1", "RealDelete erase Abend"},
        {"the read-back finds rows left", "ZANDREL_SHIM_FAIL_TASK_ERASE=1 ZANDREL_SHIM_LOSE_LOG=1",
         "was not deleted: the library logged nothing, but 2 of its rows are still there"},
        {"neither can tell", "ZANDREL_SHIM_FAIL_TASK_ERASE=1 ZANDREL_SHIM_LOSE_LOG=1 ZANDREL_SHIM_FAIL_READ_BACK=1",
         "cannot tell whether notice " + notice + " was deleted"},
    };
    for (const Case& c : deletes) {
        SCOPED_TRACE(std::string(c.name) + ": delete");
        Outcome failed = runCommand(faulty(c.faults, {"delete", notice}));
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("nothing was written"), std::string::npos) << failed.err;
        // The erases of the other tables were not made to fail, so the whole notice being there
        // again means that they were undone.
        EXPECT_EQ(everything(userId), before);
    }
    // The same file without the shim goes through, so the refusals above came from the faults and
    // not from the document.
    Outcome fine = run({"task", "update", notice, taskId, taskFile});
    ASSERT_EQ(fine.exitCode, 0) << fine.err;
    EXPECT_EQ(everything(userId).front()["tasks"][0]["texts"][0], "rewritten");
}

TEST_F(ZandrelTool, FieldValuesAndAFailingCallQuoteTheLog) {
    uint32_t id = add(R"({"text8": "标题 title", "category": 3})");
    // Joins option and value in one argument. The first "=" ends the option's name, and the second
    // separates column 0 from the id looked for.
    std::string where = "--where=0=" + std::to_string(id);
    EXPECT_EQ(run({"field", "get", "notices", "8", "--text", where}).out, "标题 title\n");
    // A table can be given by number as well as by name: 0 is the table called notices in the
    // other calls.
    EXPECT_EQ(run({"field", "get", "0", "1", where}).out, "3\n");
    // The condition may name a text column too. Here the title finds the row and the id is the
    // value read.
    EXPECT_EQ(run({"field", "get", "notices", "0", "--where", "8=标题 title"}).out, std::to_string(id) + "\n");
    ASSERT_EQ(run({"field", "set", "notices", "2", where, "--text", "已发送"}).exitCode, 0);
    EXPECT_EQ(run({"field", "get", "notices", "2", "--text", where}).out, "已发送\n");

    // Column 99 makes the library's call fail, and the message then has to carry the library's own
    // log line. The part with the time of logging is skipped by checking the text before and after
    // it separately.
    Outcome failed = run({"field", "set", "notices", "99", where, "--number", "1"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("could not be written where column 0 = " + std::to_string(id) +
                              "; the library logged \"[Zandrel]["),
              std::string::npos)
        << failed.err;
    // Matched letter for letter, including both spaces after the bracket, so a change of the
    // library's log text shows up here.
    EXPECT_NE(failed.err.find("]  updaste Abend\" in "), std::string::npos) << failed.err;
}

TEST_F(ZandrelTool, DoctorFindsAndRepairsRowsWhoseNoticeOrTaskIsGone) {
    uint32_t id = add(kMeeting);
    std::vector<Json> before = everything(userId);
    uint32_t taskId = before.front()["tasks"][0]["taskId"];
    // Rows a foreign program left: a contact of a notice that is gone, a file of a task that is gone.
    uint32_t goneNotice = id + 50, goneTask = taskId + 50, role = 0, kind = 2, number = 1;
    uint32_t contactRow = 0, accessoryRow = 0;
    {
        using namespace VORLAN_PC_DATABASE;
        CMeetingDatabase::setDataDirectory(dataDir());
        CDatabank* bank = CMeetingDatabase::getObject(userId);
        ASSERT_EQ(bank->open(), 0);
        using C = zandrel::ContactColumn;
        using A = zandrel::AccessoryColumn;
        contactRow = ztest::addRow<C>(*bank->table(zandrel::kContactTable), {{C::value1, number},
                                                                             {C::noticeId, goneNotice},
                                                                             {C::ownerId, goneNotice},
                                                                             {C::role, role},
                                                                             {C::userName, u"ghost"}});
        ASSERT_NE(contactRow, 0u);
        // This row names the stored notice, and only its owner, the task, is missing. Looking up
        // the notice alone would not reveal it as an orphan.
        accessoryRow =
            ztest::addRow<A>(*bank->table(zandrel::kAccessoryTable),
                             {{A::noticeId, id}, {A::ownerId, goneTask}, {A::kind, kind}, {A::text5, u"lost.txt"}});
        ASSERT_NE(accessoryRow, 0u);
        // The bank is closed before the program runs on the same data in a process of its own.
        ASSERT_EQ(bank->close(), 0);
    }

    Outcome found = run({"--json", "doctor"});
    ASSERT_EQ(found.exitCode, 3) << found.err;  // problems found, not repaired
    Json report = found.json();
    EXPECT_EQ(report["integrity"], Json::array());
    // kMeeting brings seven contacts: four in the role lists, one of the summary and two of the
    // first task. It brings three accessories, one each for the notice, the summary and the first
    // task. The two stray rows make that 8 and 4.
    EXPECT_EQ(report["rows"], Json::parse(R"({"notices": 1, "tasks": 2, "contacts": 8, "accessories": 4})"));
    Json expectedOrphans = {
        {{"table", "contacts"},
         {"rowId", contactRow},
         {"reason", "notice " + std::to_string(goneNotice) + " no longer exists"}},
        {{"table", "accessories"},
         {"rowId", accessoryRow},
         {"reason", "task " + std::to_string(goneTask) + " of notice " + std::to_string(id) + " no longer exists"}}};
    EXPECT_EQ(report["orphans"], expectedOrphans);
    // The key appears with --repair alone, so its absence tells a caller that nothing was deleted.
    EXPECT_FALSE(report.contains("removed"));

    Outcome repaired = run({"doctor", "--repair"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("removing 2 row(s) in one transaction\nremoved 2 row(s)\n"), std::string::npos)
        << repaired.out;

    Json after = run({"--json", "doctor"}).json();
    EXPECT_EQ(after["orphans"], Json::array());
    EXPECT_EQ(after["rows"], Json::parse(R"({"notices": 1, "tasks": 2, "contacts": 7, "accessories": 3})"));
    // The repair took the two stray rows and left the notice as it was, ids included.
    EXPECT_EQ(everything(userId), before);
}

TEST_F(ZandrelTool, DemoRunsOnAnEmptyFolderAndTwiceInARow) {
    // The folder does not exist yet, so the first run has to create it.
    std::string folder = dataDir() + "/demo";
    std::string command = shellWord(ZANDREL_TOOL_PATH) + " demo --data " + shellWord(folder);
    Outcome first = runCommand(command);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (const char* part : {"\n4 notices\n", "年度回顾 Annual review", "GetNoticeUpDate", "CheckMeetingEnd",
                             "InterFaceTranNoticeLocalToServer", "database file: "}) {
        EXPECT_NE(first.out.find(part), std::string::npos) << part;
    }
    // With the data on a server there is no file of the user's to look for.
    if (!ztest::onServer()) {
        EXPECT_TRUE(std::filesystem::exists(folder + "/user-7.db"));
    }

    // The second run finds the notices of the first. It has to remove those four before it adds
    // its own, or the listing would count eight.
    Outcome second = runCommand(command);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("(the 4 of an earlier demo removed)"), std::string::npos);
    EXPECT_NE(second.out.find("\n4 notices\n"), std::string::npos);

    // A database that holds notices of its own is not the demo's to empty.
    Outcome added = runCommand(shellWord(ZANDREL_TOOL_PATH) + " --data " + shellWord(folder) + " --user 7 add -",
                               R"({"text8": "mine"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    Outcome refused = runCommand(command);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("holds notices the demo did not make"), std::string::npos) << refused.err;
}

TEST_F(ZandrelTool, EveryCommandHasHelpWithAnExample) {
    // The empty entry stands for the program without a command. A command that is added to the
    // program needs its entry here, as the list is not taken from the program.
    const std::vector<std::string> commands[] = {
        {},         {"demo"},    {"add"},          {"update"},         {"delete"},
        {"show"},   {"summary"}, {"task", "add"},  {"task", "update"}, {"task", "show"},
        {"list"},   {"check"},   {"field", "get"}, {"field", "set"},   {"export"},
        {"import"}, {"doctor"},  {"backup"},       {"restore"},        {"completion"},
        {"migrate"}};
    for (const auto& command : commands) {
        std::vector<std::string> arguments = command;
        // Appended before the trace is set: the empty entry has no first element otherwise, and
        // front() would not be allowed on it.
        arguments.push_back("--help");
        SCOPED_TRACE(arguments.front());
        // The line gives no data folder and no user, unlike the other runs, so help has to work
        // without them.
        Outcome help = runCommand([&] {
            std::string line = shellWord(ZANDREL_TOOL_PATH);
            for (const auto& argument : arguments) line += " " + argument;
            return line;
        }());
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("Example"), std::string::npos) << help.out;
    }
}

}  // namespace
}  // namespace ztool
