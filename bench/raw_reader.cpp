/*
 * Reads notices through prepared SQLite statements, filling an stNotice in three ways that differ
 * in which queries they run. The constructor opens one connection and compiles its statements up
 * front; the readers then rebind and step those shared statements, so calls on one reader must not
 * overlap. Each reader empties the lists it will append to, begins a transaction, looks up the
 * notice row, and gathers child rows only if that row exists. Results are copied out of SQLite as
 * they are read, so the filled structure does not depend on the connection.
 */
#include "raw_reader.h"

#include <cstdio>
#include <cstdlib>

namespace zbench {

RawStatement::RawStatement(sqlite3* db, const char* sql) {
    // The length of -1 makes SQLite read the text up to its terminator, and the persistent flag
    // tells it the statement will be kept and reused. A failure aborts, so a constructed object
    // always holds a usable statement.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw reader: %s: %s\n", sql, sqlite3_errmsg(db));
        std::abort();
    }
}

RawStatement::~RawStatement() { sqlite3_finalize(stmt_); }

// The reset must come first, because SQLite refuses to bind to a statement that has been stepped
// and not reset. Parameters count from 1, hence the ++i before use. A reset keeps old bindings, so
// callers pass a number for each placeholder. Widening to 64 bits keeps large ids positive:
// 4294967295 is not bound as -1.
bool RawStatement::start(std::initializer_list<uint32_t> numbers) {
    sqlite3_reset(stmt_);
    int i = 0;
    for (uint32_t n : numbers) sqlite3_bind_int64(stmt_, ++i, n);
    return next();
}

// Anything other than a row gives false, an error as well as the end of the rows, so the reading
// loops stop on either.
bool RawStatement::next() { return sqlite3_step(stmt_) == SQLITE_ROW; }

// SQLite owns the returned buffer and may free or reuse it at the next step or reset, so the text
// is copied here. The size comes in bytes and is halved to UTF-16 units: 10 bytes make 5 units. It
// is asked for after the text call, which does any conversion to UTF-16 first. A NULL column
// becomes an empty string.
std::u16string RawStatement::text(int column) const {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
    return p ? std::u16string(p, static_cast<size_t>(sqlite3_column_bytes16(stmt_, column)) / 2) : std::u16string();
}

// The reset after the single step leaves the statement idle and ready for its next use; the step's
// outcome is not reported.
void RawStatement::run(std::initializer_list<uint32_t> numbers) {
    start(numbers);
    sqlite3_reset(stmt_);
}

void openAsTheLibrary(sqlite3* db, Mapping mapping) {
    sqlite3_busy_timeout(db, 5000);
    const char* sql = mapping == Mapping::mapped ? "PRAGMA synchronous=FULL;PRAGMA mmap_size=1073741824"
                                                 : "PRAGMA synchronous=FULL;PRAGMA mmap_size=0";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw baseline: %s: %s\n", sql, sqlite3_errmsg(db));
        std::abort();
    }
}

RawReader::RawReader(const std::string& path, Mapping mapping) {
    // Without the create flag a missing file is an error instead of a new empty database. NOMUTEX
    // drops SQLite's own locking of the connection, so two threads must not use this reader at the
    // same time.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw reader: cannot open %s\n", path.c_str());
        std::abort();
    }
    openAsTheLibrary(db_, mapping);
    // A plain BEGIN takes no lock by itself; the first SELECT after it fixes the snapshot that the
    // later queries of the same call see.
    begin_ = add("BEGIN");
    commit_ = add("COMMIT");
    // Exactly the text the component compiles for each of the library's reads.
    notice_ = add(
        "SELECT \"notice_id\",\"category\",\"send_mark\",\"state\",\"value4\",\"value5\",\"title\",\"text9\","
        "\"text16\",\"start_time\",\"end_time\",\"word30\",\"word22\",\"paired_word\",\"paired_text\" FROM \"notices\" "
        "WHERE (\"notice_id\"=?) ORDER BY \"notice_id\"");
    // The owner is the notice's own id for its direct and summary contacts, and a task's id for
    // that task's contacts.
    contacts_ =
        add("SELECT \"user_name\",\"text7\",\"person_number\" FROM \"contacts\" WHERE (\"notice_id\"=? AND "
            "\"owner_id\"=? AND \"role\"=?) ORDER BY \"contact_id\"");
    accessories_ =
        add("SELECT \"accessory_id\",\"text5\",\"value6\",\"text7\" FROM \"accessories\" WHERE (\"notice_id\"=? AND "
            "\"owner_id\"=? AND \"kind\"=?) ORDER BY \"accessory_id\"");
    summary_ =
        add("SELECT \"notice_id\",\"summary_state\",\"summary_value11\",\"summary_content\" FROM \"notices\" WHERE "
            "(\"notice_id\"=?) ORDER BY \"notice_id\"");
    taskIds_ = add("SELECT \"task_id\" FROM \"tasks\" WHERE (\"notice_id\"=?) ORDER BY \"task_id\"");
    task_ = add(
        "SELECT \"task_id\",\"text1\",\"notice_id\",\"state\",\"value4\",\"text_a\",\"text_b\",\"text_c\",\"text_d\","
        "\"text_e\",\"byte10\" FROM \"tasks\" WHERE (\"task_id\"=? AND \"notice_id\"=?) ORDER BY \"task_id\"");
    display_ =
        add("SELECT \"title\",\"text9\",\"text16\",\"start_time\",\"end_time\",\"value5\" FROM \"notices\" WHERE "
            "(\"notice_id\"=?) ORDER BY \"notice_id\"");
    // Sorting by contact_id last keeps the rows of one owner and role in the same order as the
    // per-role query gives, so appending them builds equal lists.
    allContacts_ =
        add("SELECT \"owner_id\",\"role\",\"user_name\",\"text7\",\"person_number\" FROM \"contacts\" WHERE "
            "\"notice_id\"=? ORDER BY \"notice_id\",\"owner_id\",\"role\",\"contact_id\"");
    allAccessories_ =
        add("SELECT \"owner_id\",\"kind\",\"accessory_id\",\"text5\",\"value6\",\"text7\" FROM \"accessories\" WHERE "
            "\"notice_id\"=? ORDER BY \"notice_id\",\"owner_id\",\"kind\",\"accessory_id\"");
    allTasks_ = add(
        "SELECT \"task_id\",\"text1\",\"notice_id\",\"state\",\"value4\",\"text_a\",\"text_b\",\"text_c\",\"text_d\","
        "\"text_e\",\"byte10\" FROM \"tasks\" WHERE \"notice_id\"=? ORDER BY \"task_id\"");
}

// The statements are finalized before the close, because sqlite3_close_v2 puts off the real
// closing while any statement is still alive.
RawReader::~RawReader() {
    for (RawStatement* s : owned_) delete s;
    sqlite3_close_v2(db_);
}

// The vector holds pointers, so a returned statement stays at its address when the vector grows.
// The destructor deletes it; callers must not.
RawStatement* RawReader::add(const char* sql) {
    owned_.push_back(new RawStatement(db_, sql));
    return owned_.back();
}

void RawReader::exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

namespace {

// Empties lists only. The plain fields are overwritten when a row is read, so after a lookup that
// finds nothing they still hold what the caller passed in.
void clear(stNotice& n) {
    for (auto& l : n.roleContacts) l.clear();
    n.accessories.clear();
    n.vSummary.clear();
    n.vTask.clear();
}

// The indexes count from 0 and follow the select list of notice_, so the two must change together.
// Note that word30 comes before word22 there, and that the title column goes into text8.
void readNoticeRow(const RawStatement& s, stNotice& n) {
    n.noticeId = s.number(0);
    n.category = s.number(1);
    n.sendMark = s.text(2);
    n.state = s.number(3);
    n.value4 = s.number(4);
    n.value5 = s.number(5);
    n.text8 = s.text(6);
    n.text9 = s.text(7);
    n.text16 = s.text(8);
    n.startTime = s.text(9);
    n.endTime = s.text(10);
    n.word30 = static_cast<uint16_t>(s.number(11));
    n.word22 = static_cast<uint16_t>(s.number(12));
    n.pairedText1.word = static_cast<uint16_t>(s.number(13));
    n.pairedText1.firstText = s.text(14);
}

// Serves both task_ and allTasks_, whose select lists must therefore stay the same. Columns 5 to 9
// are the five texts, text_a to text_e.
void readTaskRow(const RawStatement& s, stTask& t) {
    t.taskId = s.number(0);
    t.text1 = s.text(1);
    t.noticeId = s.number(2);
    t.state = s.number(3);
    t.value4 = s.number(4);
    for (int i = 0; i < 5; ++i) t.texts[i] = s.text(5 + i);
    t.byte10 = static_cast<uint8_t>(s.number(10));
}

}  // namespace

// Appends without clearing. The loop steps the shared statement to its end before returning, so
// the next owner or role can use it.
void RawReader::contacts(std::list<stContact>& out, uint32_t notice, uint32_t owner, uint32_t role) {
    for (bool on = contacts_->start({notice, owner, role}); on; on = contacts_->next()) {
        stContact c;
        c.userName = contacts_->text(0);
        c.text7 = contacts_->text(1);
        c.value1 = contacts_->number(2);
        out.push_back(std::move(c));
    }
}

void RawReader::accessories(std::list<stAccessory>& out, uint32_t notice, uint32_t owner, uint32_t kind) {
    for (bool on = accessories_->start({notice, owner, kind}); on; on = accessories_->next()) {
        stAccessory a;
        a.accessoryId = accessories_->number(0);
        a.text5 = accessories_->text(1);
        a.value6 = accessories_->number(2);
        a.text7 = accessories_->text(3);
        out.push_back(std::move(a));
    }
}

// With the notice found, this takes 11 queries plus 4 for each task, besides BEGIN and COMMIT: a
// notice with three tasks costs 11 + 3 * 4 = 23.
bool RawReader::sameQueries(uint32_t id, stNotice& n) {
    clear(n);
    begin_->run({});
    bool found = notice_->start({id});
    if (found) {
        readNoticeRow(*notice_, n);
        for (uint32_t role = 0; role < 5; ++role) contacts(n.roleContacts[role], id, id, role);
        accessories(n.accessories, id, id, 0);
        // The summary is read from the same notices row with a second query; its contacts have
        // role 6 and its accessories kind 1, still under the notice's id as owner.
        if (summary_->start({id})) {
            stSummary s;
            s.noticeId = summary_->number(0);
            s.state = summary_->number(1);
            s.value11 = summary_->number(2);
            s.content = summary_->text(3);
            contacts(s.contacts, id, id, 6);
            accessories(s.accessories, id, id, 1);
            n.vSummary.push_back(std::move(s));
        }
        // The ids are gathered first, so the listing has run to its end before the queries for the
        // single tasks begin.
        std::vector<uint32_t> ids;
        for (bool on = taskIds_->start({id}); on; on = taskIds_->next()) ids.push_back(taskIds_->number(0));
        for (uint32_t taskId : ids) {
            stTask t;
            if (task_->start({taskId, id})) readTaskRow(*task_, t);
            contacts(t.role7Contacts, id, taskId, 7);
            contacts(t.role8Contacts, id, taskId, 8);
            accessories(t.accessories, id, taskId, 2);
            n.vTask.push_back(std::move(t));
        }
    }
    sqlite3_reset(notice_->get());
    sqlite3_reset(summary_->get());
    commit_->run({});
    return found;
}

// Takes four queries however many tasks there are, and sorts the child rows into place in memory.
bool RawReader::fewestQueries(uint32_t id, stNotice& n) {
    clear(n);
    begin_->run({});
    bool found = notice_->start({id});
    if (found) {
        readNoticeRow(*notice_, n);
        stSummary s;
        s.noticeId = id;
        // Tasks are loaded before contacts and accessories because taskOf can find only tasks
        // already in the list. The later loops add no tasks, so the pointers it returns stay
        // valid.
        for (bool on = allTasks_->start({id}); on; on = allTasks_->next()) {
            n.vTask.emplace_back();
            readTaskRow(*allTasks_, n.vTask.back());
        }
        // Scans the tasks in order and gives null for an unknown owner, whose row is then dropped.
        auto taskOf = [&](uint32_t owner) -> stTask* {
            for (stTask& t : n.vTask)
                if (t.taskId == owner) return &t;
            return nullptr;
        };
        for (bool on = allContacts_->start({id}); on; on = allContacts_->next()) {
            uint32_t owner = allContacts_->number(0), role = allContacts_->number(1);
            stContact c;
            c.userName = allContacts_->text(2);
            c.text7 = allContacts_->text(3);
            c.value1 = allContacts_->number(4);
            // The owner alone is not enough, since a task may have the same number as its notice.
            // For notice 3 with a task 3, a row with owner 3 and role 7 fails the first two tests
            // and reaches the task.
            if (owner == id && role < 5)
                n.roleContacts[role].push_back(std::move(c));
            else if (owner == id && role == 6)
                s.contacts.push_back(std::move(c));
            else if (stTask* t = taskOf(owner))
                (role == 7 ? t->role7Contacts : t->role8Contacts).push_back(std::move(c));
        }
        for (bool on = allAccessories_->start({id}); on; on = allAccessories_->next()) {
            uint32_t owner = allAccessories_->number(0), kind = allAccessories_->number(1);
            stAccessory a;
            a.accessoryId = allAccessories_->number(2);
            a.text5 = allAccessories_->text(3);
            a.value6 = allAccessories_->number(4);
            a.text7 = allAccessories_->text(5);
            // The kind separates equal ids in the same way: owner 3 with kind 2 goes to task 3,
            // not to notice 3.
            if (owner == id && kind == 0)
                n.accessories.push_back(std::move(a));
            else if (owner == id && kind == 1)
                s.accessories.push_back(std::move(a));
            else if (stTask* t = taskOf(owner))
                t->accessories.push_back(std::move(a));
        }
        n.vSummary.push_back(std::move(s));
    }
    // Only notice_ is still standing on a row, as the loops ran the others to their end. Resetting
    // it lets the COMMIT end the read transaction.
    sqlite3_reset(notice_->get());
    commit_->run({});
    return found;
}

// Empties and fills only the role lists and six display fields; the other members of n, noticeId
// among them, stay as the caller left them. A found notice costs one row query and five contact
// queries.
bool RawReader::displayQueries(uint32_t id, stNotice& n) {
    for (auto& l : n.roleContacts) l.clear();
    begin_->run({});
    bool found = display_->start({id});
    if (found) {
        n.text8 = display_->text(0);
        n.text9 = display_->text(1);
        n.text16 = display_->text(2);
        n.startTime = display_->text(3);
        n.endTime = display_->text(4);
        n.value5 = display_->number(5);
        for (uint32_t role = 0; role < 5; ++role) contacts(n.roleContacts[role], id, id, role);
    }
    sqlite3_reset(display_->get());
    commit_->run({});
    return found;
}

}  // namespace zbench
