// The anchors of bench/exchange.sh: an importer and an exporter of a bank's rows written on
// SQLite's C API alone, nothing of the project's linked, every statement prepared once.
//
//   raw_exchange import SOURCE.db TARGET.db plain|bulk|append
//       Copies every notice of SOURCE with its contacts, accessories and tasks into the new file
//       TARGET, under new row ids as an import gives them (owners mapped), with the identities
//       the store keeps of each notice and task (calendar, task_calendar), in one transaction,
//       on the same schema (the statements SOURCE was laid out with) and the same pragmas as the
//       file engine (UTF-16, write-ahead log, synchronous FULL, no memory map). bulk: as the
//       engine's bulk form does it: a rollback journal for the transaction, the secondary
//       indexes and the search table's rows made after the rows, in the same transaction.
//       append: into the existing bank TARGET, as plain.
//       Prints "seconds S" (the time spent in TARGET's statements and commit alone: the reads
//       of SOURCE are not timed) and "notices N".
//   raw_exchange export SOURCE.db OUT USER
//       One read transaction; each notice read in 4 statements (its row, all its contacts and
//       all its accessories through the covering indexes, all its tasks) and written as the
//       very line `zandrel --user USER export` writes for it, before the next is read (for
//       banks whose notices carry no identity or calendar columns of their own, as the sample
//       banks). Prints "seconds S" (the whole run) and "notices N".
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(sqlite3* db, const char* what) {
    std::fprintf(stderr, "raw_exchange: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "raw_exchange: %s: %s\n", sql.c_str(), message ? message : "");
        std::exit(1);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        fail(db, sql.c_str());
    return stmt;
}

sqlite3* openFile(const char* path, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) fail(db, path);
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA mmap_size=0");
    return db;
}

// The columns of a table, in their order, from the source's own description of it.
std::vector<std::string> columnsOf(sqlite3* db, const char* table) {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = prepare(db, std::string("SELECT name FROM pragma_table_info('") + table + "') ORDER BY cid");
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

// ---- import ----

class Importer {
public:
    Importer(sqlite3* from, sqlite3* to, bool bulk, bool append) : from_(from), to_(to), bulk_(bulk), append_(append) {}

    void run() {
        if (append_)
            exec(to_, "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL");
        else
            layOut();
        timed([&] { exec(to_, "BEGIN IMMEDIATE"); });
        prepareAll();
        // The store's mark that the bank keeps its identities in its calendar table.
        timed([&] {
            exec(to_,
                 "INSERT INTO calendar(notice_id) SELECT 0 WHERE NOT EXISTS "
                 "(SELECT 1 FROM calendar WHERE notice_id=0)");
        });
        sqlite3_stmt* notices = prepare(from_, "SELECT * FROM notices ORDER BY notice_id");
        while (sqlite3_step(notices) == SQLITE_ROW) copyNotice(notices);
        sqlite3_finalize(notices);
        timed([&] {
            if (bulk_) {
                exec(to_, later_);
                exec(to_,
                     "INSERT INTO notices_text(rowid,title,text16,text9) "
                     "SELECT notice_id,lower(title),lower(text16),lower(text9) FROM notices");
            }
            exec(to_, "COMMIT");
            if (bulk_) exec(to_, "PRAGMA journal_mode=WAL");
        });
        std::printf("seconds %.3f\nnotices %zu\n", std::chrono::duration<double>(spent_).count(), count_);
    }

private:
    template <class Work>
    void timed(Work work) {
        auto start = Clock::now();
        work();
        spent_ += Clock::now() - start;
    }

    // The source's tables, search table, indexes and triggers, with its encoding and the file
    // engine's pragmas; in the bulk form the indexes and the add trigger are kept for the end.
    void layOut() {
        exec(to_, "PRAGMA encoding='UTF-16le'");
        exec(to_, bulk_ ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
        exec(to_, "PRAGMA synchronous=FULL");
        sqlite3_stmt* schema =
            prepare(from_,
                    "SELECT type,name,sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                    "name<>'sqlite_sequence' AND NOT (type='table' AND name LIKE 'notices\\_text\\_%' "
                    "ESCAPE '\\') ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END");
        std::string now = "BEGIN;";
        while (sqlite3_step(schema) == SQLITE_ROW) {
            std::string type = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(schema, 1));
            std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(schema, 2));
            bool afterRows = bulk_ && (type == "index" || name == "notices_text_add");
            (afterRows ? later_ : now) += sql + ";";
        }
        sqlite3_finalize(schema);
        exec(to_, now + "PRAGMA user_version=2;COMMIT;");
    }

    // An insert of every column but the row id, and the source's reads of a notice's rows.
    void prepareAll() {
        for (const char* table : {"notices", "tasks", "contacts", "accessories"}) {
            std::vector<std::string> columns = columnsOf(from_, table);
            std::string sql = std::string("INSERT INTO ") + table + "(", values = ") VALUES(";
            for (size_t c = 1; c < columns.size(); ++c) {
                sql += (c > 1 ? "," : "") + columns[c];
                values += c > 1 ? ",?" : "?";
            }
            inserts_.push_back(prepare(to_, sql + values + ")"));
            widths_.push_back(static_cast<int>(columns.size()));
        }
        calendar_ = prepare(to_, "INSERT INTO calendar(notice_id,uid,zone) VALUES(?1,?2,'UTC')");
        taskCalendar_ = prepare(to_, "INSERT INTO task_calendar(task_id,notice_id,uid) VALUES(?1,?2,?3)");
        tasks_ = prepare(from_, "SELECT * FROM tasks WHERE notice_id=?1 ORDER BY task_id");
        contacts_ = prepare(from_, "SELECT * FROM contacts WHERE notice_id=?1 ORDER BY contact_id");
        accessories_ = prepare(from_, "SELECT * FROM accessories WHERE notice_id=?1 ORDER BY accessory_id");
    }

    // The row of `source` into table t, every column but the id; `mapped` replaces the values
    // of the columns it names (by position). Returns the new id.
    // An identity into the calendar table (notice, uid) or the task calendar table (task, notice,
    // uid), as the store keeps each notice's and each task's.
    void insertIdentity(sqlite3_stmt* insert, sqlite3_int64 first, const std::string& uid, sqlite3_int64 notice = 0) {
        sqlite3_bind_int64(insert, 1, first);
        if (notice) {
            sqlite3_bind_int64(insert, 2, notice);
            sqlite3_bind_text(insert, 3, uid.c_str(), -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_text(insert, 2, uid.c_str(), -1, SQLITE_STATIC);
        }
        timed([&] {
            if (sqlite3_step(insert) != SQLITE_DONE) fail(to_, "insert identity");
        });
        sqlite3_reset(insert);
    }

    sqlite3_int64 insertRow(int t, sqlite3_stmt* source, const std::unordered_map<int, sqlite3_int64>& mapped) {
        sqlite3_stmt* insert = inserts_[t];
        for (int c = 1; c < widths_[t]; ++c) {
            auto found = mapped.find(c);
            if (found != mapped.end())
                sqlite3_bind_int64(insert, c, found->second);
            else
                sqlite3_bind_value(insert, c, sqlite3_column_value(source, c));
        }
        sqlite3_int64 id = 0;
        timed([&] {
            if (sqlite3_step(insert) != SQLITE_DONE) fail(to_, "insert");
            id = sqlite3_last_insert_rowid(to_);
        });
        sqlite3_reset(insert);
        return id;
    }

    void copyNotice(sqlite3_stmt* notice) {
        const sqlite3_int64 oldId = sqlite3_column_int64(notice, 0);
        // As an import stores them: the notice's identity (the one its export gave it) in the
        // calendar table, each task's (the notice's and its place) in the task calendar table.
        const std::string uid = "zandrel-4242-" + std::to_string(oldId) + "-20240301T090000@zandrel";
        const sqlite3_int64 id = insertRow(0, notice, {});
        insertIdentity(calendar_, id, uid);
        // Tasks first, for their new ids; then the contacts and accessories with owners mapped
        // (a task's rows: contact roles 7 and 8, accessory kind 2).
        std::unordered_map<sqlite3_int64, sqlite3_int64> taskIds;
        sqlite3_bind_int64(tasks_, 1, oldId);
        for (int place = 1; sqlite3_step(tasks_) == SQLITE_ROW; ++place) {
            const sqlite3_int64 task = insertRow(1, tasks_, {{2, id}});
            taskIds[sqlite3_column_int64(tasks_, 0)] = task;
            insertIdentity(taskCalendar_, task, uid + "-task-" + std::to_string(place), id);
        }
        sqlite3_reset(tasks_);
        auto owner = [&](sqlite3_stmt* row, int ownerColumn, bool ofTask) {
            return ofTask ? taskIds[sqlite3_column_int64(row, ownerColumn)] : id;
        };
        sqlite3_bind_int64(contacts_, 1, oldId);
        while (sqlite3_step(contacts_) == SQLITE_ROW) {
            int role = sqlite3_column_int(contacts_, 5);
            insertRow(2, contacts_, {{2, id}, {3, owner(contacts_, 3, role == 7 || role == 8)}});
        }
        sqlite3_reset(contacts_);
        sqlite3_bind_int64(accessories_, 1, oldId);
        while (sqlite3_step(accessories_) == SQLITE_ROW) {
            int kind = sqlite3_column_int(accessories_, 3);
            insertRow(3, accessories_, {{1, id}, {2, owner(accessories_, 2, kind == 2)}});
        }
        sqlite3_reset(accessories_);
        ++count_;
    }

    sqlite3* from_;
    sqlite3* to_;
    bool bulk_;
    bool append_;
    std::string later_;  // the bulk form's indexes and add trigger, made after the rows
    std::vector<sqlite3_stmt*> inserts_;
    std::vector<int> widths_;
    sqlite3_stmt* calendar_ = nullptr;
    sqlite3_stmt* taskCalendar_ = nullptr;
    sqlite3_stmt* tasks_ = nullptr;
    sqlite3_stmt* contacts_ = nullptr;
    sqlite3_stmt* accessories_ = nullptr;
    Clock::duration spent_{};
    size_t count_ = 0;
};

// ---- export ----

// A JSON string of UTF-8 text, escaped as the tool's writer escapes: the two-character forms,
// \u00xx in lower case for the other control characters, everything else as it is.
void appendJsonText(std::string& out, const unsigned char* text, int bytes) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (int i = 0; i < bytes; ++i) {
        unsigned char c = text[i];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void text(std::string& out, sqlite3_stmt* stmt, int column) {
    appendJsonText(out, sqlite3_column_text(stmt, column), sqlite3_column_bytes(stmt, column));
}
void number(std::string& out, sqlite3_int64 value) { out += std::to_string(value); }

// A notice's child rows, read once, in the order of the covering indexes (owner, role or kind,
// row id), as the document's lists take them.
struct ChildRow {
    sqlite3_int64 owner, group, id, value;
    std::string a, b;  // contacts: user name, text7; accessories: text5, text7
};

void readChildren(sqlite3_stmt* stmt, sqlite3_int64 notice, std::vector<ChildRow>& rows) {
    rows.clear();
    sqlite3_bind_int64(stmt, 1, notice);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto textAt = [&](int c) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
        };
        rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2),
                        sqlite3_column_int64(stmt, 3), textAt(4), textAt(5)});
    }
    sqlite3_reset(stmt);
}

void appendEscaped(std::string& out, const std::string& value) {
    appendJsonText(out, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

void contactList(std::string& out, const std::vector<ChildRow>& contacts, sqlite3_int64 owner, int role) {
    out += '[';
    bool first = true;
    for (const ChildRow& c : contacts) {
        if (c.owner != owner || c.group != role) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"extraWord1\":0,\"extraWord2\":0,\"extraValue1\":0,\"extraWord3\":0,\"extraWord4\":0,\"value1\":";
        number(out, c.value);
        out += ",\"userName\":";
        appendEscaped(out, c.a);
        out += ",\"text7\":";
        appendEscaped(out, c.b);
        out += '}';
    }
    out += ']';
}

void accessoryList(std::string& out, const std::vector<ChildRow>& accessories, sqlite3_int64 owner, int kind) {
    out += '[';
    bool first = true;
    for (const ChildRow& a : accessories) {
        if (a.owner != owner || a.group != kind) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"text5\":";
        appendEscaped(out, a.a);
        out += ",\"text7\":";
        appendEscaped(out, a.b);
        out += ",\"value6\":";
        number(out, a.value);
        out += ",\"accessoryId\":";
        number(out, a.id);
        out += '}';
    }
    out += ']';
}

bool anyOf(const std::vector<ChildRow>& rows, sqlite3_int64 owner, int group) {
    for (const ChildRow& r : rows)
        if (r.owner == owner && r.group == group) return true;
    return false;
}

// The document of the notice the statement stands on, in the tool's export form (the fields of
// the records in their order, those no column holds as zero or empty), for banks whose notices
// carry no identity or calendar columns of their own.
void appendDocument(std::string& out, sqlite3_stmt* n, sqlite3_int64 user, const std::vector<ChildRow>& contacts,
                    const std::vector<ChildRow>& accessories, sqlite3_stmt* tasks) {
    const sqlite3_int64 id = sqlite3_column_int64(n, 0);
    std::string uid = "zandrel-" + std::to_string(user) + "-" + std::to_string(id) + "-";
    for (const unsigned char* c = sqlite3_column_text(n, 6); *c; ++c)
        if (*c >= '0' && *c <= '9')
            uid += static_cast<char>(*c);
        else if (*c == ' ')
            uid += 'T';
    uid += "@zandrel";
    out += "{\"uid\":\"" + uid + "\",\"noticeId\":";
    number(out, id);
    out += ",\"category\":";
    number(out, sqlite3_column_int64(n, 1));
    out += ",\"state\":";
    number(out, sqlite3_column_int64(n, 3));
    out += ",\"value4\":";
    number(out, sqlite3_column_int64(n, 4));
    out += ",\"value5\":";
    number(out, sqlite3_column_int64(n, 5));
    out += ",\"extraText1\":\"\",\"extraByte1\":0,\"extraByte2\":0,\"sendMark\":";
    text(out, n, 2);
    out += ",\"extraByte3\":0,\"roleContacts\":[";
    for (int role = 0; role < 5; ++role) {
        if (role) out += ',';
        contactList(out, contacts, id, role);
    }
    out += "],\"text8\":";
    text(out, n, 8);
    out += ",\"startTime\":";
    text(out, n, 14);
    out += ",\"endTime\":";
    text(out, n, 15);
    out += ",\"accessories\":";
    accessoryList(out, accessories, id, 0);
    out += ",\"text16\":";
    text(out, n, 16);
    out += ",\"word22\":";
    number(out, static_cast<uint16_t>(sqlite3_column_int64(n, 22)));
    out += ",\"pairedText1\":{\"firstText\":";
    text(out, n, 20);
    out += ",\"word\":";
    number(out, static_cast<uint16_t>(sqlite3_column_int64(n, 17)));
    out += ",\"secondText\":\"\"},\"extraWord1\":0,\"role5Contacts\":";
    contactList(out, contacts, id, 5);
    out += ",\"text9\":";
    text(out, n, 9);
    out +=
        ",\"textBlock1\":{\"firstText\":\"\",\"secondText\":\"\",\"firstWord\":0,\"secondWord\":0,\"value\":0},"
        "\"extraWord2\":0,\"word30\":";
    number(out, static_cast<uint16_t>(sqlite3_column_int64(n, 30)));
    out +=
        ",\"extraWord3\":0,\"extraValue1\":0,\"extraText2\":\"\",\"pairedText2\":{\"firstText\":\"\",\"word\":0,"
        "\"secondText\":\"\"},\"textBlock2\":{\"firstText\":\"\",\"secondText\":\"\",\"firstWord\":0,"
        "\"secondWord\":0,\"value\":0},\"extraWord4\":0";
    // The summary, unless it holds nothing at all.
    if (sqlite3_column_bytes(n, 12) > 0 || sqlite3_column_int64(n, 10) != 0 || sqlite3_column_int64(n, 11) != 0 ||
        anyOf(contacts, id, 6) || anyOf(accessories, id, 1)) {
        out += ",\"summary\":{\"extraText1\":\"\",\"extraText2\":\"\",\"content\":";
        text(out, n, 12);
        out += ",\"accessories\":";
        accessoryList(out, accessories, id, 1);
        out += ",\"contacts\":";
        contactList(out, contacts, id, 6);
        out += ",\"state\":";
        number(out, sqlite3_column_int64(n, 10));
        out += ",\"value11\":";
        number(out, sqlite3_column_int64(n, 11));
        out += ",\"extraValue1\":0,\"noticeId\":";
        number(out, id);
        out += '}';
    }
    out += ",\"tasks\":[";
    sqlite3_bind_int64(tasks, 1, id);
    for (int place = 1; sqlite3_step(tasks) == SQLITE_ROW; ++place) {
        if (place > 1) out += ',';
        const sqlite3_int64 task = sqlite3_column_int64(tasks, 0);
        out += "{\"taskId\":";
        number(out, task);
        out += ",\"noticeId\":";
        number(out, sqlite3_column_int64(tasks, 2));
        out += ",\"extraText1\":\"\",\"extraWord1\":0,\"extraWord2\":0,\"extraWord3\":0,\"extraText2\":\"\",\"text1\":";
        text(out, tasks, 1);
        out += ",\"role7Contacts\":";
        contactList(out, contacts, task, 7);
        out += ",\"role8Contacts\":";
        contactList(out, contacts, task, 8);
        out += ",\"texts\":[";
        for (int t = 0; t < 5; ++t) {
            if (t) out += ',';
            text(out, tasks, 5 + t);
        }
        out += "],\"byte10\":";
        number(out, static_cast<uint8_t>(sqlite3_column_int64(tasks, 10)));
        out += ",\"accessories\":";
        accessoryList(out, accessories, task, 2);
        out +=
            ",\"pairedText\":{\"firstText\":\"\",\"word\":0,\"secondText\":\"\"},\"textBlock\":{\"firstText\":\"\","
            "\"secondText\":\"\",\"firstWord\":0,\"secondWord\":0,\"value\":0},\"extraWord4\":0,\"extraByte1\":0,"
            "\"state\":";
        number(out, sqlite3_column_int64(tasks, 3));
        out += ",\"value4\":";
        number(out, sqlite3_column_int64(tasks, 4));
        // Its UID last: its notice's and its place among the notice's tasks.
        out += ",\"extraValue1\":0,\"uid\":\"" + uid + "-task-" + std::to_string(place) + "\"}";
    }
    sqlite3_reset(tasks);
    out += "]}\n";
}

int exportAll(sqlite3* db, const char* path, sqlite3_int64 user) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) fail(nullptr, path);
    exec(db, "BEGIN");
    sqlite3_stmt* notices = prepare(db, "SELECT * FROM notices ORDER BY notice_id");
    // Through the covering indexes, in their order.
    sqlite3_stmt* contacts = prepare(db,
                                     "SELECT owner_id,role,contact_id,person_number,user_name,text7 FROM contacts "
                                     "WHERE notice_id=?1 ORDER BY notice_id,owner_id,role,contact_id");
    sqlite3_stmt* accessories = prepare(db,
                                        "SELECT owner_id,kind,accessory_id,value6,text5,text7 FROM accessories "
                                        "WHERE notice_id=?1 ORDER BY notice_id,owner_id,kind,accessory_id");
    sqlite3_stmt* tasks = prepare(db, "SELECT * FROM tasks WHERE notice_id=?1 ORDER BY task_id");
    std::string line;
    std::vector<ChildRow> contactRows, accessoryRows;
    size_t count = 0;
    while (sqlite3_step(notices) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(notices, 0);
        readChildren(contacts, id, contactRows);
        readChildren(accessories, id, accessoryRows);
        line.clear();
        appendDocument(line, notices, user, contactRows, accessoryRows, tasks);
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) fail(nullptr, "write");
        ++count;
    }
    exec(db, "COMMIT");
    for (sqlite3_stmt* s : {notices, contacts, accessories, tasks}) sqlite3_finalize(s);
    if (std::fclose(out) != 0) fail(nullptr, "close");
    return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "import" && argc == 5) {
        sqlite3* from = openFile(argv[2], SQLITE_OPEN_READONLY);
        const bool append = std::strcmp(argv[4], "append") == 0;
        if (!append) std::remove(argv[3]);
        sqlite3* to = openFile(argv[3], SQLITE_OPEN_READWRITE | (append ? 0 : SQLITE_OPEN_CREATE));
        Importer(from, to, std::strcmp(argv[4], "bulk") == 0, append).run();
        sqlite3_close_v2(to);
        sqlite3_close_v2(from);
        return 0;
    }
    if (mode == "export" && argc == 5) {
        auto start = Clock::now();
        sqlite3* db = openFile(argv[2], SQLITE_OPEN_READONLY);
        int count = exportAll(db, argv[3], std::atoll(argv[4]));
        sqlite3_close_v2(db);
        std::printf("seconds %.3f\nnotices %d\n", std::chrono::duration<double>(Clock::now() - start).count(), count);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: raw_exchange import SOURCE.db TARGET.db plain|bulk|append | export SOURCE.db OUT USER\n");
    return 2;
}
