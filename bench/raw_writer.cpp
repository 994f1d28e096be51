/*
 * Writes, changes and deletes notices directly through SQLite. The constructor opens an existing
 * file and prepares each statement once. Each public write then goes through `begin`, runs its
 * statements as one `&&` chain and ends in `COMMIT`, or in `ROLLBACK` at the first failure. The
 * texts and the order of the statements matter as much as their effect, because `recordStatements`
 * captures them and `firstDifference` compares them with the library's.
 */
#include "raw_writer.h"

#include <cstdio>
#include <cstdlib>

namespace zbench {
namespace {

// The stamp the library writes into the created and changed columns, of the same length.
constexpr char16_t kStamp[] = u"2026-03-02 09:00:00";
// Roles 0 to 4 come from `roleContacts` and role 5 from `role5Contacts`, both stored in the same
// table. Accessories of kind 0 are the notice's own.
constexpr uint32_t kNoticeRoles = 5, kRole5 = 5, kNoticeAccessory = 0;

// A value to bind: a text or a number.
struct Arg {
    // Keeps only the address of the text, so the string must outlive the `run` call. The
    // constructors are implicit so that texts and numbers can be mixed in one braced list.
    Arg(const std::u16string& t) : text(&t) {}
    Arg(uint64_t n) : number(n) {}
    const std::u16string* text = nullptr;
    uint64_t number = 0;
};

void bind(RawStatement* statement, std::initializer_list<Arg> args) {
    sqlite3_stmt* s = statement->get();
    int i = 0;
    for (const Arg& a : args) {
        if (a.text)
            sqlite3_bind_text16(s, ++i, a.text->c_str(), static_cast<int>(a.text->size() * 2), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(s, ++i, static_cast<sqlite3_int64>(a.number));
    }
}

// Steps the statement to its end and resets it; false when it failed.
bool done(RawStatement* s) {
    // The reset makes the statement ready for its next run and ends its hold on the transaction.
    // The step's own code is kept, since it decides the result.
    int rc = sqlite3_step(s->get());
    sqlite3_reset(s->get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool run(RawStatement* s, std::initializer_list<Arg> args) {
    bind(s, args);
    return done(s);
}

}  // namespace

RawWriter::RawWriter(const std::string& path, Mapping mapping) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw writer: cannot open %s\n", path.c_str());
        std::abort();
    }
    // As the component opens the file: WAL is the file's own, synchronous is the connection's.
    openAsTheLibrary(db_, mapping);
    begin_ = add("BEGIN IMMEDIATE");
    commit_ = add("COMMIT");
    rollback_ = add("ROLLBACK");
    // The library looks for the mark of a bank that moved away once it holds the write lock.
    moved_ = add("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='tessik_moved'");
    // Exactly the text the component compiles for each of the library's writes.
    notice_ =
        add("INSERT INTO \"notices\"(\"category\",\"state\",\"value4\",\"value5\",\"title\",\"text9\",\"text16\","
            "\"start_time\",\"end_time\",\"word22\",\"word30\",\"send_mark\",\"created_at\",\"changed_at\","
            "\"paired_word\",\"paired_text\") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    contact_ =
        add("INSERT INTO \"contacts\"(\"notice_id\",\"owner_id\",\"user_name\",\"role\",\"person_number\") "
            "VALUES(?,?,?,?,?)");
    accessory_ = add(
        "INSERT INTO \"accessories\"(\"notice_id\",\"owner_id\",\"kind\",\"text5\",\"text7\",\"value8\",\"value6\") "
        "VALUES(?,?,?,?,?,?,?)");
    update_ =
        add("UPDATE \"notices\" SET \"title\"=?,\"text9\"=?,\"text16\"=?,\"start_time\"=?,\"end_time\"=?,\"word22\"=?,"
            "\"word30\"=?,\"paired_word\"=?,\"paired_text\"=?,\"changed_at\"=? WHERE (\"notice_id\"=?)");
    eraseContacts_ = add("DELETE FROM \"contacts\" WHERE (\"notice_id\"=? AND \"owner_id\"=? AND \"role\"=?)");
    eraseAccessories_ = add("DELETE FROM \"accessories\" WHERE (\"notice_id\"=? AND \"owner_id\"=? AND \"kind\"=?)");
    eraseAllAccessories_ = add("DELETE FROM \"accessories\" WHERE (\"notice_id\"=?)");
    eraseAllContacts_ = add("DELETE FROM \"contacts\" WHERE (\"notice_id\"=?)");
    eraseAllTasks_ = add("DELETE FROM \"tasks\" WHERE (\"notice_id\"=?)");
    eraseNotice_ = add("DELETE FROM \"notices\" WHERE (\"notice_id\"=?)");
}

RawWriter::~RawWriter() {
    // The statements go before the connection they were prepared on.
    owned_.clear();
    sqlite3_close_v2(db_);
}

// The vector owns the statements through pointers, so the raw pointer returned here stays valid
// when later calls make the vector grow.
RawStatement* RawWriter::add(const char* sql) {
    owned_.push_back(std::make_unique<RawStatement>(db_, sql));
    return owned_.back().get();
}

// On true a transaction is open and the caller must end it; on false none is left open by this
// call. `BEGIN IMMEDIATE` takes the write lock at once, so the answer about the mark cannot change
// before the commit.
bool RawWriter::begin() {
    if (!done(begin_)) return false;
    const int rc = sqlite3_step(moved_->get());
    // Read before the reset, after which the row's column is no longer available. A count of 0
    // means that the mark's table does not exist.
    const bool here = rc == SQLITE_ROW && sqlite3_column_int64(moved_->get(), 0) == 0;
    sqlite3_reset(moved_->get());
    if (!here) done(rollback_);
    return here;
}

// Runs inside the caller's transaction and stops at the first failed insert, leaving the rollback
// to the caller. The notice's own rows carry its id twice, as notice and as owner.
bool RawWriter::addLists(const stNotice& n, uint32_t id) {
    auto contacts = [&](const std::list<stContact>& list, uint32_t role) {
        for (const stContact& c : list)
            if (!run(contact_, {id, id, c.userName, role, c.value1})) return false;
        return true;
    };
    for (uint32_t role = 0; role < kNoticeRoles; ++role)
        if (!contacts(n.roleContacts[role], role)) return false;
    if (!contacts(n.role5Contacts, kRole5)) return false;
    for (const stAccessory& a : n.accessories)
        if (!run(accessory_, {id, id, kNoticeAccessory, a.text5, a.text7, a.value6, a.value6})) return false;
    return true;
}

bool RawWriter::addNotice(const stNotice& n, uint32_t* noticeId) {
    if (!begin()) return false;
    const std::u16string stamp = kStamp;
    bool ok = run(notice_, {n.category, n.state, n.value4, n.value5, n.text8, n.text9, n.text16, n.startTime, n.endTime,
                            n.word22, n.word30, n.sendMark, stamp, stamp, n.pairedText1.word, n.pairedText1.firstText});
    *noticeId = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
    ok = ok && addLists(n, *noticeId) && done(commit_);
    if (!ok) done(rollback_);
    return ok;
}

// Replaces the lists instead of comparing them: one delete for each of the roles 0 to 5, one for
// the accessories of kind 0, then all are inserted again. Rows with another owner, role or kind
// stay as they are.
bool RawWriter::updateNotice(const stNotice& n, uint32_t id) {
    if (!begin()) return false;
    const std::u16string stamp = kStamp;
    bool ok = run(update_, {n.text8, n.text9, n.text16, n.startTime, n.endTime, n.word22, n.word30, n.pairedText1.word,
                            n.pairedText1.firstText, stamp, id});
    for (uint32_t role = 0; ok && role <= kRole5; ++role) ok = run(eraseContacts_, {id, id, role});
    ok = ok && run(eraseAccessories_, {id, id, kNoticeAccessory}) && addLists(n, id) && done(commit_);
    if (!ok) done(rollback_);
    return ok;
}

// The deletes go by notice id alone, so they also take the contacts and accessories owned by the
// notice's tasks. An id without rows still gives true, since a delete that matches nothing
// succeeds.
bool RawWriter::deleteNotice(uint32_t id) {
    if (!begin()) return false;
    bool ok = run(eraseAllAccessories_, {id}) && run(eraseAllContacts_, {id}) && run(eraseAllTasks_, {id}) &&
              run(eraseNotice_, {id}) && done(commit_);
    if (!ok) done(rollback_);
    return ok;
}

void RawWriter::recordStatements(std::vector<std::string>* sink) {
    auto record = [](unsigned, void* context, void* statement, void* text) {
        // SQLite reports trigger steps as text starting with `--`; these are left out.
        // `sqlite3_sql` gives the text with its `?` marks, so two runs with different values
        // compare equal.
        if (std::string_view(static_cast<const char*>(text)).substr(0, 2) != "--")
            static_cast<std::vector<std::string>*>(context)->push_back(
                sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
    };
    // The sink must stay alive until the call with null. The `+` turns the lambda into a plain
    // function pointer, which the conditional needs beside `nullptr`.
    sqlite3_trace_v2(db_, sink ? SQLITE_TRACE_STMT : 0, sink ? +record : nullptr, sink);
}

std::string firstDifference(const std::vector<std::string>& library, const std::vector<std::string>& raw) {
    // Runs to the end of the longer list, so a missing statement is a difference too: with three
    // against two and the first two equal, it reports statement 2 with `(none)` on the raw side.
    for (size_t i = 0; i < library.size() || i < raw.size(); ++i) {
        const std::string a = i < library.size() ? library[i] : "(none)";
        const std::string b = i < raw.size() ? raw[i] : "(none)";
        if (a != b) return "statement " + std::to_string(i) + ": library " + a + " / raw " + b;
    }
    return {};
}

}  // namespace zbench
