// What the tool keeps of a notice beyond its record lives in the component's calendar table: the
// notice table's columns that no field names stay the host's, and travel as "otherColumns".
#include <tessik/tessik.h>

#include <cstring>
#include <map>
#include <sstream>

#include "zandrel_run.h"

namespace ztool {
namespace {

using namespace VORLAN_PC_DATABASE;

class CalendarStore : public ToolTest {
protected:
    uint32_t add(const std::string& document) const {
        Outcome added = run({"--json", "add", "-"}, document);
        EXPECT_EQ(added.exitCode, 0) << added.err;
        return added.exitCode == 0 ? added.json()["noticeId"].get<uint32_t>() : 0;
    }

    std::string fieldGet(uint32_t user, uint32_t notice, uint32_t column) const {
        Outcome got =
            runAs(user, userName,
                  {"field", "get", "notices", std::to_string(column), "--where", "0=" + std::to_string(notice)});
        EXPECT_EQ(got.exitCode, 0) << got.err;
        return got.out.empty() ? got.out : got.out.substr(0, got.out.size() - 1);
    }

    Outcome fieldSet(uint32_t notice, uint32_t column, const Json& value) const {
        std::vector<std::string> args{
            "field", "set", "notices", std::to_string(column), "--where", "0=" + std::to_string(notice)};
        if (value.is_string())
            args.insert(args.end(), {"--text", value.get<std::string>()});
        else
            args.insert(args.end(), {"--number", std::to_string(value.get<uint32_t>())});
        return run(args);
    }

    // Runs f on the user's data bank, opened through the component as a host would.
    template <class F>
    void onBank(uint32_t user, F f) const {
        CMeetingDatabase::setDataDirectory(dataDir());
        CDatabank* bank = CMeetingDatabase::getObject(user);
        ASSERT_EQ(bank->open(), 0);
        f(*bank);
        ASSERT_EQ(bank->close(), 0);
    }
};

// A host's value in a column no field names: export carries it, import and an iCalendar round
// trip keep it, and nothing reads it as the calendar's.
TEST_F(CalendarStore, HostValuesInColumnsNoFieldNamesStayTheHosts) {
    struct Case {
        const char* name;
        uint32_t column;
        Json value;
    };
    const Case cases[] = {
        {"properties column", 19, "host data"},
        {"a reserved text", 25, "host 25"},
        {"the old uid column", 13, "host-13"},
        {"the old sequence column", 26, 5},
        {"a text in iCalendar's form", 18, "RRULE:FREQ=DAILY\r\n"},
    };
    uint32_t user = userId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        userId = user += 10;
        uint32_t id =
            add(R"({"text8": "planning", "startTime": "2027-03-01 09:00:00", "endTime": "2027-03-01 10:00:00"})");
        std::string derived = everything(userId).at(0)["uid"];
        ASSERT_EQ(fieldSet(id, c.column, c.value).exitCode, 0);

        Outcome exported = run({"export"});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        Json document = exported.lines().at(0);
        EXPECT_FALSE(document.contains("calendar")) << document.dump();
        EXPECT_EQ(document["uid"], derived);
        EXPECT_EQ(document["otherColumns"], Json::object({{std::to_string(c.column), c.value}}));

        // Into another user, and back through iCalendar into the same one.
        Outcome imported = runAs(userId + 1, userName, {"import", "-"}, exported.out);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        std::string stored = c.value.is_string() ? c.value.get<std::string>() : std::to_string(c.value.get<uint32_t>());
        EXPECT_EQ(fieldGet(userId + 1, 1, c.column), stored);
        std::string ics = file("notices.ics", run({"export", "--format", "ics"}).out);
        Outcome again = run({"import", ics});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(fieldGet(userId, id, c.column), stored);
        Json after = everything(userId).at(0);
        EXPECT_EQ(after["otherColumns"], document["otherColumns"]);
        EXPECT_EQ(after["uid"], derived);
        if (after.contains("calendar")) {
            EXPECT_EQ(after["calendar"].value("properties", "").find("host"), std::string::npos);
        }
    }
}

TEST_F(CalendarStore, AnUnknownOtherColumnIsAnInputError) {
    Outcome refused = run({"add", "-"}, R"({"text8": "x", "otherColumns": {"8": "title"}})");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("/otherColumns/8"), std::string::npos) << refused.err;
    Outcome wrongKind = run({"add", "-"}, R"({"text8": "x", "otherColumns": {"27": "text"}})");
    EXPECT_EQ(wrongKind.exitCode, 2);
    EXPECT_NE(wrongKind.err.find("/otherColumns/27"), std::string::npos) << wrongKind.err;
    add(R"({"text8": "y", "otherColumns": {"27": 7}})");
    std::vector<Json> stored = everything(userId);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["otherColumns"], Json::parse(R"({"27": 7})"));
}

// A bank as releases before the calendar table left it: the tool's values in columns 13, 18,
// 19, 21, 23 and 26 of the notice table. Read as before until the first write, which moves them
// once; a host's text there stays, and what a host writes there afterwards is never moved.
TEST_F(CalendarStore, ABankOfEarlierReleasesMovesItsBorrowedColumnsAtTheFirstWrite) {
    // What the tool writes of these events, made by an import into a user of its own.
    const uint32_t maker = userId + 1;
    for (const char* ics : {"thunderbird_with_tasks.ics", "daily_sync_series.ics"}) {
        Outcome imported =
            runAs(maker, userName, {"import", std::string(TEST_SOURCE_DIR) + "/tools/ics_fixtures/" + ics});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }
    std::vector<Json> made = everything(maker);
    ASSERT_GE(made.size(), 2u);
    std::string lines;
    for (const Json& document : made) lines += document.dump() + "\n";
    ASSERT_EQ(run({"import", "-"}, lines).exitCode, 0);
    uint32_t host = add(R"({"text8": "a host's notice"})");

    // Back into the borrowed columns, as the earlier tool kept them (the tasks' UIDs one a line,
    // by place, "" for one derived from its place), and the tables emptied.
    onBank(userId, [&](CDatabank& bank) {
        auto each = [](CTable& table, const std::vector<uint32_t>& columns, auto take) {
            CTessikRecordSet rows;
            int got = table.get(columns, {nullptr, 0}, rows);
            ASSERT_TRUE(got == 0 || got == 100) << got;
            for (int moved = got; moved == 0 || moved == 1; moved = rows.MoveNext()) take(rows);
        };
        auto number = [](CTable& table, CTessikRecordSet& rows, uint32_t column) {
            uint32_t value = 0;
            rows.GetValue(table.getField(column).name, &value, 4);
            return value;
        };
        auto text = [](CTable& table, CTessikRecordSet& rows, uint32_t column) {
            std::u16string value(1 << 16, u'\0');
            rows.GetValue(table.getField(column).name, value.data(), static_cast<int>(value.size() * 2));
            value.resize(std::char_traits<char16_t>::length(value.c_str()));
            return value;
        };
        std::map<uint32_t, std::u16string> taskUid;
        CTable& taskCalendar = *bank.table(5);
        each(taskCalendar, {1, 3},
             [&](CTessikRecordSet& rows) { taskUid[number(taskCalendar, rows, 1)] = text(taskCalendar, rows, 3); });
        std::map<uint32_t, std::u16string> taskLines;
        std::map<uint32_t, int> taskCount;
        CTable& tasks = *bank.table(1);
        each(tasks, {0, 2}, [&](CTessikRecordSet& rows) {
            uint32_t notice = number(tasks, rows, 2);
            if (taskCount[notice]++) taskLines[notice] += u"\n";
            taskLines[notice] += taskUid[number(tasks, rows, 0)];
        });
        CTable& calendar = *bank.table(4);
        std::vector<std::pair<uint32_t, std::vector<std::u16string>>> rowsOf;
        std::map<uint32_t, uint32_t> sequences;
        each(calendar, {1, 2, 3, 4, 5, 6}, [&](CTessikRecordSet& rows) {
            uint32_t notice = number(calendar, rows, 1);
            sequences[notice] = number(calendar, rows, 3);
            rowsOf.emplace_back(notice, std::vector<std::u16string>{text(calendar, rows, 2), text(calendar, rows, 4),
                                                                    text(calendar, rows, 5), text(calendar, rows, 6)});
        });
        for (auto& [notice, texts] : rowsOf) {
            if (notice == 0) continue;
            uint32_t id = notice;
            std::u16string lines = taskLines[id];
            std::vector<stGroup> one{{{{0, 0, &id, 5, 0}}, 0}};
            std::vector<stFieldData> fields{{13, 8, texts[0].c_str()}, {18, 8, texts[1].c_str()},
                                            {19, 8, texts[2].c_str()}, {21, 8, texts[3].c_str()},
                                            {23, 8, lines.c_str()},    {26, 5, &sequences[notice]}};
            EXPECT_EQ(bank.table(0)->update({&one, 0}, fields), 0);
        }
        EXPECT_EQ(calendar.erase({nullptr, 0}), 0);
        EXPECT_EQ(taskCalendar.erase({nullptr, 0}), 0);
        std::u16string hostText = u"host data";
        std::vector<stGroup> one{{{{0, 0, &host, 5, 0}}, 0}};
        EXPECT_EQ(bank.table(0)->update({&one, 0}, {{19, 8, hostText.c_str()}}), 0);
    });
    std::vector<Json> before = everything(userId);
    ASSERT_EQ(before.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(before[i]["uid"], made[i]["uid"]);
        EXPECT_EQ(before[i]["calendar"], made[i]["calendar"]);
        // Earlier releases kept no to-do fields: those of the tasks are not in the borrowed columns.
        Json tasks = made[i]["tasks"];
        for (Json& task : tasks)
            for (const char* field : {"due", "completed", "priority", "toDoLines"}) task.erase(field);
        EXPECT_EQ(before[i]["tasks"], tasks);
        EXPECT_FALSE(before[i].contains("otherColumns")) << before[i].dump();
    }
    EXPECT_EQ(before.back()["otherColumns"], Json::parse(R"({"19": "host data"})"));
    EXPECT_FALSE(before.back().contains("calendar"));

    // The first write moves them; the documents stay as they were.
    ASSERT_EQ(run({"summary", std::to_string(host), "-"}, R"({"content": "written"})").exitCode, 0);
    std::vector<Json> after = everything(userId);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(after[i], before[i]);
    EXPECT_EQ(after.back()["otherColumns"], before.back()["otherColumns"]);
    uint32_t first = made[0]["noticeId"];
    for (uint32_t column : {13u, 18u, 19u, 21u, 23u}) EXPECT_EQ(fieldGet(userId, first, column), "") << column;
    EXPECT_EQ(fieldGet(userId, first, 26), "0");
    EXPECT_EQ(fieldGet(userId, host, 19), "host data");

    // Once: a host's text there now, even in the tool's old form, is the host's.
    ASSERT_EQ(fieldSet(first, 19, "X-HOST:1\r\n").exitCode, 0);
    ASSERT_EQ(run({"summary", std::to_string(host), "-"}, R"({"content": "again"})").exitCode, 0);
    Json now = everything(userId).at(0);
    EXPECT_EQ(now["calendar"], before[0]["calendar"]);
    EXPECT_EQ(now["otherColumns"], Json::parse(R"({"19": "X-HOST:1\r\n"})"));
}

std::vector<std::string> field(const Json& notice, const char* name) {
    std::vector<std::string> values;
    for (const Json& task : notice["tasks"]) values.push_back(task.value(name, ""));
    return values;
}

// A task's UID is its own: a task deleted before it moves none, and the UID travels through
// JSON and iCalendar into another user, where an import matches the task by it, never by the
// id the task had in the bank it came from.
TEST_F(CalendarStore, ATaskKeepsItsUidWhereverItGoes) {
    uint32_t id = add(R"({"text8": "review", "startTime": "2027-03-01 09:00:00", "endTime": "2027-03-01 10:00:00",
                         "tasks": [{"text1": "Alpha"}, {"text1": "Beta"}, {"text1": "Gamma", "state": 2}]})");
    Json first = run({"--json", "show", std::to_string(id)}).json();
    std::vector<std::string> uids = field(first, "uid");
    ASSERT_EQ(uids.size(), 3u);
    EXPECT_NE(uids[0], uids[1]);

    // Another user whose task ids differ holds the notice as it first was.
    const uint32_t other = userId + 1;
    ASSERT_EQ(runAs(other, userName, {"add", "-"}, R"({"text8": "theirs", "tasks": [{"text1": "x"}, {"text1": "y"}]})")
                  .exitCode,
              0);
    ASSERT_EQ(runAs(other, userName, {"import", "-"}, run({"export"}).out).exitCode, 0);

    std::string alpha = std::to_string(first["tasks"][0]["taskId"].get<uint32_t>());
    ASSERT_EQ(run({"task", "delete", std::to_string(id), alpha}).exitCode, 0);
    Json after = run({"--json", "show", std::to_string(id)}).json();
    EXPECT_EQ(field(after, "uid"), (std::vector<std::string>{uids[1], uids[2]}));
    Json beta = after["tasks"][0];
    beta["text1"] = "Beta2";
    ASSERT_EQ(run({"task", "update", std::to_string(id), std::to_string(beta["taskId"].get<uint32_t>()),
                   file("beta.json", beta.dump())})
                  .exitCode,
              0);

    // JSON into the other user: Beta renamed, Gamma (done) untouched, Alpha kept.
    Outcome imported = runAs(other, userName, {"import", "-"}, run({"export"}).out);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    Json theirs = everything(other).back();
    EXPECT_EQ(field(theirs, "text1"), (std::vector<std::string>{"Alpha", "Beta2", "Gamma"}));
    EXPECT_EQ(field(theirs, "uid"), uids);
    EXPECT_EQ(theirs["tasks"][2]["state"], 2);

    // iCalendar, into a third user and back out.
    const uint32_t third = userId + 2;
    std::string ics = file("review.ics", run({"export", "--format", "ics"}).out);
    ASSERT_EQ(runAs(third, userName, {"import", ics}).exitCode, 0);
    Json viaIcs = everything(third).at(0);
    EXPECT_EQ(field(viaIcs, "text1"), (std::vector<std::string>{"Beta2", "Gamma"}));
    EXPECT_EQ(field(viaIcs, "uid"), (std::vector<std::string>{uids[1], uids[2]}));
    std::string back = runAs(third, userName, {"export", "--format", "ics"}).out;
    for (std::size_t k = 1; k < 3; ++k) EXPECT_NE(back.find("UID:" + uids[k]), std::string::npos) << back;
    // And again into the first user: the same tasks, none added.
    ASSERT_EQ(run({"import", file("back.ics", back)}).exitCode, 0);
    EXPECT_EQ(field(run({"--json", "show", std::to_string(id)}).json(), "uid"),
              (std::vector<std::string>{uids[1], uids[2]}));
}

// The lines of an iCalendar text that name a moment of the event, unfolded.
std::vector<std::string> momentLines(const std::string& ics) {
    std::vector<std::string> lines;
    std::istringstream in(ics);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const char* name : {"DTSTART", "DTEND", "CREATED", "LAST-MODIFIED", "DTSTAMP"})
            if (line.rfind(name, 0) == 0 && (line[std::strlen(name)] == ':' || line[std::strlen(name)] == ';'))
                lines.push_back(line);
    }
    return lines;
}

// A meeting written in Berlin is one instant wherever it is exported: its times are read in the
// zone they were written in, its CREATED and the like in true UTC.
TEST_F(CalendarStore, OneMeetingExportsAsOneInstantFromEveryZone) {
    auto in = [&](const char* zone, const std::vector<std::string>& arguments, const std::string& input = "") {
        return runCommand(std::string("env TZ=") + zone + " " + commandLine(userId, userName, arguments), input);
    };
    Outcome added = in("Europe/Berlin", {"add", "-"},
                       R"({"text8": "sync", "startTime": "2027-03-01 09:00:00", "endTime": "2027-03-01 10:00:00"})");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    std::vector<std::vector<std::string>> seen;
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        Outcome exported = in(zone, {"export", "--format", "ics"});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        seen.push_back(momentLines(exported.out));
        EXPECT_NE(exported.out.find("DTSTART:20270301T080000Z"), std::string::npos) << exported.out;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
    ASSERT_EQ(seen[0].size(), 5u);
}

// A series without end is looked at up to a bound, and a listing that reached it says so.
TEST_F(CalendarStore, OccurrencesSayWhereTheirBoundCutsASeries) {
    std::string ics = file("minutely.ics",
                           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
                           "UID:every-minute@example.com\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270101T000000Z\r\n"
                           "DTEND:20270101T000030Z\r\nRRULE:FREQ=MINUTELY\r\nSUMMARY:tick\r\nEND:VEVENT\r\n"
                           "END:VCALENDAR\r\n");
    ASSERT_EQ(run({"import", ics}).exitCode, 0);
    Outcome all = run({"--json", "occurrences", "--from", "2027-01-01", "--to", "2027-03-31"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.json().size(), 100000u);
    EXPECT_NE(all.err.find("the first 100,000 of more are looked at"), std::string::npos) << all.err;
    Outcome day = run({"--json", "occurrences", "--from", "2027-01-01", "--to", "2027-01-01"});
    ASSERT_EQ(day.exitCode, 0) << day.err;
    EXPECT_EQ(day.json().size(), 1440u);
    EXPECT_EQ(day.err.find("of more"), std::string::npos) << day.err;
}

}  // namespace
}  // namespace ztool
