// A seeded random workload of every writer, checked after each operation against a model of
// what the database must hold (in the manner of LevelDB's test against a std::map). One
// operation in ten has a random component call fail; the model applies an operation only when
// the library reported success, so a failure that changed anything, or a success that stored
// something else, shows as a difference.
//
// Default: a short run of fixed seeds. A long run: --seed=N --operations=N (or the environment
// variables ZANDREL_MODEL_SEED and ZANDREL_MODEL_OPERATIONS).
#include <gtest/gtest.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "support/fixture.h"
#include "support/reliability_files.h"

namespace {

namespace fault = VORLAN_PC_DATABASE::fault;

// main reads the environment first and the flags second, so --seed overrides ZANDREL_MODEL_SEED
// and --operations overrides ZANDREL_MODEL_OPERATIONS. Text that strtoull cannot parse gives 0,
// which also means the fixed seeds; gOperations at 0 or below keeps the default of 1000 per seed.
unsigned long long gSeed = 0;  // 0: the fixed seeds of the short run
long gOperations = 0;
// Replaced by argv[0] in main, so that the replay line printed on a difference can be run as it
// stands.
std::string gProgram = "reliability_model_test";

// ---- the model ------------------------------------------------------------------------------

struct ModelTask {
    // The owning notice, also listed the other way round in ModelNotice::tasks. It is kept beside
    // the record because the ids inside the record are not used for rendering: showTask takes both
    // from its arguments when `stored` is true.
    uint32_t noticeId = 0;
    stTask record;  // as written; its lists as stored
};

// The set keeps task ids ascending, and expectedNotice renders them in that order, so GetNotice
// has to deliver tasks by rising id. A summary with empty content stands for a notice that has no
// summary to deliver.
struct ModelNotice {
    stNotice record;  // every stored column and list as stored
    stSummary summary;
    std::set<uint32_t> tasks;
};

// The two maps point at each other: each id in a notice's task set must be a key of `tasks`, and
// that entry's noticeId must name the notice. Adding a task and deleting a notice therefore change
// both maps together; otherwise the at() lookups in expectedNotice and agree throw. The maps'
// ascending order is also the order expected of GetAllID.
struct Model {
    std::map<uint32_t, ModelNotice> notices;
    std::map<uint32_t, ModelTask> tasks;
};

// What a reader delivers of a stored text: cut to the characters its size lets through,
// never keeping half of a surrogate pair.
std::u16string cut(const std::u16string& text, size_t room) {
    if (text.size() <= room) return text;
    size_t n = room;
    // Reading text[n] is in range because the text is longer than `room` here. With room 510, a
    // high surrogate at index 509 and its low half at 510, n drops to 509 and the whole pair is
    // left out.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF) --n;
    return text.substr(0, n);
}

// Limits in UTF-16 units, not in visible characters: kNoticeRoom for a notice's own texts,
// kChildRoom for contact names and accessory texts, kMinutesRoom for summary content and task
// texts. Random::text makes texts of up to about 1600 units, so each limit is crossed during a
// run.
constexpr size_t kNoticeRoom = 510, kChildRoom = 1023, kMinutesRoom = 1022;

std::string show(const std::u16string& text) { return "\"" + ztest::reliability::showText(text) + "\""; }

// With `stored` true the list comes from the model: names are cut as a reader would cut them and
// text7 is shown as empty. A reader that delivered anything in text7 would therefore differ from
// the model.
std::string showContacts(const std::list<stContact>& list, bool stored) {
    std::string out = "[";
    for (const auto& c : list)
        out += std::to_string(c.value1) + " " + show(stored ? cut(c.userName, kChildRoom) : c.userName) + " " +
               show(stored ? u"" : c.text7) + "; ";
    return out + "]";
}

// accessoryId is the component's: it is shown only as present or not.
std::string showAccessories(const std::list<stAccessory>& list, bool stored) {
    std::string out = "[";
    for (const auto& a : list)
        out += std::string(stored || a.accessoryId != 0 ? "id " : "no id ") +
               show(stored ? cut(a.text5, kChildRoom) : a.text5) + " " +
               show(stored ? cut(a.text7, kChildRoom) : a.text7) + " " + std::to_string(a.value6) + "; ";
    return out + "]";
}

// A task as GetTask delivers it (`stored`: the model's record, rendered as the reader would).
std::string showTask(const stTask& t, uint32_t taskId, uint32_t noticeId, bool stored) {
    // The same text is built for both sides, so that two strings can be compared. With `stored`
    // false the record came from a reader: nothing is cut, the record's own ids are shown and the
    // two id arguments are ignored, which is why callers pass 0 for them.
    auto text = [stored](const std::u16string& s) { return show(stored ? cut(s, kMinutesRoom) : s); };
    std::string out = "task " + std::to_string(stored ? taskId : t.taskId) + " of " +
                      std::to_string(stored ? noticeId : t.noticeId) + " " + text(t.text1) + " " +
                      std::to_string(t.state) + " " + std::to_string(t.value4) + " " + std::to_string(t.byte10);
    for (const auto& s : t.texts) out += " " + text(s);
    return out + "\n  7 " + showContacts(t.role7Contacts, stored) + "\n  8 " + showContacts(t.role8Contacts, stored) +
           "\n  a " + showAccessories(t.accessories, stored);
}

std::string showSummary(const stSummary& s, uint32_t noticeId, bool stored) {
    return "summary of " + std::to_string(stored ? noticeId : s.noticeId) + " " +
           show(stored ? cut(s.content, kMinutesRoom) : s.content) + " " + std::to_string(s.state) + " " +
           std::to_string(s.value11) + "\n  6 " + showContacts(s.contacts, stored) + "\n  a " +
           showAccessories(s.accessories, stored);
}

std::string showNoticeColumns(const stNotice& n, bool stored) {
    auto text = [stored](const std::u16string& s) { return show(stored ? cut(s, kNoticeRoom) : s); };
    // Unlike showTask, this takes the id from the record in both modes. The model's record must
    // therefore hold the id that AddNewNotice put into the notice, and later updates must not
    // overwrite it with the random one of a new record.
    std::string out = "notice " + std::to_string(n.noticeId) + " " + std::to_string(n.category) + " " +
                      text(n.sendMark) + " " + std::to_string(n.state) + " " + std::to_string(n.value4) + " " +
                      std::to_string(n.value5) + " " + text(n.text8) + " " + text(n.text9) + " " + text(n.text16) +
                      " " + text(n.startTime) + " " + text(n.endTime) + " " + std::to_string(n.word30) + " " +
                      std::to_string(n.word22) + " " + std::to_string(n.pairedText1.word) + " " +
                      text(n.pairedText1.firstText);
    // Roles 0 to 4 only. The role 5 list is appended by the two callers, since the model expects
    // it to be empty while the reader's side shows what really arrived.
    for (int r = 0; r < 5; ++r) out += "\n  " + std::to_string(r) + " " + showContacts(n.roleContacts[r], stored);
    return out + "\n  a " + showAccessories(n.accessories, stored);
}

// The notice as GetNotice must deliver it.
std::string expectedNotice(const Model& m, uint32_t id) {
    const ModelNotice& n = m.notices.at(id);
    std::string out = showNoticeColumns(n.record, true) + "\n  5 []\n vNotice 1";
    // Content decides whether a summary is expected at all. It can change through AddNewSummary
    // and also through SetFieldVaulesString on column 12, so a summary may disappear and come back
    // with the contacts and accessories it had.
    if (!n.summary.content.empty()) out += "\n " + showSummary(n.summary, id, true);
    int loaded = 0;
    for (uint32_t t : n.tasks) {
        // The counter is compared before it is raised, so tasks 0 to 29 are rendered and the 31st
        // ends the loop. The run lets a notice grow to 33 tasks, which takes it past this limit.
        if (loaded++ == 30) break;  // GetNotice loads the first 30 tasks only
        out += "\n " + showTask(m.tasks.at(t).record, t, id, true);
    }
    return out;
}

std::string readNotice(const stNotice& n) {
    std::string out = showNoticeColumns(n, false) + "\n  5 " + showContacts(n.role5Contacts, false) + "\n vNotice " +
                      std::to_string(n.vNotice.size());
    for (const auto& s : n.vSummary) out += "\n " + showSummary(s, 0, false);
    for (const auto& t : n.vTask) out += "\n " + showTask(t, 0, 0, false);
    return out;
}

// ---- random records -------------------------------------------------------------------------

class Random {
public:
    // Every random choice of a run comes from this one generator, so a seed repeats the same
    // workload. Adding, removing or moving a single draw changes all that follow it, and a seed
    // noted earlier then stands for another run.
    explicit Random(unsigned long long seed) : rng_(seed) {}
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids a division by zero.
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    // A quarter of the values are 0 and a quarter are all ones, the edges of a column's range; the
    // rest are random. Cast to 16 bits, all ones becomes 65535.
    uint32_t number() {
        switch (below(4)) {
            case 0: return 0;
            case 1: return 0xFFFFFFFFu;
            default: return static_cast<uint32_t>(rng_());
        }
    }
    std::u16string text() {
        static const char16_t kAlphabet[] = u"abcXYZ 019-:%'\u00e9\u05d0\u4e2d\u0301";
        // The 1 taken off is the literal's terminating null. A null inside a text would end it
        // early where run passes text.c_str() to SetFieldVaulesString, and the model would then
        // hold more than was written.
        const size_t alphabet = sizeof kAlphabet / sizeof kAlphabet[0] - 1;
        // One text in eight is long, 400 to 1599 units, to reach the readers' cuts; the others
        // have 0 to 23, so empty texts occur too. A surrogate pair appended last can make the
        // result one unit longer than n.
        size_t n = below(8) == 0 ? 400 + below(1200) : below(24);
        std::u16string out;
        while (out.size() < n) {
            if (oneIn(40)) {
                out += u"\U0001F4C5";  // a surrogate pair, now and then across a reader's cut
            } else {
                out += kAlphabet[below(static_cast<uint32_t>(alphabet))];
            }
        }
        return out;
    }
    std::list<stContact> contacts(const std::u16string& user) {
        std::list<stContact> out(below(4));
        for (auto& c : out) {
            c.value1 = number();
            // The current user's name is used often on purpose: category code 5 of GetAllID
            // depends on finding it among role 7 contacts, and random texts would hardly ever
            // match it.
            c.userName = oneIn(3) ? user : text();
            c.text7 = u"never stored";
        }
        return out;
    }
    std::list<stAccessory> accessories() {
        std::list<stAccessory> out(below(3));
        for (auto& a : out) {
            a.text5 = text();
            a.text7 = text();
            a.value6 = number();
            a.accessoryId = 12345;  // never written
        }
        return out;
    }
    stNotice notice(const std::u16string& user) {
        stNotice n;
        // Values 0 to 4. Category 4 is in none of the sets that agree checks, so such a notice
        // must appear under code 0 and under no other code.
        n.category = below(5);
        n.sendMark = oneIn(2) ? u"" : text();
        n.state = number();
        n.value4 = number();
        n.value5 = number();
        n.text8 = text();
        n.text9 = text();
        n.text16 = text();
        n.startTime = text();
        n.endTime = text();
        n.word22 = static_cast<uint16_t>(number());
        n.word30 = static_cast<uint16_t>(number());
        n.pairedText1.word = static_cast<uint16_t>(number());
        n.pairedText1.firstText = text();
        for (auto& role : n.roleContacts) role = contacts(user);
        n.role5Contacts = contacts(user);
        n.accessories = accessories();
        n.noticeId = number();  // overwritten by the add
        return n;
    }
    stSummary summary(const std::u16string& user) {
        stSummary s;
        s.content = oneIn(4) ? u"" : text();
        s.state = number();
        s.value11 = number();
        s.contacts = contacts(user);
        s.accessories = accessories();
        s.noticeId = number();  // not consulted
        return s;
    }
    stTask task(const std::u16string& user) {
        stTask t;
        t.text1 = text();
        t.state = number();
        t.value4 = number();
        for (auto& s : t.texts) s = text();
        t.byte10 = static_cast<uint8_t>(number());
        t.role7Contacts = contacts(user);
        t.role8Contacts = contacts(user);
        t.accessories = accessories();
        t.taskId = number();
        t.noticeId = number();
        return t;
    }
    template <class Map>
    typename Map::key_type pick(const Map& map) {
        // The map must not be empty: begin() would then be end() and must not be dereferenced. run
        // ensures this by forcing an add when there are no notices and by testing the task map
        // before picking from it.
        auto it = map.begin();
        std::advance(it, below(static_cast<uint32_t>(map.size())));
        return it->first;
    }

private:
    std::mt19937_64 rng_;
};

// ---- the run --------------------------------------------------------------------------------

struct Tally {
    // Counts run on across all seeds of the test. `operations` also sets the rhythm of the full
    // sweeps in agree, so it is more than a statistic.
    long operations = 0;
    long armed = 0;
    long fired = 0;
    long failed = 0;  // operations that reported failure
    std::map<std::string, long> succeeded;
};

// run makes each change in the database first, copies it into model_ if it was reported as done,
// and then has agree read everything back. agree itself changes neither side.
class ModelTest : public ztest::DatabaseTest {
protected:
    void run(unsigned long long seed, long operations);

    // Compares every reader with the model; false (with failures added) on any difference.
    bool agree(uint32_t touchedNotice, uint32_t touchedTask);

    Model model_;
    Tally tally_;
};

// An id of 0 means that nothing of that kind was touched. The count and the id lists are compared
// on each call because they are cheap; whole notices are read for the touched one and in the
// periodic sweep.
bool ModelTest::agree(uint32_t touchedNotice, uint32_t touchedTask) {
    bool same = true;
    int count = -1;
    GetAllMeetingCount(&count);
    if (count != static_cast<int>(model_.notices.size())) {
        ADD_FAILURE() << "GetAllMeetingCount " << count << ", model " << model_.notices.size();
        same = false;
    }
    // Category codes of GetAllID as sets of allowed categories; 5 also needs the current user
    // among the notice's task contacts of role 7.
    const std::vector<std::pair<int, std::set<uint32_t>>> categories = {{0, {}},  {1, {0, 1}}, {2, {1}},
                                                                        {3, {0}}, {4, {3}},    {5, {0, 2}}};
    for (const auto& [code, allowed] : categories) {
        std::vector<uint32_t> want;
        for (const auto& [id, n] : model_.notices) {
            if (code != 0 && !allowed.count(n.record.category)) continue;
            if (code == 5) {
                bool holds = false;
                for (uint32_t t : n.tasks)
                    for (const auto& c : model_.tasks.at(t).record.role7Contacts) holds |= c.userName == userName_;
                if (!holds) continue;
            }
            want.push_back(id);
        }
        // Starts with a stray id so that a GetAllID that appends to the list, or leaves it alone
        // when nothing matches, is noticed.
        std::vector<uint32_t> ids{4242};
        GetAllID(&ids, code);
        if (ids != want) {
            std::string got, expected;
            for (uint32_t id : ids) got += " " + std::to_string(id);
            for (uint32_t id : want) expected += " " + std::to_string(id);
            ADD_FAILURE() << "GetAllID " << code << ":" << got << "\nmodel:" << expected;
            same = false;
        }
    }
    // Every notice after a short while, else the ones the operation touched.
    std::vector<uint32_t> notices;
    if (touchedNotice) notices.push_back(touchedNotice);
    // After every eighth operation all notices are read, which finds damage to a notice the
    // operation was not meant to touch. The touched one may be in the list twice; that costs just
    // a second read.
    if (tally_.operations % 8 == 0)
        for (const auto& [id, n] : model_.notices) notices.push_back(id);
    for (uint32_t id : notices) {
        stNotice* n = nullptr;
        const int rc = GetNotice(id, &n, 0);
        // An id that the model no longer has was deleted by this operation, so GetNotice must
        // return 0 for it.
        if (!model_.notices.count(id)) {
            if (rc != 0) {
                ADD_FAILURE() << "GetNotice of removed notice " << id << " returned " << rc;
                same = false;
            }
            continue;
        }
        const std::string got = rc == 1 ? readNotice(*n) : "GetNotice returned " + std::to_string(rc);
        const std::string want = expectedNotice(model_, id);
        if (got != want) {
            ADD_FAILURE() << "GetNotice " << id << "\nread:  " << got << "\nmodel: " << want;
            same = false;
        }
    }
    if (touchedTask) {
        auto it = model_.tasks.find(touchedTask);
        stTask t;
        // If GetTask returned 1 without setting the id, 777 would be shown in place of the model's
        // id and the comparison would fail.
        t.taskId = 777;
        const uint32_t notice = it == model_.tasks.end() ? touchedNotice : it->second.noticeId;
        const int rc = GetTask(&touchedTask, &notice, &t);
        const std::string got = rc == 1 ? showTask(t, 0, 0, false) : "GetTask returned " + std::to_string(rc);
        const std::string want = it == model_.tasks.end() ? showTask(stTask{}, 0, 0, false).replace(5, 1, "777")
                                                          : showTask(it->second.record, touchedTask, notice, true);
        if (got != want) {
            ADD_FAILURE() << "GetTask " << touchedTask << "\nread:  " << got << "\nmodel: " << want;
            same = false;
        }
    }
    return same;
}

// Each round draws an operation, perhaps arms a fault, calls the library, updates model_ when rc
// is 1, disarms the fault and compares. The model must change after the library call and before
// agree.
void ModelTest::run(unsigned long long seed, long operations) {
    Random r(seed);
    static const fault::Call kCalls[] = {fault::Call::get,      fault::Call::add,      fault::Call::update,
                                         fault::Call::erase,    fault::Call::moveNext, fault::Call::readValue,
                                         fault::Call::sequence, fault::Call::commit};
    for (long op = 0; op < operations; ++op) {
        ++tally_.operations;
        // Needed at the start as well as after the operation: the `continue` for a notice with 33
        // tasks leaves the round with its fault still armed.
        fault::reset();
        bool armed = false;
        fault::Call call = fault::Call::get;
        int table = -1, nth = 0;
        if (r.oneIn(10)) {
            armed = true;
            // Mostly the calls that writers make, on any table, early enough to be reached.
            call = r.oneIn(5) ? kCalls[r.below(8)] : kCalls[1 + r.below(3)];
            if (r.oneIn(8)) call = r.oneIn(2) ? fault::Call::commit : fault::Call::sequence;
            // A commit belongs to no single table, so it gets -1. Other calls get -1 two times in
            // three and otherwise one table from 0 to 3.
            table = call == fault::Call::commit || !r.oneIn(3) ? -1 : static_cast<int>(r.below(4));
            nth = 1 + static_cast<int>(r.below(3));
            fault::arm(call, table, nth, r.oneIn(2) ? 1 : 5);
            ++tally_.armed;
        }
        ztest::LogWatch log;
        uint32_t touchedNotice = 0, touchedTask = 0;
        std::string what;
        int rc = 1;
        bool reportsResult = true;
        bool refused = false;  // a value the column does not take
        const bool haveNotice = !model_.notices.empty();
        // A percentage that picks the operation. With no notices it is 0, which leads to
        // AddNewNotice, the one operation that needs no existing row. At 24 notices an add becomes
        // 99, a delete; below 4 notices a delete becomes an add.
        uint32_t kind = haveNotice ? r.below(100) : 0;
        if (kind < 18 && model_.notices.size() >= 24) kind = 99;  // a long run stays at a size that checks fast

        if (kind < 18 || (kind >= 88 && model_.notices.size() < 4)) {
            stNotice n = r.notice(userName_);
            what = "AddNewNotice";
            rc = AddNewNotice(&n);
            if (rc == 1) {
                touchedNotice = n.noticeId;
                ModelNotice& m = model_.notices[n.noticeId];
                m.record = n;
                m.record.role5Contacts.clear();  // stored, never read back
            }
        } else if (kind < 30) {
            const uint32_t id = r.pick(model_.notices);
            const stNotice n = r.notice(userName_);
            what = "UpdateNotice " + std::to_string(id);
            touchedNotice = id;
            rc = UpdateNotice(&n, id);
            if (rc == 1) {
                // Copied field by field because UpdateNotice is to leave the rest alone. Category,
                // sendMark, state, value4 and value5 keep their old values here, so a library that
                // overwrote them with the new record's would be caught.
                stNotice& s = model_.notices[id].record;
                s.text8 = n.text8;
                s.text9 = n.text9;
                s.text16 = n.text16;
                s.startTime = n.startTime;
                s.endTime = n.endTime;
                s.word22 = n.word22;
                s.word30 = n.word30;
                s.pairedText1 = n.pairedText1;
                for (int i = 0; i < 5; ++i) s.roleContacts[i] = n.roleContacts[i];
                s.accessories = n.accessories;
            }
        } else if (kind < 40) {
            const uint32_t id = r.pick(model_.notices);
            stSummary s = r.summary(userName_);
            what = "AddNewSummary " + std::to_string(id);
            touchedNotice = id;
            rc = AddNewSummary(&s, &id);
            if (rc == 1) model_.notices[id].summary = s;
        } else if (kind < 58) {
            uint32_t id = r.pick(model_.notices);
            // Skips the round without a comparison, although it has already been counted in
            // `operations`.
            if (model_.notices[id].tasks.size() >= 33) continue;
            stTask t = r.task(userName_);
            what = "AddNewTask " + std::to_string(id);
            touchedNotice = id;
            rc = AddNewTask(&id, &t);
            if (rc == 1) {
                touchedTask = t.taskId;
                model_.tasks[t.taskId] = {id, t};
                model_.notices[id].tasks.insert(t.taskId);
            }
        } else if (kind < 70 && !model_.tasks.empty()) {
            const uint32_t id = r.pick(model_.tasks);
            ModelTask& m = model_.tasks[id];
            const stTask t = r.task(userName_);
            what = "UpdateTask " + std::to_string(id);
            touchedNotice = m.noticeId;
            touchedTask = id;
            UpdateTask(&t, id, m.noticeId);
            reportsResult = false;
            // UpdateTask returns nothing, so an empty log is taken as success. That is why
            // reportsResult is false: checking that a failure was logged would prove nothing here.
            rc = log.messages().empty() ? 1 : 0;
            if (rc == 1) {
                // text1, state and value4 are not copied: UpdateTask must leave them as they were.
                for (int i = 0; i < 5; ++i) m.record.texts[i] = t.texts[i];
                m.record.byte10 = t.byte10;
                m.record.role7Contacts = t.role7Contacts;
                m.record.role8Contacts = t.role8Contacts;
                m.record.accessories = t.accessories;
            }
        } else if (kind < 78) {
            // A text column of a notice (the minutes' text too) or of a task.
            const bool ofTask = !model_.tasks.empty() && r.oneIn(3);
            // Same order as the `field` array below, entry by entry; a column added to one needs
            // its field at the same place in the other. Column 12 leads to the summary's content,
            // not to the notice's record.
            static const int kNoticeTexts[] = {2, 8, 9, 12, 14, 15, 16, 20};
            static const int kTaskTexts[] = {1, 5, 6, 7, 8, 9};
            const int column = ofTask ? kTaskTexts[r.below(6)] : kNoticeTexts[r.below(8)];
            const uint32_t id = ofTask ? r.pick(model_.tasks) : r.pick(model_.notices);
            const std::u16string text = r.text();
            what = "SetFieldVaulesString " + std::to_string(ofTask) + " " + std::to_string(column) + " " +
                   std::to_string(id);
            if (ofTask) {
                touchedTask = id;
                touchedNotice = model_.tasks[id].noticeId;
            } else {
                touchedNotice = id;
            }
            rc = SetFieldVaulesString(ofTask ? 1 : 0, column, 0, static_cast<int>(id), text.c_str());
            if (rc == 1 && ofTask) {
                // Column 1 is text1 and columns 5 to 9 are texts[0] to texts[4].
                stTask& t = model_.tasks[id].record;
                (column == 1 ? t.text1 : t.texts[column - 5]) = text;
            } else if (rc == 1) {
                ModelNotice& n = model_.notices[id];
                std::u16string* field[] = {
                    &n.record.sendMark,  &n.record.text8,   &n.record.text9,  &n.summary.content,
                    &n.record.startTime, &n.record.endTime, &n.record.text16, &n.record.pairedText1.firstText};
                for (int i = 0; i < 8; ++i)
                    if (kNoticeTexts[i] == column) *field[i] = text;
            }
        } else if (kind < 88) {
            // A number column; now and then a text column, which refuses a number.
            const bool ofTask = !model_.tasks.empty() && r.oneIn(3);
            // The order matters: the first six go with `wide`, the next three with `narrow`, and
            // the last, 8, is the text column that must refuse a number. In kTaskNumbers that text
            // column is 5.
            static const int kNoticeNumbers[] = {1, 3, 4, 5, 10, 11, 17, 22, 30, 8};
            static const int kTaskNumbers[] = {3, 4, 10, 5};
            const int column = ofTask ? kTaskNumbers[r.below(4)] : kNoticeNumbers[r.below(10)];
            const uint32_t id = ofTask ? r.pick(model_.tasks) : r.pick(model_.notices);
            // Column 1 is the category and stays within 0 to 4, so that the category filters keep
            // matching notices.
            const uint32_t number = column == 1 ? r.below(5) : r.number();
            what = "SetFieldVaulesInt " + std::to_string(ofTask) + " " + std::to_string(column) + " " +
                   std::to_string(id) + " " + std::to_string(number);
            if (ofTask) {
                touchedTask = id;
                touchedNotice = model_.tasks[id].noticeId;
            } else {
                touchedNotice = id;
            }
            rc = SetFieldVaulesInt(ofTask ? 1 : 0, column, 0, static_cast<int>(id), static_cast<int>(number));
            const bool text = (ofTask && column == 5) || (!ofTask && column == 8);
            // A 16-bit or 8-bit column may refuse a number wider than itself, or keep its low bits.
            const bool narrow = ofTask ? column == 10 : column == 17 || column == 22 || column == 30;
            // Either outcome is accepted. If 0x12345 is written to column 17 and the call returns
            // 1, the model expects 0x2345; if it fails, the model stays unchanged and `refused`
            // keeps this from counting as a failure without a fault.
            if (narrow && number > (ofTask ? 0xFFu : 0xFFFFu)) {
                refused = true;
                if (rc != 1) {
                    EXPECT_EQ(log.messages(), std::vector<std::string>{"updaste Abend"});
                }
            }
            if (text) {
                refused = true;
                EXPECT_EQ(rc, 0) << "a number written into a text column";
                EXPECT_EQ(log.messages(), std::vector<std::string>{"updaste Abend"});
            } else if (rc == 1 && ofTask) {
                stTask& t = model_.tasks[id].record;
                if (column == 3) t.state = number;
                if (column == 4) t.value4 = number;
                if (column == 10) t.byte10 = static_cast<uint8_t>(number);
            } else if (rc == 1) {
                ModelNotice& n = model_.notices[id];
                uint32_t* wide[] = {&n.record.category, &n.record.state,  &n.record.value4,
                                    &n.record.value5,   &n.summary.state, &n.summary.value11};
                uint16_t* narrow[] = {&n.record.pairedText1.word, &n.record.word22, &n.record.word30};
                for (int i = 0; i < 6; ++i)
                    if (kNoticeNumbers[i] == column) *wide[i] = number;
                for (int i = 0; i < 3; ++i)
                    if (kNoticeNumbers[6 + i] == column) *narrow[i] = static_cast<uint16_t>(number);
            }
        } else {
            const uint32_t id = r.pick(model_.notices);
            what = "DeleteNotice " + std::to_string(id);
            touchedNotice = id;
            rc = DeleteNotice(id);
            if (rc == 1) {
                // The tasks go first, since the list of their ids is lost with the notice.
                for (uint32_t t : model_.notices[id].tasks) model_.tasks.erase(t);
                model_.notices.erase(id);
            }
        }

        // Has to be read before the reset that follows. A fault that fired need not make the
        // operation fail: if the library still returns 1, the model takes the change and agree
        // must find it stored in full.
        const int fired = armed && fault::count(call, table) >= nth ? 1 : 0;
        tally_.fired += fired;
        // Disarmed before the comparison, so that the readers in agree do not run into the fault
        // meant for the writer.
        fault::reset();
        SCOPED_TRACE("seed " + std::to_string(seed) + ", operation " + std::to_string(op) + ": " + what +
                     (armed ? " with fault " + std::to_string(static_cast<int>(call)) + " on table " +
                                  std::to_string(table) + " at call " + std::to_string(nth) +
                                  (fired ? " (fired)" : " (not reached)")
                            : ""));
        if (rc == 1) {
            // Counts by the first word, so "UpdateNotice 17" goes under "UpdateNotice".
            // "AddNewNotice" has no blank; find then gives npos and substr keeps the whole name.
            ++tally_.succeeded[what.substr(0, what.find(' '))];
        } else {
            ++tally_.failed;
            // A failure is always logged, and without a fault only a refused value fails.
            if (reportsResult) {
                EXPECT_FALSE(log.messages().empty()) << "a failure left no log line";
            }
            if (!fired && !refused) ADD_FAILURE() << "failed without a fault";
        }
        EXPECT_FALSE(bank()->inTransaction());
        // Stops at the first difference, because model and database have parted and later
        // comparisons would report the same thing again. op counts from 0, so op + 1 makes the
        // replay include the failing operation.
        if (!agree(touchedNotice, touchedTask)) {
            std::fprintf(stderr, "Replay: %s --seed=%llu --operations=%ld\n", gProgram.c_str(), seed, op + 1);
            return;
        }
    }
    // A last look at everything, also after reopening the file.
    reopen();
    // Rounds down to a multiple of 8: 1003 becomes 1000. The total printed at the end is lower by
    // the same amount.
    tally_.operations -= tally_.operations % 8;  // makes the sweep below cover every notice
    ASSERT_TRUE(agree(0, 0)) << "seed " << seed << " after reopening";
}

TEST_F(ModelTest, RandomWritesWithFaultsAgreeWithTheModel) {
    std::vector<unsigned long long> seeds = {1, 2, 3};
    long operations = 1000;
    if (gSeed != 0) seeds = {gSeed};
    if (gOperations > 0) operations = gOperations;
    for (unsigned long long seed : seeds) {
        model_ = Model{};
        run(seed, operations);
        // run returns nothing, and its EXPECT checks let it go on, so failures are looked up here
        // before the next seed starts.
        if (HasFailure()) return;
        // Each seed starts on an empty file.
        for (const auto& [id, n] : Model{model_}.notices) DeleteNotice(id);
        model_ = Model{};
        // Shows that the deletes left no notice behind; a leftover would otherwise be blamed on
        // the next seed.
        ASSERT_TRUE(agree(0, 0));
    }
    std::printf("%ld operations, %ld faults armed, %ld fired, %ld operations reported failure; succeeded:",
                tally_.operations, tally_.armed, tally_.fired, tally_.failed);
    for (const auto& [name, n] : tally_.succeeded) std::printf(" %s %ld", name.c_str(), n);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* s = std::getenv("ZANDREL_MODEL_SEED")) gSeed = std::strtoull(s, nullptr, 10);
    if (const char* s = std::getenv("ZANDREL_MODEL_OPERATIONS")) gOperations = std::strtol(s, nullptr, 10);
    if (argc > 0) gProgram = argv[0];
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The test's own flags are taken out here, and everything else, the program name included,
        // goes on to GoogleTest.
        if (std::strncmp(argv[i], "--seed=", 7) == 0)
            gSeed = std::strtoull(argv[i] + 7, nullptr, 10);
        else if (std::strncmp(argv[i], "--operations=", 13) == 0)
            gOperations = std::strtol(argv[i] + 13, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    ::testing::InitGoogleTest(&count, rest.data());
    return RUN_ALL_TESTS();
}
