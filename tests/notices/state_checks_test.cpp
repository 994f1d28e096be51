#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <tessik/testing/test_support.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/checks_notices.h"
#include "support/fixture.h"

namespace {

namespace db = VORLAN_PC_DATABASE;
using Call = db::fault::Call;
using Messages = std::vector<std::string>;
using ztest::addContactRow;
using ztest::addNoticeRow;
using ztest::addTaskRow;
using ztest::RawNotice;

// kNotListed is 0, so the traces print 1 for role 0 and 2 for role 1.
enum Listed { kNotListed, kInRole0, kInRole1 };

class StateChecksTest : public ztest::DatabaseTest {
protected:
    // The clock stands at 12:00:30 today: the log, which takes its day folder from the same clock,
    // stays where LogWatch reads it.
    void SetUp() override {
        ztest::DatabaseTest::SetUp();
        // Both end times derive from this one reading, so they share its date and differ from the
        // fixed clock only in the time of day.
        zandrel::LocalTime noon = zandrel::localNow();
        noon.hour = 12, noon.minute = 0, noon.second = 30, noon.millisecond = 0;
        zandrel::testing::setClock(noon);
        zandrel::LocalTime end = noon;
        // 12:01:00 is thirty seconds after the fixed clock, and 11:59:59 below is thirty-one
        // seconds before it, so the two values lie close on either side of the end check.
        end.minute = 1, end.second = 0;
        open_ = zandrel::timeStamp(end);
        end.hour = 11, end.minute = 59, end.second = 59;
        ended_ = zandrel::timeStamp(end);
    }
    void TearDown() override {
        // The fixed time is set through a free function, not held by the fixture, so it has to be
        // cleared here or it would outlast the test.
        zandrel::testing::setClock(std::nullopt);
        ztest::DatabaseTest::TearDown();
    }

    // A notice with a stranger in roles 0 and 1 and, when listed, the current user in one of them.
    uint32_t addNotice(const RawNotice& row, Listed listed) {
        // The second argument of addContactRow is the owner of the contact: the notice's own id
        // here, a task's id where the tests assign someone to a task.
        const uint32_t id = addNoticeRow(row);
        addContactRow(id, id, 0, u"stranger");
        addContactRow(id, id, 1, u"stranger");
        if (listed != kNotListed) addContactRow(id, id, listed == kInRole0 ? 0 : 1, userName_);
        return id;
    }

    std::u16string open_, ended_;  // end times one minute ahead of the clock and just behind it

    static std::vector<uint32_t> taskIds(const stNotice& notice) {
        std::vector<uint32_t> ids;
        for (const stTask& t : notice.vTask) ids.push_back(t.taskId);
        return ids;
    }

    // Table 0 gets that one whole notice load makes.
    int getsPerLoad(uint32_t noticeId) {
        // Measured instead of written as a number, so the fault positions and load counts built on
        // it follow the real cost of a load. The counter keeps running, hence the difference of
        // two readings. The call is a real load, so run it before arming a fault.
        stNotice* n = nullptr;
        const int before = db::fault::count(Call::get, 0);
        GetNotice(noticeId, &n, 0);
        return db::fault::count(Call::get, 0) - before;
    }
};

// Runs three checks on 36 notices, one for each mix of six states, three listings and two end
// times. The notices have neither summary nor tasks, so the result depends on the notice entry
// alone.
TEST_F(StateChecksTest, NoticeItselfFollowsTheDecisionTable) {
    struct Row {
        uint32_t state;
        bool edit, send;
        // GetNoticeUpDate: listed and open, not listed and open, listed and ended, not listed and
        // ended.
        bool update[4];
    };
    // Edit passes state 1 only and send passes states 1 and 3, whoever is listed and whenever the
    // meeting ends. Update passes state 2 when listed and open, and state 3 when open, listed or
    // not.
    const Row rows[] = {
        {1, true, true, {false, false, false, false}},   {2, false, false, {true, false, false, false}},
        {3, false, true, {true, true, false, false}},    {4, false, false, {true, false, false, false}},
        {5, false, false, {false, false, false, false}}, {0, false, false, {false, false, false, false}},
    };
    using Check = int (*)(uint32_t, stNotice**);
    for (const Row& row : rows) {
        for (Listed listed : {kNotListed, kInRole0, kInRole1}) {
            for (bool open : {true, false}) {
                // Being not listed adds 1 and having ended adds 2, matching the order of the
                // update array: listed and open is 0, not listed and ended is 1 + 2 = 3.
                const bool update = row.update[(listed == kNotListed ? 1 : 0) + (open ? 0 : 2)];
                const struct {
                    const char* name;
                    Check check;
                    bool kept;
                } checks[] = {{"GetNoticeEdit", GetNoticeEdit, row.edit},
                              {"GetNoticeSend", GetNoticeSend, row.send},
                              {"GetNoticeUpDate", GetNoticeUpDate, update}};
                const uint32_t id = addNotice({row.state, open ? open_ : ended_}, listed);
                // The three checks share one row, so each has to load it afresh: for state 3 the
                // edit check empties vNotice, and the send check right after it must find the
                // entry again.
                for (const auto& c : checks) {
                    SCOPED_TRACE(std::string(c.name) + " state " + std::to_string(row.state) + " listed " +
                                 std::to_string(listed) + (open ? " open" : " ended"));
                    // Starts at null for each check, so the assertion below proves that this very
                    // call set the pointer, also when it returns 0.
                    stNotice* out = nullptr;
                    EXPECT_EQ(c.check(id, &out), c.kept ? 1 : 0);
                    ASSERT_NE(out, nullptr);
                    EXPECT_EQ(out->noticeId, id);
                    // A failed check empties the list but leaves noticeId in place, as the line
                    // above confirms.
                    EXPECT_EQ(out->vNotice.size(), c.kept ? 1u : 0u);
                }
            }
        }
    }
}

TEST_F(StateChecksTest, SummaryKeptByItsOwnState) {
    struct Case {
        uint32_t state;
        bool edit, send;
    };
    // The summary follows the same states as the notice: 1 passes edit and send, 3 passes send
    // only. Update drops it whatever its state.
    const Case cases[] = {{1, true, true}, {2, false, false}, {3, false, true}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("summary state " + std::to_string(c.state));
        // A notice that passes none of the checks itself, so the result is the summary's.
        const uint32_t id = addNotice({5, open_, u"minutes", c.state}, kInRole0);
        stNotice* out = nullptr;
        EXPECT_EQ(GetNoticeEdit(id, &out), c.edit ? 1 : 0);
        EXPECT_EQ(out->vSummary.size(), c.edit ? 1u : 0u);
        EXPECT_EQ(GetNoticeSend(id, &out), c.send ? 1 : 0);
        EXPECT_EQ(out->vSummary.size(), c.send ? 1u : 0u);
        EXPECT_EQ(GetNoticeUpDate(id, &out), 0);
        EXPECT_EQ(out->vSummary.size(), 0u);
    }
}

TEST_F(StateChecksTest, UpdateEmptiesTheSummaryEvenWhenAllElsePasses) {
    // Summary state 1 would pass both edit and send, and notice and task both pass update here, so
    // the empty vSummary can only come from the update rule itself.
    const uint32_t id = addNotice({3, open_, u"minutes", 1}, kInRole0);
    const uint32_t task = addTaskRow(id, 2, 0);
    addContactRow(id, task, 7, userName_);

    stNotice* out = nullptr;
    EXPECT_EQ(GetNoticeUpDate(id, &out), 1);
    EXPECT_EQ(out->vNotice.size(), 1u);
    EXPECT_EQ(out->vSummary.size(), 0u);
    EXPECT_EQ(taskIds(*out), std::vector<uint32_t>{task});
}

// The notice is in state 5 and has no summary, so the tasks alone make the result 1. None of them
// has a contact, which shows that edit and send do not ask who is assigned.
TEST_F(StateChecksTest, EditAndSendKeepTasksByStateInOrder) {
    const uint32_t id = addNotice({5, open_}, kNotListed);
    std::vector<uint32_t> t;
    // Edit keeps state 1, which is at positions 0 and 3; send keeps states 1 and 3, at positions
    // 0, 2, 3 and 5. The fixed positions also prove that pruning preserves the order.
    for (uint32_t state : {1u, 2u, 3u, 1u, 4u, 3u}) t.push_back(addTaskRow(id, state, 0));

    stNotice* out = nullptr;
    EXPECT_EQ(GetNoticeEdit(id, &out), 1);
    EXPECT_EQ(taskIds(*out), (std::vector<uint32_t>{t[0], t[3]}));
    EXPECT_EQ(GetNoticeSend(id, &out), 1);
    EXPECT_EQ(taskIds(*out), (std::vector<uint32_t>{t[0], t[2], t[3], t[5]}));
}

// State 2 fails the edit check at all three levels, and the second task adds state 3, which send
// would keep but edit must not.
TEST_F(StateChecksTest, EditWithNothingPassingEmptiesEverything) {
    const uint32_t id = addNotice({2, open_, u"minutes", 2}, kInRole0);
    addTaskRow(id, 2, 0);
    addTaskRow(id, 3, 0);

    stNotice* out = nullptr;
    EXPECT_EQ(GetNoticeEdit(id, &out), 0);
    EXPECT_TRUE(out->vNotice.empty());
    EXPECT_TRUE(out->vSummary.empty());
    EXPECT_TRUE(out->vTask.empty());
}

// Update keeps a task when its state is 2 or 3, the current user is its contact in role 7 or 8,
// and byte10 is not 10. All thirteen cases are tasks of a single notice, so the test also shows
// that one task's contacts do not count for another.
TEST_F(StateChecksTest, UpdateKeepsAssignedOpenTasksNotMarkedTen) {
    enum Member { kNone, kRole7, kRole8, kBoth, kOtherName };
    struct Case {
        const char* name;
        uint32_t state;
        Member member;
        uint8_t byte10;
        bool kept;
    };
    // The values 9 and 11 around 10 are both kept, so the mark is compared for equality and not as
    // a limit. The case with both roles guards against a task being kept twice, since the whole id
    // list is compared.
    const Case cases[] = {
        {"state 1", 1, kRole7, 9, false},
        {"state 2", 2, kRole7, 9, true},
        {"state 3", 3, kRole7, 9, true},
        {"state 4", 4, kRole7, 9, false},
        {"state 0", 0, kRole7, 9, false},
        {"not assigned", 2, kNone, 9, false},
        {"assigned in role 8", 2, kRole8, 9, true},
        {"assigned in both roles", 3, kBoth, 0, true},
        {"only another person assigned", 3, kOtherName, 0, false},
        {"byte10 is 10", 2, kRole7, 10, false},
        {"byte10 is 10 in role 8", 3, kRole8, 10, false},
        {"byte10 is 0", 3, kRole8, 0, true},
        {"byte10 is 11", 2, kRole8, 11, true},
    };
    // The notice itself passes no check: its meeting has ended and nobody lists the user.
    const uint32_t id = addNotice({3, ended_}, kNotListed);
    // A contact of the user's name under the notice must not count for any task.
    addContactRow(id, id, 2, userName_);
    // ids holds every task in case order, to look up a single case later; expected holds only
    // those that should survive, six of the thirteen.
    std::vector<uint32_t> ids, expected;
    for (const Case& c : cases) {
        const uint32_t task = addTaskRow(id, c.state, c.byte10);
        if (c.member == kRole7 || c.member == kBoth) addContactRow(id, task, 7, userName_);
        if (c.member == kRole8 || c.member == kBoth) addContactRow(id, task, 8, userName_);
        if (c.member == kOtherName) addContactRow(id, task, 7, u"stranger");
        ids.push_back(task);
        if (c.kept) expected.push_back(task);
    }

    stNotice* out = nullptr;
    EXPECT_EQ(GetNoticeUpDate(id, &out), 1);
    EXPECT_TRUE(out->vNotice.empty());
    const std::vector<uint32_t> kept = taskIds(*out);
    EXPECT_EQ(kept, expected);  // in their order
    // Repeats the comparison case by case so that a failure names the case, which the list
    // comparison above cannot do.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(std::find(kept.begin(), kept.end(), ids[i]) != kept.end(), cases[i].kept);
    }
}

// A notice in state 5 without summary contributes nothing, so the return value has to come from
// the one task. Its contact in role 8 satisfies update, which leaves the task state to decide.
TEST_F(StateChecksTest, ResultIsOneExactlyWhenATaskAloneIsKept) {
    struct Case {
        const char* name;
        uint32_t taskState;
        int edit, send, update;
    };
    const Case cases[] = {{"task state 1", 1, 1, 1, 0}, {"task state 3", 3, 0, 1, 1}, {"task state 4", 4, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = addNotice({5, open_}, kInRole0);
        const uint32_t task = addTaskRow(id, c.taskState, 0);
        addContactRow(id, task, 8, userName_);
        stNotice* out = nullptr;
        EXPECT_EQ(GetNoticeEdit(id, &out), c.edit);
        EXPECT_EQ(GetNoticeSend(id, &out), c.send);
        EXPECT_EQ(GetNoticeUpDate(id, &out), c.update);
        // out holds the result of the update call, the last of the three, and one task at most can
        // be left, so the size equals the expected return value.
        EXPECT_EQ(out->vTask.size(), static_cast<size_t>(c.update));
    }
}

// Counts whole loads through the gets on table 0: one load to begin with and one more for each end
// check. State 3 when ended and listed goes through two end checks, giving 1 + 2 = 3 loads; state
// 1, or state 2 when not listed, needs none and stays at 1.
TEST_F(StateChecksTest, UpdateReloadsTheNoticeForEachEndCheck) {
    struct Case {
        const char* name;
        uint32_t state;
        Listed listed;
        bool open;
        int loads;
    };
    const Case cases[] = {
        {"state 1: no end check", 1, kInRole0, true, 1},
        {"state 3 open: one end check", 3, kNotListed, true, 2},
        {"state 3 ended, not listed: one end check", 3, kNotListed, false, 2},
        {"state 3 ended, listed: a second end check", 3, kInRole0, false, 3},
        {"state 2 listed: one end check", 2, kInRole1, true, 2},
        {"state 2 not listed: no end check", 2, kNotListed, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = addNotice({c.state, c.open ? open_ : ended_, u"minutes", 1}, c.listed);
        const int perLoad = getsPerLoad(id);
        // With zero gets per load both sides of the comparison below would be 0 and each case
        // would pass without testing anything.
        ASSERT_GT(perLoad, 0);
        stNotice* out = nullptr;
        const int before = db::fault::count(Call::get, 0);
        GetNoticeUpDate(id, &out);
        EXPECT_EQ(db::fault::count(Call::get, 0) - before, c.loads * perLoad);
    }
}

TEST_F(StateChecksTest, UpdateFailsWhenTheReloadForTheEndCheckFails) {
    const uint32_t id = addNotice({3, open_, u"minutes", 1}, kInRole0);
    const int perLoad = getsPerLoad(id);
    ztest::LogWatch log;
    // The first load uses up perLoad gets on table 0, so number perLoad + 1 is the first get of
    // the reload that the end check makes.
    db::fault::arm(Call::get, 0, perLoad + 1, 5);

    stNotice* out = nullptr;
    // The same state, end time and listing pass the update check when no fault is armed, so the 0
    // is due to the failed reload.
    EXPECT_EQ(GetNoticeUpDate(id, &out), 0);
    EXPECT_EQ(log.messages(), Messages{"GetNotice get Abend"});
}

// The return value alone does not tell a missing notice from a failed read: both give 0. The log
// does, staying empty for the missing one and holding one message for the failure.
TEST_F(StateChecksTest, EveryCheckGivesZeroForANoticeThatCannotBeLoaded) {
    const uint32_t id = addNotice({3, open_, u"minutes", 1}, kInRole0);
    struct Case {
        const char* name;
        std::function<int(uint32_t)> run;
    };
    // The lambdas below capture this pointer by reference, so it must be declared before them and
    // live as long as they do.
    stNotice* out = nullptr;
    const Case cases[] = {
        {"GetNoticeEdit", [&](uint32_t n) { return GetNoticeEdit(n, &out); }},
        {"GetNoticeSend", [&](uint32_t n) { return GetNoticeSend(n, &out); }},
        {"GetNoticeUpDate", [&](uint32_t n) { return GetNoticeUpDate(n, &out); }},
        {"GetNoticeCancelClose", [&](uint32_t n) { return GetNoticeCancelClose(n, &out); }},
        {"CheckMeetingEnd", [&](uint32_t n) { return CheckMeetingEnd(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ztest::LogWatch log;
            // No row has this id, because the test adds a single notice.
            EXPECT_EQ(c.run(id + 100), 0);
            EXPECT_EQ(log.messages(), Messages{});
        }
        {
            ztest::LogWatch log;
            db::fault::arm(Call::get, 0, 1, 5);
            EXPECT_EQ(c.run(id), 0);
            EXPECT_EQ(log.messages(), Messages{"GetNotice get Abend"});
            // The next case starts with a run that expects no failure and an empty log, so the
            // fault must be gone by then.
            db::fault::reset();
        }
    }
}

TEST_F(StateChecksTest, CheckCloseIsZeroForAMissingNoticeOrAFailedReload) {
    // Not updatable but with a summary, a notice like this gives 1 from CheckClose when the reload
    // works, so the 0 below comes from the fault.
    const uint32_t id = addNotice({1, open_, u"minutes", 1}, kInRole0);
    EXPECT_EQ(CheckClose(id + 100), 0);

    const int perLoad = getsPerLoad(id);
    ztest::LogWatch log;
    // State 1 needs no end check, so the reload after GetNoticeUpDate is the second load.
    db::fault::arm(Call::get, 0, perLoad + 1, 5);
    EXPECT_EQ(CheckClose(id), 0);
    EXPECT_EQ(log.messages(), Messages{"GetNotice get Abend"});
}

// State 1 passes edit and send but not update, so a null pointer is tried with both results.
TEST_F(StateChecksTest, ChecksAcceptANullOutPointer) {
    const uint32_t id = addNotice({1, open_}, kInRole0);
    EXPECT_EQ(GetNoticeEdit(id, nullptr), 1);
    EXPECT_EQ(GetNoticeSend(id, nullptr), 1);
    EXPECT_EQ(GetNoticeUpDate(id, nullptr), 0);
    EXPECT_EQ(GetNoticeCancelClose(id, nullptr), 1);
}

// CheckContactIn compares the current user's name with each userName in the list and returns 1 on
// an exact match at any position. An empty name is an ordinary value here: it matches an empty
// userName and nothing else.
TEST_F(StateChecksTest, CheckContactInComparesWholeNamesCaseSensitively) {
    struct Case {
        const char* name;
        std::u16string current;
        std::vector<std::u16string> userNames;
        int expected;
    };
    const Case cases[] = {
        {"equal to the second contact", u"tester", {u"other", u"tester"}, 1},
        {"differs only in case", u"tester", {u"Tester", u"TESTER"}, 0},
        {"contact name is a prefix", u"tester", {u"test"}, 0},
        {"current name is a prefix", u"tester", {u"testers"}, 0},
        {"empty list", u"tester", {}, 0},
        {"empty name matches an empty userName", u"", {u"tester", u""}, 1},
        {"empty name against names", u"", {u"tester", u" "}, 0},
        {"name against an empty userName", u"tester", {u""}, 0},
        {"non-ASCII name", u"m\u00fcller", {u"muller", u"m\u00fcller"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the name changes, the user id stays. It is an assertion because after a failure the
        // check would compare with the name of the case before.
        ASSERT_EQ(SetUserID(userId(), c.current.c_str()), 0);
        std::list<stContact> contacts;
        for (const auto& n : c.userNames) contacts.emplace_back().userName = n;
        EXPECT_EQ(CheckContactIn(contacts), c.expected);
    }
}

// CheckClose first runs the update check and returns 0 if that passes. Otherwise it reloads the
// notice and returns 1 when the reloaded notice has a summary, whatever the summary's state: 1 and
// 2 both give 1.
TEST_F(StateChecksTest, CheckCloseIsZeroWhenUpdatableElseFollowsTheSummary) {
    struct Case {
        const char* name;
        RawNotice notice;
        Listed listed;
        uint32_t assignedTaskState;  // 0: no task
        int updatable;
        int close;
    };
    const Case cases[] = {
        {"updatable notice with summary", {3, open_, u"minutes", 1}, kNotListed, 0, 1, 0},
        {"updatable through a task, with summary", {1, open_, u"minutes", 1}, kNotListed, 2, 1, 0},
        {"not updatable, with summary", {1, open_, u"minutes", 1}, kInRole0, 0, 0, 1},
        {"ended, with summary", {3, ended_, u"minutes", 2}, kInRole0, 0, 0, 1},
        {"not updatable, no summary", {1, open_}, kInRole0, 0, 0, 0},
        {"summary state without summary text", {2, ended_, u"", 1}, kInRole0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = addNotice(c.notice, c.listed);
        // The inner call adds the task and returns its id, which becomes the owner of the contact,
        // so the user is assigned to the task and not listed under the notice.
        if (c.assignedTaskState) addContactRow(id, addTaskRow(id, c.assignedTaskState, 0), 7, userName_);
        stNotice* out = nullptr;
        // Confirms the updatable column first, so that a wrong CheckClose result is not mistaken
        // for a wrong update check.
        EXPECT_EQ(GetNoticeUpDate(id, &out), c.updatable);
        EXPECT_EQ(CheckClose(id), c.close);
        if (c.updatable) continue;
        // Past the update check, CheckClose leaves the cache freshly reloaded, not pruned.
        stNotice* cached = nullptr;
        // The update check empties vSummary, so finding the summary in the cache again shows that
        // the reload took place after it.
        GetNoticePoint(&cached);
        EXPECT_EQ(cached->vNotice.size(), 1u);
        EXPECT_EQ(cached->vSummary.size(), c.notice.summary.empty() ? 0u : 1u);
        EXPECT_EQ(cached->vTask.size(), c.assignedTaskState ? 1u : 0u);
    }
}

// GetNoticeCancelClose returns 1 exactly when the user is listed under the notice, in role 0 or 1,
// and leaves the loaded lists as they are.
TEST_F(StateChecksTest, CancelCloseAsksForTheUserAndPrunesNothing) {
    struct Case {
        const char* name;
        Listed listed;
        int expected;
    };
    const Case cases[] = {{"in role 0", kInRole0, 1}, {"in role 1", kInRole1, 1}, {"not listed", kNotListed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notice state, end time, summary state, and the task's state and byte10 are all values
        // that the other checks reject, so any pruning would show up in the sizes below.
        const uint32_t id = addNotice({5, ended_, u"minutes", 5}, c.listed);
        addTaskRow(id, 4, 10);
        stNotice* out = nullptr;
        EXPECT_EQ(GetNoticeCancelClose(id, &out), c.expected);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->vNotice.size(), 1u);
        EXPECT_EQ(out->vSummary.size(), 1u);
        EXPECT_EQ(out->vTask.size(), 1u);
    }
}

TEST_F(StateChecksTest, MeetingIsSendReadsTheSendMark) {
    // The last value is the send mark, and it is non-empty here; the second notice leaves it out
    // and must read as not sent.
    const uint32_t sent = addNoticeRow({1, open_, u"", 0, u"x"});
    const uint32_t unsent = addNoticeRow({1, open_});
    {
        ztest::LogWatch log;
        EXPECT_EQ(MeetingIsSend(sent), 1);
        EXPECT_EQ(MeetingIsSend(unsent), 0);
        EXPECT_EQ(MeetingIsSend(unsent + 10), 0);
        EXPECT_EQ(log.messages(), Messages{});
    }
    ztest::LogWatch log;
    // The fault is tried on the sent notice, whose normal answer is 1, so the 0 is the failure's
    // doing. The message names a field read, not GetNotice, so this check does not go through a
    // whole load.
    db::fault::arm(Call::get, 0, 1, 5);
    EXPECT_EQ(MeetingIsSend(sent), 0);
    EXPECT_EQ(log.messages(), Messages{"GetFieldVaulesString get Abend"});
}

// The three loads run in one read transaction: the later ones are answered from the rows the
// first read, yet each of their component calls can still fail them.
class UpdateLoadsTest : public StateChecksTest {
protected:
    void SetUp() override {
        // The base must run first, as it fixes the clock and fills ended_, which the notice below
        // needs.
        StateChecksTest::SetUp();
        id_ = addNotice({3, ended_, u"minutes", 1}, kInRole0);  // loaded three times
        const uint32_t task = addTaskRow(id_, 2, 0);
        addContactRow(id_, task, 7, userName_);  // the task alone makes the result 1
    }
    long long queries() { return tessik_detail::test::engineQueries(bank()); }
    uint32_t id_ = 0;
};

TEST_F(UpdateLoadsTest, LaterLoadsAskTheEngineForLittle) {
    stNotice* out = nullptr;
    long long start = queries();
    ASSERT_EQ(GetNotice(id_, &out, 0), 1);
    // The cost of one load is measured, not assumed. Three independent loads would take about 3 *
    // once queries, so the limit of 2 * once below fails as soon as the later loads stop sharing
    // rows.
    const long long once = queries() - start;
    start = queries();
    EXPECT_EQ(GetNoticeUpDate(id_, &out), 1);
    EXPECT_LT(queries() - start, 2 * once) << "the three loads read the engine three times over";
}

TEST_F(UpdateLoadsTest, AChildGetOfTheSecondOrThirdLoadStillFailsIt) {
    stNotice* out = nullptr;
    const int before = db::fault::count(Call::get, 2);
    ASSERT_EQ(GetNotice(id_, &out, 0), 1);
    const int contactGetsPerLoad = db::fault::count(Call::get, 2) - before;
    for (int load : {2, 3}) {
        SCOPED_TRACE("load " + std::to_string(load));
        ztest::LogWatch log;
        // Skips the contact gets of the earlier loads and hits the first one of the chosen load:
        // with 4 gets per load that is number 5 for load 2 and number 9 for load 3.
        db::fault::arm(Call::get, 2, (load - 1) * contactGetsPerLoad + 1, 5);
        EXPECT_EQ(GetNoticeUpDate(id_, &out), 0);
        EXPECT_EQ(log.messages(), Messages{"GetContact get Abend"});
        db::fault::reset();
        // The failed call must leave nothing behind, neither a half-read notice in the cache nor a
        // transaction that blocks the next read.
        EXPECT_EQ(GetNoticeUpDate(id_, &out), 1) << "and the next call reads it whole";
    }
}

}  // namespace
