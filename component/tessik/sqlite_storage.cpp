// The SQLite engine behind Storage. This is the only file that speaks SQL or calls SQLite.
//
// SQL text is built only from the schema's own table and column names; every value is a bound
// parameter. Each distinct statement shape is compiled once and kept in a per-connection cache.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "schema.h"
#include "storage.h"

namespace tessik_detail {
namespace {

// Turns table numbers, column numbers, condition groups and values into SQL, and runs it on one
// SQLite connection. A call builds its text with the append helpers while collecting pointers to
// the values in bind order, borrows a compiled statement for that text, binds, steps, and gives
// the statement back to the cache. Reads keep their statement inside a cursor for as long as it
// lives; writes give it back before returning. open() must succeed before rows are read or
// written, and it installs the shared connection only as its last step, after the file has been
// checked or laid out.
constexpr int kSchemaVersion = 1;
// How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
    // The v2 close puts off the real close while statements are still unfinalized, where the plain
    // one would refuse with SQLITE_BUSY and leave the handle open.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// Keeps the low byte, which holds the basic result code. SQLITE_BUSY_SNAPSHOT, 517 = 5 + 2*256,
// becomes 5, plain SQLITE_BUSY, so callers compare against one code for each kind of failure.
int primary(int rc) { return rc & 0xFF; }

// One open connection with its cache of compiled statements. Cursors hold a share of it, so a
// statement they borrowed stays valid even when the storage is closed while they live.
struct Connection {
    std::unique_ptr<sqlite3, DatabaseDeleter> db;
    std::unordered_map<std::string, std::vector<Statement>> idle;  // destroyed before db
    // Grows only when acquire() finds no idle statement, so a repeated call that is served from
    // the cache leaves it unchanged.
    int64_t compiled = 0;

    // Moves an idle statement out of the cache instead of sharing it: two live cursors with the
    // same SQL text each need their own position and bindings. On failure `out` is left as it was.
    int acquire(const std::string& sql, Statement& out) {
        auto it = idle.find(sql);
        if (it != idle.end() && !it->second.empty()) {
            out = std::move(it->second.back());
            it->second.pop_back();
            return SQLITE_OK;
        }
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                    nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return primary(rc);
        }
        ++compiled;
        out.reset(raw);
        return SQLITE_OK;
    }

    // The reset must come first: it ends the read a half-stepped SELECT still holds, and a
    // statement that is not reset refuses new bindings. Clearing then frees the text copies SQLite
    // made for the old values.
    void release(const std::string& sql, Statement stmt) {
        sqlite3_reset(stmt.get());
        sqlite3_clear_bindings(stmt.get());
        auto& list = idle[sql];
        // Keeps at most four idle statements for one SQL text. If five cursors of the same shape
        // were open together, the fifth to come back is finalized when the parameter goes out of
        // scope.
        if (list.size() < 4) list.push_back(std::move(stmt));
    }
};

// A statement taken from the cache for the length of one use.
class Borrowed {
public:
    Borrowed(std::shared_ptr<Connection> conn, std::string sql) : conn_(std::move(conn)), sql_(std::move(sql)) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() {
        // Runs after errors too, so a failed step or bind still returns the statement to the
        // cache. It is skipped when prepare() failed or was not called, as there is nothing to
        // return.
        if (stmt_) conn_->release(sql_, std::move(stmt_));
    }
    int prepare() { return conn_->acquire(sql_, stmt_); }
    sqlite3_stmt* get() const { return stmt_.get(); }

private:
    std::shared_ptr<Connection> conn_;
    std::string sql_;
    Statement stmt_;
};

// SQLite takes the text length in bytes, hence twice the number of UTF-16 units. SQLITE_TRANSIENT
// makes it copy the text, which a cursor needs: it goes on stepping after the caller's conditions
// may be gone.
int bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
    if (value.isText)
        return sqlite3_bind_text16(stmt, index, value.text.data(), static_cast<int>(value.text.size() * 2),
                                   SQLITE_TRANSIENT);
    return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value.number));
}

// Quoting lets a name match an SQL keyword. The name is copied as it stands, so it must contain no
// double quote.
void appendName(std::string& sql, std::string_view name) {
    sql += '"';
    sql += name;
    sql += '"';
}

// Appends " WHERE ..." for the groups; values are collected in bind order.
void appendWhere(std::string& sql, const TableDef& def, const std::vector<Group>& where,
                 std::vector<const Value*>& binds) {
    if (where.empty()) return;
    sql += " WHERE ";
    for (size_t g = 0; g < where.size(); ++g) {
        if (g) sql += " AND ";
        const Group& group = where[g];
        if (group.conditions.empty()) {
            // A group without conditions restricts nothing, even when `any` is set; empty
            // parentheses would be a syntax error.
            sql += "1";
            continue;
        }
        sql += '(';
        for (size_t c = 0; c < group.conditions.size(); ++c) {
            if (c) sql += group.any ? " OR " : " AND ";
            const Condition& cond = group.conditions[c];
            std::string_view column = def.columns[cond.column].name;
            switch (cond.match) {
                case Match::equal:
                    appendName(sql, column);
                    sql += "=?";
                    break;
                case Match::contains:  // lower() folds ASCII letters only; instr() is literal
                    sql += "instr(lower(";
                    appendName(sql, column);
                    sql += "),lower(?))>0";
                    break;
                case Match::startsWith:
                    // instr() counts from 1 and reports the first occurrence: "anna" is at 1 in
                    // "Annabel" but at 3 in "Joanna", so only the former matches.
                    sql += "instr(lower(";
                    appendName(sql, column);
                    sql += "),lower(?))=1";
                    break;
            }
            binds.push_back(&cond.value);
        }
        sql += ')';
    }
}

class SqliteCursor final : public Cursor {
public:
    explicit SqliteCursor(std::unique_ptr<Borrowed> stmt) : stmt_(std::move(stmt)) {}
    // Returns 0 on a row and 100 at the end. Don't mix this 100 up with SQLite's own codes, where
    // 100 is SQLITE_ROW and SQLITE_DONE is 101.
    int step() override {
        int rc = sqlite3_step(stmt_->get());
        if (rc == SQLITE_ROW) return 0;
        if (rc == SQLITE_DONE) return 100;
        return primary(rc);
    }
    // Undoes the signed cast made when binding: 2^64-1 is held in the file as -1 and comes back as
    // 2^64-1.
    uint64_t integer(int index) override { return static_cast<uint64_t>(sqlite3_column_int64(stmt_->get(), index)); }
    std::u16string_view text(int index) override {
        // The text must be fetched before its length, since this call may convert the value to
        // UTF-16 and so change its byte count. The view points into SQLite's memory and ends with
        // the next step() or with the cursor.
        auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_->get(), index));
        if (!p) return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes16(stmt_->get(), index)) / 2};
    }

private:
    std::unique_ptr<Borrowed> stmt_;
};

std::string createSchemaSql() {
    std::string sql;
    for (int t = 0; t < kTableCount; ++t) {
        const TableDef& def = *tableDef(t);
        sql += "CREATE TABLE IF NOT EXISTS ";
        appendName(sql, def.name);
        sql += '(';
        for (size_t c = 0; c < def.columns.size(); ++c) {
            if (c) sql += ',';
            appendName(sql, def.columns[c].name);
            // The first column is the row id that insert() reports and select() sorts by.
            // AUTOINCREMENT keeps the id of a deleted row from being given out again.
            if (c == 0)
                sql += " INTEGER PRIMARY KEY AUTOINCREMENT";
            else if (def.columns[c].type == ColumnType::text)
                sql += " TEXT NOT NULL DEFAULT ''";
            else
                sql += " INTEGER NOT NULL DEFAULT 0";
        }
        sql += ");";
    }
    // One index for every filter the library runs. IF NOT EXISTS: two processes may find the
    // same new file empty, and the second lays out nothing once it gets the write lock.
    sql +=
        "CREATE INDEX IF NOT EXISTS contacts_by_owner ON contacts(notice_id,owner_id,role);"
        "CREATE INDEX IF NOT EXISTS contacts_by_user ON contacts(user_name,role);"
        "CREATE INDEX IF NOT EXISTS accessories_by_owner ON accessories(notice_id,owner_id,kind);"
        "CREATE INDEX IF NOT EXISTS tasks_by_notice ON tasks(notice_id);";
    sql += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    return sql;
}

// Creates missing parents first. With only /data present, "/data/x/y" recurses to "/data/x" and
// then "/data", which exists, and the two missing levels are made on the way back. Returns 0 on
// success, -1 on failure.
int makeDirectories(const std::string& dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && makeDirectories(dir.substr(0, slash)) != 0) return -1;
    // EEXIST counts as success because another process may have made the directory since the
    // stat() above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return 0;
}

// Gives 0 for a file that cannot be examined, so a missing write-ahead log counts the same as an
// empty one.
off_t fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The engine takes a file shorter than one page for an empty database and would lay a new one
// over it; only a file that starts as the engine's own may be read at all.
bool startsAsDatabase(const std::string& path) {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char head[sizeof kMagic] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than the 16 header bytes, or one that cannot be read, gives a short or
    // negative count and is turned down too.
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

class SqliteStorage final : public Storage {
public:
    int open(const std::string& path) override {
        // An open storage stays on its file: a second call succeeds without looking at `path`.
        if (conn_) return 0;
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && makeDirectories(path.substr(0, slash)) != 0) return SQLITE_CANTOPEN;

        // A file is laid out anew only when it holds nothing at all: a damaged file is left as
        // it is for rescue, never replaced by an empty database.
        bool fresh = false;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return SQLITE_CANTOPEN;
            // O_EXCL makes creation fail if another process created the file after the stat(), so
            // `fresh` is set here only for a file this call made. Mode 0600 keeps it to its owner.
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return SQLITE_CANTOPEN;
            ::close(fd);
            fresh = true;
        } else if (!S_ISREG(st.st_mode)) {
            return SQLITE_CANTOPEN;
        } else if (st.st_size == 0 && fileSize(path + "-wal") == 0) {
            fresh = true;
        } else if (st.st_size > 0 && !startsAsDatabase(path)) {
            return SQLITE_NOTADB;
        }

        sqlite3* raw = nullptr;
        // SQLITE_OPEN_CREATE is absent, so the file must exist by now. NOMUTEX turns off SQLite's
        // own locking of the connection, which must therefore not be used by two threads at once.
        int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        auto conn = std::make_shared<Connection>();
        // Takes ownership before the result is checked, since SQLite usually hands back a handle
        // even when opening fails, and it has to be closed.
        conn->db.reset(raw);
        if (rc != SQLITE_OK) return primary(rc);
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);

        // The encoding can be chosen only before the database has content. UTF-16 matches how text
        // is bound and read here, which saves a conversion on little-endian machines.
        if (fresh && (rc = exec(raw, "PRAGMA encoding='UTF-16le'")) != SQLITE_OK) return rc;

        // Only reads until the file is known to be ours: switching the journal mode writes the
        // file header, and another program's file must stay exactly as it was.
        int64_t version = 0, objects = 0;
        if ((rc = queryInt(raw, "PRAGMA user_version", version)) != SQLITE_OK) return rc;
        if ((rc = queryInt(raw, "SELECT count(*) FROM sqlite_master", objects)) != SQLITE_OK) return rc;
        // Decided by content, not by `fresh`: a file another process has created but not yet laid
        // out is empty as well. Version 0 with three tables is not empty and is refused on the
        // next line.
        bool empty = version == 0 && objects == 0;
        if (!empty && version != kSchemaVersion) return SQLITE_SCHEMA;  // another program's, or newer
        if (!empty && (rc = verifySchema(raw)) != SQLITE_OK) return rc;

        // WAL lets another process read while this one writes; FULL makes a commit survive a
        // loss of power, at no cost worth measuring for one transaction per write.
        if ((rc = exec(raw, "PRAGMA journal_mode=WAL")) != SQLITE_OK) return rc;
        if ((rc = exec(raw, "PRAGMA synchronous=FULL")) != SQLITE_OK) return rc;
        if (empty) {
            // IMMEDIATE takes the write lock before the first CREATE, so a second process waits
            // here, and others see either no tables or the whole layout.
            std::string sql = "BEGIN IMMEDIATE;" + createSchemaSql() + "COMMIT;";
            if ((rc = exec(raw, sql.c_str())) != SQLITE_OK) {
                // sqlite3_exec stops at the first failing statement and can leave the transaction
                // open. If BEGIN itself failed, this ROLLBACK fails too, and its result is ignored
                // so the first error is the one returned.
                exec(raw, "ROLLBACK");
                return rc;
            }
        }
        conn_ = std::move(conn);
        return 0;
    }

    int close() override {
        if (!conn_) return 1;
        // Live cursors share the connection, so dropping conn_ may not close it; without the
        // rollback an open transaction would keep its locks until the last cursor went.
        if (inTransaction()) exec(conn_->db.get(), "ROLLBACK");
        conn_.reset();
        return 0;
    }

    bool isOpen() const override { return conn_ != nullptr; }

    // Column i of the cursor is columns[i], and at least one must be named. The first step is
    // taken here, so errors show at once: 0 means `out` stands on the first row, 100 means no
    // match and leaves `out` untouched.
    int select(int table, const std::vector<int>& columns, const std::vector<Group>& where,
               std::unique_ptr<Cursor>& out) override {
        const TableDef& def = *tableDef(table);
        std::string sql = "SELECT ";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) sql += ',';
            appendName(sql, def.columns[columns[i]].name);
        }
        sql += " FROM ";
        appendName(sql, def.name);
        std::vector<const Value*> binds;
        appendWhere(sql, def, where, binds);
        sql += " ORDER BY ";
        appendName(sql, def.columns[0].name);

        auto stmt = std::make_unique<Borrowed>(conn_, std::move(sql));
        int rc = prepareAndBind(*stmt, binds);
        if (rc != SQLITE_OK) return rc;
        auto cursor = std::make_unique<SqliteCursor>(std::move(stmt));
        rc = cursor->step();
        if (rc == 0) out = std::move(cursor);
        return rc;
    }

    int insert(int table, const std::vector<Assignment>& values, uint64_t* newId) override {
        const TableDef& def = *tableDef(table);
        std::string sql = "INSERT INTO ";
        appendName(sql, def.name);
        std::vector<const Value*> binds;
        // SQLite has no form with an empty column list; DEFAULT VALUES fills the row with the
        // schema's '' and 0 defaults.
        if (values.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            sql += '(';
            for (size_t i = 0; i < values.size(); ++i) {
                if (i) sql += ',';
                appendName(sql, def.columns[values[i].column].name);
                binds.push_back(&values[i].value);
            }
            sql += ") VALUES(";
            for (size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
            sql += ')';
        }
        int rc = run(std::move(sql), binds);
        // The last row id belongs to this connection, so inserts by other processes cannot change
        // it. `newId` is written only on success.
        if (rc == SQLITE_OK) *newId = static_cast<uint64_t>(sqlite3_last_insert_rowid(conn_->db.get()));
        return rc;
    }

    int update(int table, const std::vector<Group>& where, const std::vector<Assignment>& values,
               int64_t* changed) override {
        const TableDef& def = *tableDef(table);
        std::string sql = "UPDATE ";
        appendName(sql, def.name);
        sql += " SET ";
        std::vector<const Value*> binds;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) sql += ',';
            appendName(sql, def.columns[values[i].column].name);
            sql += "=?";
            binds.push_back(&values[i].value);
        }
        // Must follow the SET part, as parameters are numbered from left to right: with two
        // assignments and one condition, 1 and 2 are the new values and 3 is the condition.
        appendWhere(sql, def, where, binds);
        int rc = run(std::move(sql), binds);
        // Counts the rows that matched, including those that already held the new values.
        if (rc == SQLITE_OK) *changed = sqlite3_changes64(conn_->db.get());
        return rc;
    }

    // An empty `where` deletes every row of the table.
    int erase(int table, const std::vector<Group>& where) override {
        const TableDef& def = *tableDef(table);
        std::string sql = "DELETE FROM ";
        appendName(sql, def.name);
        std::vector<const Value*> binds;
        appendWhere(sql, def, where, binds);
        return run(std::move(sql), binds);
    }

    // A write transaction takes its lock at once, so waiting for another writer happens here and
    // not halfway through the work. A plain BEGIN takes no lock until its first statement.
    int begin(bool write) override { return run(write ? "BEGIN IMMEDIATE" : "BEGIN", {}); }

    int commit() override {
        int rc = run("COMMIT", {});
        // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail. The
        // caller still gets the COMMIT's error, not the result of the rollback.
        if (rc != SQLITE_OK && inTransaction()) run("ROLLBACK", {});
        return rc;
    }

    int rollback() override { return inTransaction() ? run("ROLLBACK", {}) : 0; }

    // Asks SQLite instead of keeping a flag, because errors such as a full disk can make the
    // engine roll back by itself.
    bool inTransaction() const override { return conn_ && !sqlite3_get_autocommit(conn_->db.get()); }

    int64_t statementsCompiled() const override { return conn_ ? conn_->compiled : 0; }

    int limitPages(int64_t pages) override {
        if (!conn_) return SQLITE_MISUSE;
        std::string sql = "PRAGMA max_page_count=" + std::to_string(pages > 0 ? pages : 4294967294LL);
        return exec(conn_->db.get(), sql.c_str());
    }

    // The result tells only whether the check ran; damage found is reported through `problems`,
    // which is added to and not cleared first.
    int integrityCheck(std::vector<std::string>& problems) override {
        if (!conn_) return SQLITE_MISUSE;
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(conn_->db.get(), "PRAGMA integrity_check", -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            std::string text = line ? line : "";
            if (text != "ok") problems.push_back(text);
        }
        return rc == SQLITE_DONE ? SQLITE_OK : primary(rc);
    }

private:
    static int exec(sqlite3* db, const char* sql) { return primary(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

    static int queryInt(sqlite3* db, const char* sql, int64_t& out) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        rc = sqlite3_step(raw);
        // These queries should yield exactly one row, so finishing without one is reported as
        // corruption.
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : primary(rc);
        out = sqlite3_column_int64(raw, 0);
        return SQLITE_OK;
    }

    // Every table with every column the callers may name, or the file is not ours.
    static int verifySchema(sqlite3* db) {
        for (int t = 0; t < kTableCount; ++t) {
            const TableDef& def = *tableDef(t);
            std::string sql = "SELECT ";
            for (size_t c = 0; c < def.columns.size(); ++c) {
                if (c) sql += ',';
                appendName(sql, def.columns[c].name);
            }
            sql += " FROM ";
            appendName(sql, def.name);
            sql += " LIMIT 0";
            sqlite3_stmt* raw = nullptr;
            // Compiling is the whole test; the statement is not stepped, so no rows are read.
            int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
            Statement stmt(raw);
            if (rc != SQLITE_OK) return SQLITE_SCHEMA;
        }
        return SQLITE_OK;
    }

    // Parameters count from 1, so binds[0] goes to index 1. After a failed bind the Borrowed still
    // owns the statement and clears it on its way back to the cache.
    int prepareAndBind(Borrowed& stmt, const std::vector<const Value*>& binds) {
        int rc = stmt.prepare();
        if (rc != SQLITE_OK) return rc;
        for (size_t i = 0; i < binds.size(); ++i) {
            rc = bindValue(stmt.get(), static_cast<int>(i + 1), *binds[i]);
            if (rc != SQLITE_OK) return primary(rc);
        }
        return SQLITE_OK;
    }

    // For statements whose rows nobody reads: one step carries them out, and a returned row counts
    // as success. Needs an open connection; rollback() makes sure of that through inTransaction().
    int run(std::string sql, const std::vector<const Value*>& binds) {
        Borrowed stmt(conn_, std::move(sql));
        int rc = prepareAndBind(stmt, binds);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_step(stmt.get());
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : primary(rc);
    }

    std::shared_ptr<Connection> conn_;
};

}  // namespace

std::unique_ptr<Storage> makeSqliteStorage() { return std::make_unique<SqliteStorage>(); }

}  // namespace tessik_detail
