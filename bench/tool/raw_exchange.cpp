// The anchors of bench/exchange.sh: an importer and an exporter of a bank's rows written on
// SQLite's C API alone, nothing of the project's linked, every statement prepared once.
//
//   raw_exchange import SOURCE.db TARGET.db plain|bulk|append
//       Copies every notice of SOURCE with its contacts, accessories and tasks into the new file
//       TARGET, under new row ids as an import gives them (owners mapped), in one transaction,
//       on the same schema (the statements SOURCE was laid out with) and the same pragmas as the
//       file engine (UTF-16, write-ahead log, synchronous FULL, no memory map). bulk: as the
//       engine's bulk form does it: a rollback journal for the transaction, the secondary
//       indexes and the search table's rows made after the rows, in the same transaction.
//       append: into the existing bank TARGET, as plain.
//       Prints "seconds S" (the time spent in TARGET's statements and commit alone: the reads
//       of SOURCE are not timed) and "notices N".
//   raw_exchange export SOURCE.db OUT
//       One read transaction; each notice read in 4 statements (its row, all its contacts, all
//       its accessories, all its tasks) and written as one JSON line, every column by name in
//       UTF-8, before the next is read. Prints "seconds S" (the whole run) and "notices N".
#include <sqlite3.h>

#include <chrono>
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
        tasks_ = prepare(from_, "SELECT * FROM tasks WHERE notice_id=?1 ORDER BY task_id");
        contacts_ = prepare(from_, "SELECT * FROM contacts WHERE notice_id=?1 ORDER BY contact_id");
        accessories_ = prepare(from_, "SELECT * FROM accessories WHERE notice_id=?1 ORDER BY accessory_id");
    }

    // The row of `source` into table t, every column but the id; `mapped` replaces the values
    // of the columns it names (by position). Returns the new id.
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
        // As an import stores it: the notice's identity in column 13, which the add writes here.
        const std::string uid = "zandrel-4242-" + std::to_string(oldId) + "-20240301T090000@zandrel";
        sqlite3_int64 id = 0;
        {
            sqlite3_stmt* insert = inserts_[0];
            for (int c = 1; c < widths_[0]; ++c) {
                if (c == 13)
                    sqlite3_bind_text(insert, c, uid.c_str(), -1, SQLITE_STATIC);
                else
                    sqlite3_bind_value(insert, c, sqlite3_column_value(notice, c));
            }
            timed([&] {
                if (sqlite3_step(insert) != SQLITE_DONE) fail(to_, "insert notice");
                id = sqlite3_last_insert_rowid(to_);
            });
            sqlite3_reset(insert);
        }
        // Tasks first, for their new ids; then the contacts and accessories with owners mapped
        // (a task's rows: contact roles 7 and 8, accessory kind 2).
        std::unordered_map<sqlite3_int64, sqlite3_int64> taskIds;
        sqlite3_bind_int64(tasks_, 1, oldId);
        while (sqlite3_step(tasks_) == SQLITE_ROW)
            taskIds[sqlite3_column_int64(tasks_, 0)] = insertRow(1, tasks_, {{2, id}});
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
    sqlite3_stmt* tasks_ = nullptr;
    sqlite3_stmt* contacts_ = nullptr;
    sqlite3_stmt* accessories_ = nullptr;
    Clock::duration spent_{};
    size_t count_ = 0;
};

// ---- export ----

void appendJsonText(std::string& out, const unsigned char* text, int bytes) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (int i = 0; i < bytes; ++i) {
        unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The current row of stmt as one JSON object, columns by name.
void appendRow(std::string& out, sqlite3_stmt* stmt) {
    out += '{';
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
        if (c) out += ',';
        out += '"';
        out += sqlite3_column_name(stmt, c);
        out += "\":";
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
            out += std::to_string(sqlite3_column_int64(stmt, c));
        else
            appendJsonText(out, sqlite3_column_text(stmt, c), sqlite3_column_bytes(stmt, c));
    }
    out += '}';
}

void appendRows(std::string& out, const char* name, sqlite3_stmt* stmt, sqlite3_int64 notice) {
    out += ",\"";
    out += name;
    out += "\":[";
    sqlite3_bind_int64(stmt, 1, notice);
    for (bool first = true; sqlite3_step(stmt) == SQLITE_ROW; first = false) {
        if (!first) out += ',';
        appendRow(out, stmt);
    }
    sqlite3_reset(stmt);
    out += ']';
}

int exportAll(sqlite3* db, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) fail(nullptr, path);
    exec(db, "BEGIN");
    sqlite3_stmt* notices = prepare(db, "SELECT * FROM notices ORDER BY notice_id");
    sqlite3_stmt* contacts = prepare(db, "SELECT * FROM contacts WHERE notice_id=?1 ORDER BY owner_id,role,contact_id");
    sqlite3_stmt* accessories =
        prepare(db, "SELECT * FROM accessories WHERE notice_id=?1 ORDER BY owner_id,kind,accessory_id");
    sqlite3_stmt* tasks = prepare(db, "SELECT * FROM tasks WHERE notice_id=?1 ORDER BY task_id");
    std::string line;
    size_t count = 0;
    while (sqlite3_step(notices) == SQLITE_ROW) {
        line.clear();
        line += "{\"notice\":";
        appendRow(line, notices);
        const sqlite3_int64 id = sqlite3_column_int64(notices, 0);
        appendRows(line, "contacts", contacts, id);
        appendRows(line, "accessories", accessories, id);
        appendRows(line, "tasks", tasks, id);
        line += "}\n";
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
    if (mode == "export" && argc == 4) {
        auto start = Clock::now();
        sqlite3* db = openFile(argv[2], SQLITE_OPEN_READONLY);
        int count = exportAll(db, argv[3]);
        sqlite3_close_v2(db);
        std::printf("seconds %.3f\nnotices %d\n", std::chrono::duration<double>(Clock::now() - start).count(), count);
        return 0;
    }
    std::fprintf(stderr, "usage: raw_exchange import SOURCE.db TARGET.db plain|bulk|append | export SOURCE.db OUT\n");
    return 2;
}
