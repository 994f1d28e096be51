// How many times the main calls wait for the server, counted where it costs: at the server's
// socket, through a proxy that counts each burst of the client's data the server answers. A
// remote user pays a network round trip for each, so the writers must not pay one per row: a
// notice with many contacts and files costs as many as one with few.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state_checks.h"
#include "support/exchange_records.h"
#include "support/fault_proxy.h"
#include "support/fixture.h"
#include "support/psql.h"
#include "support/writing_rows.h"
#include "testing/test_support.h"

namespace {

using ztest::writing::sampleNotice;
using ztest::writing::sampleTask;

constexpr uint32_t kUser = 4343;

// What a display shows: its texts and times, and the contacts of each displayed role.
std::vector<std::u16string> displayed(const stNotice& out) {
    std::vector<std::u16string> texts = {out.text8,   out.text9,
                                         out.text16,  out.startTime,
                                         out.endTime, std::u16string(1, static_cast<char16_t>(out.value5))};
    for (const auto& role : out.roleContacts) {
        texts.push_back(u"|");
        for (const stContact& c : role)
            texts.insert(texts.end(), {c.userName, c.text7, std::u16string(1, static_cast<char16_t>(c.value1))});
    }
    return texts;
}

class ServerRoundTrips : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = std::getenv("PGHOST");
        if (!ztest::onServer() || !host) GTEST_SKIP() << "round trips to a server: the PostgreSQL engine only";
        dir_ = std::make_unique<ztest::TempDir>();
        proxy_ = std::make_unique<ztest::FaultProxy>(host);
        ASSERT_TRUE(proxy_->listening());
        direct_ = std::getenv("TESSIK_DATABASE_URL");
        setenv("TESSIK_DATABASE_URL", proxy_->through(direct_).c_str(), 1);
        CMeetingDatabase::setDataDirectory(dir_->path());
        ASSERT_EQ(SetUserID(kUser, u"tester"), 0);
        ASSERT_EQ(OpenDB(), 0);
    }
    void TearDown() override {
        if (!proxy_) return;
        CloseDB();
        setenv("TESSIK_DATABASE_URL", direct_.c_str(), 1);
        proxy_.reset();
        dir_.reset();
    }

    // The flights of one call, made once before so that the statements it sends are prepared
    // (as in any session after its first calls).
    template <class Call>
    int flightsOf(const char* name, Call call) {
        call();
        proxy_->resetFlights();
        call();
        const int n = proxy_->flights();
        std::cout << "round trips of " << name << ": " << n << "\n";
        return n;
    }

    // Two notices added, their ids in ids.
    void addTwo(int contacts, int files, uint32_t (&ids)[2]) {
        for (uint32_t& id : ids) {
            stNotice notice = sampleNotice(contacts, files);
            ASSERT_EQ(AddNewNotice(&notice), 1);
            id = notice.noticeId;
        }
    }

    std::unique_ptr<ztest::TempDir> dir_;
    std::unique_ptr<ztest::FaultProxy> proxy_;
    std::string direct_;
};

TEST_F(ServerRoundTrips, WritersDoNotPayARoundTripPerRow) {
    struct Case {
        int lists;  // contacts per role, and one accessory more
        int most;   // round trips a notice's writers may make
    };
    const Case cases[] = {{1, 3}, {4, 3}};
    int added[2] = {};
    int updated[2] = {};
    int deleted[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("contacts per role " + std::to_string(cases[i].lists));
        stNotice notice = sampleNotice(10 + i, cases[i].lists);
        added[i] = flightsOf("AddNewNotice", [&] { ASSERT_EQ(AddNewNotice(&notice), 1); });
        const uint32_t id = notice.noticeId;
        stNotice changed = sampleNotice(20 + i, cases[i].lists);
        updated[i] = flightsOf("UpdateNotice", [&] { ASSERT_EQ(UpdateNotice(&changed, id), 1); });
        stNotice doomed = sampleNotice(30 + i, cases[i].lists);
        ASSERT_EQ(AddNewNotice(&doomed), 1);
        stNotice other = sampleNotice(40 + i, cases[i].lists);
        ASSERT_EQ(AddNewNotice(&other), 1);
        bool first = true;
        deleted[i] = flightsOf("DeleteNotice", [&] {
            ASSERT_EQ(DeleteNotice(first ? other.noticeId : doomed.noticeId), 1);
            first = false;
        });
        EXPECT_LE(added[i], cases[i].most);
        EXPECT_LE(updated[i], cases[i].most);
        // Its begin, and its erases with its commit.
        EXPECT_LE(deleted[i], 2);
        EXPECT_EQ(ztest::writing::tableRows(zandrel::ContactColumn::noticeId, doomed.noticeId).size(), 0u);
    }
    EXPECT_EQ(added[0], added[1]);
    EXPECT_EQ(updated[0], updated[1]);
}

TEST_F(ServerRoundTrips, SummariesAndTasksAreWrittenInAFewRoundTrips) {
    stNotice notice = sampleNotice(50, 2);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    const uint32_t id = notice.noticeId;
    stSummary summary = ztest::fullSummary();
    EXPECT_LE(flightsOf("AddNewSummary", [&] { ASSERT_EQ(AddNewSummary(&summary, &id), 1); }), 3);
    stTask task = sampleTask(51);
    EXPECT_LE(flightsOf("AddNewTask", [&] { ASSERT_EQ(AddNewTask(&id, &task), 1); }), 3);
    const uint32_t taskId = task.taskId;
    stTask changed = sampleTask(52);
    EXPECT_LE(flightsOf("UpdateTask", [&] { UpdateTask(&changed, taskId, id); }), 3);
}

// A step the server refuses in the middle of a writer's plan (a contact its table's check
// refuses, an erase a trigger refuses) ends the writer as the calls one by one ended it: the same result, messages and
// component calls counted, nothing stored, and the connection fit for the next writer. The
// calls one by one are what the component makes while any fault is armed, here one that never
// fires.
TEST_F(ServerRoundTrips, AFailingStepEndsTheWriterAsTheCallsOneByOneDid) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    const std::string schema = "tessik_user_" + std::to_string(kUser);
    ASSERT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + schema +
                                           ".contacts ADD CONSTRAINT refused CHECK (user_name <> 'refused')")
                    .ok);
    stNotice kept = sampleNotice(70, 2);
    ASSERT_EQ(AddNewNotice(&kept), 1);
    const uint32_t id = kept.noticeId;
    stTask task = sampleTask(71);
    ASSERT_EQ(AddNewTask(&id, &task), 1);
    const uint32_t taskId = task.taskId;
    stContact refused;
    refused.userName = u"refused";
    auto withRefused = [&](std::list<stContact>& contacts) { contacts.insert(std::next(contacts.begin()), refused); };

    // DeleteNotice sends its commit with its erases: an erase the server refuses (a trigger of one
    // table raises) has it skip that commit, so that the erases before it are undone too.
    auto refusingDeletesFrom = [&](const std::string& table) {
        return "CREATE FUNCTION " + schema +
               ".refuse() RETURNS trigger LANGUAGE plpgsql AS $f$BEGIN RAISE EXCEPTION 'refused'; END$f$; CREATE "
               "TRIGGER refuse BEFORE DELETE ON " +
               schema + "." + table + " FOR EACH ROW EXECUTE FUNCTION " + schema + ".refuse()";
    };
    struct Case {
        const char* name;
        std::string refusal;  // made before the write, dropped after (with the function refuse)
        std::function<int()> write;
    };
    auto deleteKept = [&] { return DeleteNotice(id); };
    const Case cases[] = {
        {"DeleteNotice, its first erase refused", refusingDeletesFrom("accessories"), deleteKept},
        {"DeleteNotice, one between", refusingDeletesFrom("tasks"), deleteKept},
        {"DeleteNotice, its last erase refused", refusingDeletesFrom("notices"), deleteKept},
        {"AddNewNotice", "",
         [&] {
             stNotice n = sampleNotice(72, 2);
             withRefused(n.roleContacts[3]);
             return AddNewNotice(&n) * 10 + (n.noticeId == 0 ? 0 : 1);
         }},
        {"UpdateNotice", "",
         [&] {
             stNotice n = sampleNotice(73, 2);
             withRefused(n.role5Contacts);
             return UpdateNotice(&n, id);
         }},
        {"AddNewSummary", "",
         [&] {
             stSummary summary = ztest::fullSummary();
             summary.contacts.push_back(refused);
             return AddNewSummary(&summary, &id);
         }},
        {"AddNewTask", "",
         [&] {
             stTask t = sampleTask(74);
             withRefused(t.role7Contacts);
             return AddNewTask(&id, &t) * 10 + (t.taskId == 0 ? 0 : 1);
         }},
        {"UpdateTask", "",
         [&] {
             stTask t = sampleTask(75);
             t.role8Contacts.push_back(refused);
             UpdateTask(&t, taskId, id);
             return 0;
         }},
    };
    const fault::Call calls[] = {fault::Call::get,   fault::Call::add,      fault::Call::update,
                                 fault::Call::erase, fault::Call::sequence, fault::Call::commit};
    struct Seen {
        int result;
        std::vector<std::string> messages;
        std::vector<int> counts;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.refusal.empty()) {
            ASSERT_TRUE(ztest::psqlOn(direct_, c.refusal).ok);
        }
        const auto before = ztest::writing::dumpTables();
        Seen seen[2];
        for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
            fault::reset();
            if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
            ztest::LogWatch log;
            seen[oneByOne].result = c.write();
            seen[oneByOne].messages = log.messages();
            for (fault::Call call : calls) seen[oneByOne].counts.push_back(fault::count(call, -1));
            fault::reset();
            EXPECT_EQ(ztest::writing::dumpTables(), before);
        }
        if (!c.refusal.empty()) {
            ASSERT_TRUE(ztest::psqlOn(direct_, "DROP FUNCTION " + schema + ".refuse() CASCADE").ok);
        }
        EXPECT_EQ(seen[0].result, seen[1].result);
        EXPECT_EQ(seen[0].messages, seen[1].messages);
        EXPECT_FALSE(seen[0].messages.empty());
        EXPECT_EQ(seen[0].counts, seen[1].counts);
        stNotice next = sampleNotice(76, 1);
        EXPECT_EQ(AddNewNotice(&next), 1);
        ASSERT_EQ(DeleteNotice(next.noticeId), 1);
    }
    EXPECT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + schema + ".contacts DROP CONSTRAINT refused").ok);
}

// A child table the server cannot read fails GetNotice as when each table was read on its own
// (as while a fault is armed): the same result and messages, the tables read before it read.
TEST_F(ServerRoundTrips, AChildTableTheServerCannotReadFailsTheReaderAsBefore) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    const std::string tasks = "tessik_user_" + std::to_string(kUser) + ".tasks";
    stNotice notice = sampleNotice(80, 2);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    const uint32_t id = notice.noticeId;
    ASSERT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + tasks + " RENAME COLUMN text_a TO gone").ok);
    struct Seen {
        int result;
        std::vector<std::string> messages;
        size_t contacts;
    };
    Seen seen[2];
    for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
        fault::reset();
        if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
        ztest::LogWatch log;
        stNotice* out = nullptr;
        seen[oneByOne].result = GetNotice(id, &out, 0);
        seen[oneByOne].messages = log.messages();
        seen[oneByOne].contacts = out ? out->roleContacts[1].size() : 0;
        fault::reset();
    }
    EXPECT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + tasks + " RENAME COLUMN gone TO text_a").ok);
    EXPECT_EQ(seen[0].result, 0);
    EXPECT_EQ(seen[0].result, seen[1].result);
    EXPECT_FALSE(seen[0].messages.empty());
    EXPECT_EQ(seen[0].messages, seen[1].messages);
    EXPECT_EQ(seen[0].contacts, seen[1].contacts);
    stNotice* out = nullptr;
    EXPECT_EQ(GetNotice(id, &out, 0), 1);
}

// A whole notice not read before is read in one round trip, its begin, the change counter, its
// row and child rows and its commit sent together; a notice's display likewise in one.
// The list view's figure is reported beside them. Each is measured on a notice it has not read
// before (the second of two).
TEST_F(ServerRoundTrips, AWholeNoticeIsReadInAFewRoundTrips) {
    uint32_t ids[2];
    addTwo(60, 3, ids);
    stNotice* out = nullptr;
    int call = 0;
    EXPECT_LE(flightsOf("GetNotice", [&] { ASSERT_EQ(GetNotice(ids[call++ % 2], &out, 0), 1); }), 1);
    EXPECT_EQ(out->roleContacts[2].size(), 5u);  // sampleNotice: role r has r + k contacts
    EXPECT_LE(flightsOf("GetDisplayNotice", [&] { ASSERT_EQ(GetDisplayNotice(ids[call++ % 2], &out, 0), 1); }), 1);
    EXPECT_EQ(out->roleContacts[2].size(), 5u);
    EXPECT_EQ(out->roleContacts[4].size(), 7u);
    for (int i = 0; i < 18; ++i) {
        stNotice more = sampleNotice(61 + i, 1);
        ASSERT_EQ(AddNewNotice(&more), 1);
    }
    // The displays answered from the rows the listing read with it.
    EXPECT_LE(flightsOf("a list view of 20",
                        [&] {
                            std::vector<uint32_t> all;
                            GetAllID(&all, 0);
                            ASSERT_EQ(all.size(), 20u);
                            for (uint32_t n : all) ASSERT_EQ(GetDisplayNotice(n, &out, 0), 1);
                        }),
              3);
}

// A new session's open costs a few round trips whatever it checks: each statement it sends the
// first time goes to the server with its execution, not in a round trip before it (the open's
// begin with the first of them), and the moved mark the bank asks for next is read with the
// state.
TEST_F(ServerRoundTrips, ABanksOpenTakesAFewRoundTrips) {
    uint32_t ids[2];
    addTwo(90, 2, ids);
    CloseDB();
    proxy_->resetFlights();
    ASSERT_EQ(OpenDB(), 0);
    const int opening = proxy_->flights();
    std::cout << "round trips of an open: " << opening << "\n";
    // The connection's start and its settings; the schema's facts with the begin, the state with
    // the moved mark, and the columns with the commit. One more where the server's answer comes
    // in two bursts.
    EXPECT_LE(opening, 6) << "the open of a bank";
    stNotice* out = nullptr;
    EXPECT_EQ(GetNotice(ids[0], &out, 0), 1) << "the bank opened is read as before";
}

// The display of a listed notice is answered from the rows its listing read only while nothing
// may have changed them; else it reads as it does without a listing before it, in one round trip,
// and shows what is stored now.
TEST_F(ServerRoundTrips, AListedDisplayIsReadAgainWhereItsRowsMayHaveChanged) {
    VORLAN_PC_DATABASE::CDatabank* bank = CMeetingDatabase::getObject(kUser);
    ASSERT_NE(bank, nullptr);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 52; ++i) {
        stNotice notice = sampleNotice(100 + i, 1);
        ASSERT_EQ(AddNewNotice(&notice), 1);
        ids.push_back(notice.noticeId);
    }
    const std::string notices = "tessik_user_" + std::to_string(kUser) + ".notices";
    auto otherProgramSets = [&](uint32_t id, const std::string& title) {
        // Another program writing through the engine, on a connection of its own.
        const std::string set = std::string(ZANDREL_TOOL_PATH) + " --user " + std::to_string(kUser) +
                                " -q field set notices title --text " + title +
                                " --where notice_id=" + std::to_string(id);
        ASSERT_EQ(std::system(set.c_str()), 0) << set;
    };
    struct Case {
        const char* name;
        std::function<void(uint32_t)> between;  // between the listing and the display
        std::u16string title;                   // what the display then shows
        int flights;                            // of the display
        long long keptFor = 1000;               // how long listed rows stand unheard
    };
    const Case cases[] = {
        {"nothing changed", [](uint32_t) {}, u"", 0},
        {"another program's write through the engine", [&](uint32_t id) { otherProgramSets(id, "second"); }, u"second",
         1},
        {"this connection's own write",
         [&](uint32_t id) {
             stNotice changed = sampleNotice(200, 1);
             changed.text8 = u"third";
             ASSERT_EQ(UpdateNotice(&changed, id), 1);
         },
         u"third", 1},
        {"a write that is not the engine's, after the bound",
         [&](uint32_t id) {
             ASSERT_TRUE(ztest::psqlOn(
                             direct_, "UPDATE " + notices + " SET title='fourth' WHERE notice_id=" + std::to_string(id))
                             .ok);
         },
         u"fourth", 1, 0},
    };
    stNotice* out = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tessik_detail::test::keepListedDisplaysFor(bank, c.keptFor);
        const uint32_t id = ids[3];
        ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);  // forget the one kept
        std::vector<uint32_t> listed;
        GetAllID(&listed, 0);
        ASSERT_EQ(listed.size(), ids.size());
        c.between(id);
        proxy_->resetFlights();
        ASSERT_EQ(GetDisplayNotice(id, &out, 0), 1);
        EXPECT_EQ(proxy_->flights(), c.flights);
        if (!c.title.empty()) {
            EXPECT_EQ(out->text8, c.title);
        }
    }
    tessik_detail::test::keepListedDisplaysFor(bank, 1000);

    // Only the first 50 listed are read ahead: the display of one beyond them reads as before.
    std::vector<uint32_t> listed;
    GetAllID(&listed, 0);
    ASSERT_EQ(listed.size(), ids.size());
    proxy_->resetFlights();
    ASSERT_EQ(GetDisplayNotice(listed[49], &out, 0), 1);
    EXPECT_EQ(proxy_->flights(), 0);
    ASSERT_EQ(GetDisplayNotice(listed[50], &out, 0), 1);
    EXPECT_EQ(proxy_->flights(), 1);
    // Inside a caller's transaction the display reads in its snapshot, never from listed rows.
    GetAllID(&listed, 0);
    ASSERT_EQ(bank->begin(), 0);
    proxy_->resetFlights();
    ASSERT_EQ(GetDisplayNotice(listed[0], &out, 0), 1);
    EXPECT_GE(proxy_->flights(), 1);
    EXPECT_EQ(bank->commit(), 0);
}

// A display answered from the rows its listing read gives what its calls one by one give (as
// while a fault is armed, when nothing is read ahead): the same texts and contacts of every
// displayed role (not the task's, not those of roles beyond them), the same component calls
// counted, the same log lines; for a notice with contacts, one without and one not found.
TEST_F(ServerRoundTrips, AListedDisplayGivesWhatItsCallsGive) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    stNotice full = sampleNotice(300, 3);
    full.role5Contacts.push_back(full.roleContacts[1].front());
    ASSERT_EQ(AddNewNotice(&full), 1);
    stTask task = sampleTask(301);
    ASSERT_EQ(AddNewTask(&full.noticeId, &task), 1);
    stNotice bare;
    bare.text8 = u"no contacts";
    ASSERT_EQ(AddNewNotice(&bare), 1);
    const fault::Call calls[] = {fault::Call::get, fault::Call::moveNext, fault::Call::readValue};
    for (const uint32_t id : {full.noticeId, bare.noticeId, full.noticeId + 1000}) {
        SCOPED_TRACE("notice " + std::to_string(id));
        struct Seen {
            int result;
            std::vector<std::u16string> texts;
            std::vector<int> counts;
            std::vector<std::string> messages;
            int flights;
        };
        Seen seen[2];
        for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
            stNotice* out = nullptr;
            ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);
            fault::reset();
            if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
            std::vector<uint32_t> listed;
            GetAllID(&listed, 0);
            ASSERT_EQ(listed.size(), 2u);
            fault::reset();
            if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
            ztest::LogWatch log;
            proxy_->resetFlights();
            seen[oneByOne].result = GetDisplayNotice(id, &out, 0);
            seen[oneByOne].flights = proxy_->flights();
            seen[oneByOne].messages = log.messages();
            for (fault::Call call : calls) seen[oneByOne].counts.push_back(fault::count(call, -1));
            fault::reset();
            ASSERT_NE(out, nullptr);
            seen[oneByOne].texts = displayed(*out);
        }
        const bool listed = id != full.noticeId + 1000;
        EXPECT_EQ(seen[0].result, 1);  // a notice not found shows nothing
        EXPECT_EQ(seen[0].flights, listed ? 0 : 1) << "answered from the listed rows";
        EXPECT_EQ(seen[0].result, seen[1].result);
        EXPECT_EQ(seen[0].texts, seen[1].texts);
        EXPECT_EQ(seen[0].counts, seen[1].counts);
        EXPECT_EQ(seen[0].messages, seen[1].messages);
    }
}

// GetAllID reading ahead gives its ids, log lines and component calls counted as without reading
// ahead (as while a fault is armed); also where a table the display rows are read from is one the
// server cannot read, which fails the transaction the listing is sent in, and where the server
// refuses the listing itself.
TEST_F(ServerRoundTrips, AListingIsAnsweredAsBeforeWhereTheServerRefusesWhatItReadsAhead) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    const std::string schema = "tessik_user_" + std::to_string(kUser);
    stNotice notice = sampleNotice(500, 1);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    struct Case {
        const char* name;
        std::string breaks, mends;
        size_t ids;
    };
    const Case cases[] = {
        {"nothing refused", "", "", 1},
        {"contacts unreadable", "ALTER TABLE " + schema + ".contacts RENAME COLUMN user_name TO gone",
         "ALTER TABLE " + schema + ".contacts RENAME COLUMN gone TO user_name", 1},
        {"notices unreadable", "ALTER TABLE " + schema + ".notices RENAME COLUMN notice_id TO gone",
         "ALTER TABLE " + schema + ".notices RENAME COLUMN gone TO notice_id", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.breaks.empty()) {
            ASSERT_TRUE(ztest::psqlOn(direct_, c.breaks).ok);
        }
        std::vector<uint32_t> ids[2];
        std::vector<std::string> messages[2];
        std::vector<int> counts[2];
        for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
            fault::reset();
            if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
            ztest::LogWatch log;
            GetAllID(&ids[oneByOne], 0);
            messages[oneByOne] = log.messages();
            for (fault::Call call : {fault::Call::get, fault::Call::moveNext, fault::Call::readValue})
                counts[oneByOne].push_back(fault::count(call, -1));
            fault::reset();
        }
        if (!c.mends.empty()) {
            EXPECT_TRUE(ztest::psqlOn(direct_, c.mends).ok);
        }
        EXPECT_EQ(counts[0], counts[1]);
        EXPECT_EQ(ids[0].size(), c.ids);
        EXPECT_EQ(ids[0], ids[1]);
        EXPECT_EQ(messages[0], messages[1]);
        EXPECT_EQ(messages[0].empty(), c.ids == 1);
    }
    std::vector<uint32_t> ids;
    GetAllID(&ids, 0);
    EXPECT_EQ(ids, std::vector<uint32_t>{notice.noticeId});
}

// Through a pooler in transaction mode no session keeps a LISTEN, so nothing can tell listed rows
// current: every display reads, and shows a change made between the listing and it.
TEST_F(ServerRoundTrips, ThroughAPoolerInTransactionModeADisplayReadsWhatIsStored) {
    const char* folder = std::getenv("TESSIK_PGBOUNCER_TRANSACTION");
    if (!folder) GTEST_SKIP() << "no pgbouncer (Debian package pgbouncer)";
    ztest::Psql database = ztest::psqlOn(direct_, "SELECT current_database()");
    ASSERT_TRUE(database.ok);
    while (!database.out.empty() && database.out.back() == '\n') database.out.pop_back();
    CloseDB();
    setenv("TESSIK_DATABASE_URL",
           ("host=" + std::string(folder) + " port=6432 dbname=" + database.out + " tessik_pool=transaction").c_str(),
           1);
    ASSERT_EQ(OpenDB(), 0);
    stNotice notice = sampleNotice(400, 1);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    std::vector<uint32_t> listed;
    GetAllID(&listed, 0);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(
        ztest::psqlOn(direct_, "UPDATE tessik_user_" + std::to_string(kUser) +
                                   ".notices SET title='pooled' WHERE notice_id=" + std::to_string(notice.noticeId))
            .ok);
    stNotice* out = nullptr;
    ASSERT_EQ(GetDisplayNotice(notice.noticeId, &out, 0), 1);
    EXPECT_EQ(out->text8, u"pooled");
}

// The display read with its row and contacts asked for together gives what its calls one by one
// give (as while a fault is armed): the same texts and contacts of every role, the same
// component calls counted, for a notice that is there and one that is not.
TEST_F(ServerRoundTrips, ADisplayReadTogetherGivesWhatItsCallsGive) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    stNotice notice = sampleNotice(90, 3);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    const fault::Call calls[] = {fault::Call::get, fault::Call::moveNext, fault::Call::readValue};
    for (const uint32_t id : {notice.noticeId, notice.noticeId + 1000}) {
        SCOPED_TRACE("notice " + std::to_string(id));
        struct Seen {
            int result;
            std::vector<std::u16string> texts;
            std::vector<int> counts;
        };
        Seen seen[2];
        for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
            stNotice* out = nullptr;
            ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);  // forget the one kept
            fault::reset();
            if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
            seen[oneByOne].result = GetDisplayNotice(id, &out, 0);
            for (fault::Call call : calls) seen[oneByOne].counts.push_back(fault::count(call, -1));
            fault::reset();
            ASSERT_NE(out, nullptr);
            seen[oneByOne].texts = displayed(*out);
        }
        EXPECT_EQ(seen[0].result, 1);
        EXPECT_EQ(seen[0].result, seen[1].result);
        EXPECT_EQ(seen[0].texts, seen[1].texts);
        EXPECT_EQ(seen[0].counts, seen[1].counts);
    }
}

// A contacts table the server cannot read fails the display read sent with its begin and commit
// as it failed the calls one by one: the same result and messages, and the next read is served.
TEST_F(ServerRoundTrips, ADisplayReadTheServerRefusesFailsAsItsCallsDid) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    const std::string contacts = "tessik_user_" + std::to_string(kUser) + ".contacts";
    stNotice notice = sampleNotice(95, 2);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    ASSERT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + contacts + " RENAME COLUMN user_name TO gone").ok);
    int results[2];
    std::vector<std::string> messages[2];
    for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
        stNotice* out = nullptr;
        ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);
        fault::reset();
        if (oneByOne) fault::arm(fault::Call::commit, -1, 1 << 30);
        ztest::LogWatch log;
        results[oneByOne] = GetDisplayNotice(notice.noticeId, &out, 0);
        messages[oneByOne] = log.messages();
        fault::reset();
    }
    EXPECT_TRUE(ztest::psqlOn(direct_, "ALTER TABLE " + contacts + " RENAME COLUMN gone TO user_name").ok);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_FALSE(messages[0].empty());
    EXPECT_EQ(messages[0], messages[1]);
    stNotice* out = nullptr;
    EXPECT_EQ(GetDisplayNotice(notice.noticeId, &out, 0), 1);
    EXPECT_EQ(out->roleContacts[1].size(), 3u);
}

// Inside a caller's read transaction the display reads in that transaction's snapshot, which
// stays open for the caller: a change another connection commits meanwhile is seen only after
// the caller's commit.
TEST_F(ServerRoundTrips, ADisplayReadInsideACallersTransactionKeepsItsSnapshot) {
    stNotice notice = sampleNotice(97, 1);
    ASSERT_EQ(AddNewNotice(&notice), 1);
    const std::string table = "tessik_user_" + std::to_string(kUser) + ".notices";
    VORLAN_PC_DATABASE::CDatabank* bank = CMeetingDatabase::getObject(kUser);
    ASSERT_NE(bank, nullptr);
    stNotice* out = nullptr;
    ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);
    ASSERT_EQ(bank->begin(), 0);
    ASSERT_EQ(GetDisplayNotice(notice.noticeId, &out, 0), 1);
    EXPECT_TRUE(bank->inTransaction());
    ASSERT_TRUE(ztest::psqlOn(direct_, "UPDATE " + table +
                                           " SET title='changed' WHERE notice_id=" + std::to_string(notice.noticeId))
                    .ok);
    ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);
    ASSERT_EQ(GetDisplayNotice(notice.noticeId, &out, 0), 1);
    EXPECT_EQ(out->text8, notice.text8);
    EXPECT_EQ(bank->commit(), 0);
    ASSERT_EQ(GetDisplayNotice(0, &out, 1), 1);
    ASSERT_EQ(GetDisplayNotice(notice.noticeId, &out, 0), 1);
    EXPECT_EQ(out->text8, u"changed");
}

// Each state check in at most two round trips, on a notice it read just before and on two
// notices in turn: CheckClose's two loads share one transaction.
TEST_F(ServerRoundTrips, EveryStateCheckTakesAtMostTwoRoundTrips) {
    uint32_t ids[2];
    for (uint32_t& id : ids) {
        stNotice notice = sampleNotice(90, 2);
        notice.state = 3;
        ASSERT_EQ(AddNewNotice(&notice), 1);
        id = notice.noticeId;
    }
    stNotice* out = nullptr;
    for (const auto& [name, check] : zbench::stateChecks(out)) {
        SCOPED_TRACE(name);
        EXPECT_LE(flightsOf(name, [&] { check(ids[0]); }), 2);
        int call = 0;
        EXPECT_LE(flightsOf(name, [&] { check(ids[call++ % 2]); }), 2);
    }
}

}  // namespace

#ifdef ZANDREL_TOOL_PATH
// The tool's list and export of a few hundred notices read them in batches, each batch's tables
// in one round trip: a handful of round trips for all of them, not one per table and batch.
TEST_F(ServerRoundTrips, ListAndExportReadManyNoticesInAFewRoundTrips) {
    constexpr int kMany = 300;
    for (int i = 0; i < kMany; ++i) {
        stNotice notice = sampleNotice(200 + i % 50, 1 + i % 2);
        ASSERT_EQ(AddNewNotice(&notice), 1);
    }
    CloseDB();
    const std::string exported = dir_->path() + "/export.jsonl";
    // The tool's own start (connecting, the session, the layout's checks) is paid by every command
    // alike; what a command adds beyond a list of 20 is its reading of the notices.
    const std::string arguments[] = {"list --limit 20", "list", "export " + exported};
    int trips[3] = {};
    for (int i = 0; i < 3; ++i) {
        proxy_->resetFlights();
        const std::string command = std::string(ZANDREL_TOOL_PATH) + " --user " + std::to_string(kUser) +
                                    " --name tester " + arguments[i] + " > " + dir_->path() + "/out 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << arguments[i];
        trips[i] = proxy_->flights();
        std::cout << "round trips of zandrel " << arguments[i].substr(0, arguments[i].find(' ', 5)) << " (" << kMany
                  << " notices): " << trips[i] << "\n";
    }
    EXPECT_LE(trips[1], trips[0]) << "the whole list costs more than its first 20";
    // The ids and whether the calendars moved to their table, then one round trip for each batch
    // of 100 notices' six tables; and two for the start, whose round trips vary by as many from
    // run to run (a table by table read adds five a batch).
    EXPECT_LE(trips[2] - trips[0], 4 + (kMany + 99) / 100) << "the export reads its tables one by one";
    ASSERT_EQ(OpenDB(), 0);
}
#endif
