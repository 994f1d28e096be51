// What the tool keeps of a notice beyond its record lives in the component's calendar table: the
// notice table's columns that no field names stay the host's, and travel as "otherColumns".
#include <tessik/tessik.h>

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

    // Back into the borrowed columns, as the earlier tool kept them, and the table emptied.
    onBank(userId, [&](CDatabank& bank) {
        CTable& calendar = *bank.table(4);
        CTessikRecordSet rows;
        stFilter all{nullptr, 0};
        ASSERT_EQ(calendar.get({1, 2, 3, 4, 5, 6, 7}, all, rows), 0);
        int moved = 0;
        do {
            uint32_t notice = 0, sequence = 0;
            std::vector<std::u16string> texts(5, std::u16string(1 << 16, u'\0'));
            rows.GetValue(calendar.getField(1).name, &notice, 4);
            rows.GetValue(calendar.getField(3).name, &sequence, 4);
            const uint32_t from[] = {2, 4, 5, 6, 7};
            for (int i = 0; i < 5; ++i) {
                rows.GetValue(calendar.getField(from[i]).name, texts[i].data(), static_cast<int>(texts[i].size() * 2));
                texts[i].resize(std::char_traits<char16_t>::length(texts[i].c_str()));
            }
            if (notice != 0) {
                std::vector<stGroup> one{{{{0, 0, &notice, 5, 0}}, 0}};
                std::vector<stFieldData> fields{{13, 8, texts[0].c_str()}, {18, 8, texts[1].c_str()},
                                                {19, 8, texts[2].c_str()}, {21, 8, texts[3].c_str()},
                                                {23, 8, texts[4].c_str()}, {26, 5, &sequence}};
                EXPECT_EQ(bank.table(0)->update({&one, 0}, fields), 0);
            }
            moved = rows.MoveNext();
        } while (moved == 0 || moved == 1);
        EXPECT_EQ(calendar.erase({nullptr, 0}), 0);
        std::u16string hostText = u"host data";
        std::vector<stGroup> one{{{{0, 0, &host, 5, 0}}, 0}};
        EXPECT_EQ(bank.table(0)->update({&one, 0}, {{19, 8, hostText.c_str()}}), 0);
    });
    std::vector<Json> before = everything(userId);
    ASSERT_EQ(before.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(before[i]["uid"], made[i]["uid"]);
        EXPECT_EQ(before[i]["calendar"], made[i]["calendar"]);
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

}  // namespace
}  // namespace ztool
