// The SQLite engine behind Storage: the only file that calls SQLite. Its SQL text comes from
// sqlite_sql (filters) and sqlite_schema (layouts and migrations), built only from the schema's
// own table and column names; every value is a bound parameter. Each distinct statement shape is
// compiled once and kept in a per-connection cache.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tessik/tessik.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/engines.h"
#include "core/schema.h"
#include "core/storage.h"
#include "maintenance/new_files.h"
#include "sqlite/sqlite_files.h"
#include "sqlite/sqlite_schema.h"
#include "sqlite/sqlite_sql.h"
#include "sqlite/sqlite_statements.h"
#include "testing/test_hooks.h"
#include "text/code_points.h"

namespace tessik_detail {
namespace {

using namespace sqlite;

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kVersionAndObjects =
    "SELECT (SELECT user_version FROM pragma_user_version),(SELECT count(*) FROM sqlite_master)";

// In KiB: a large write's cache, and the connection's otherwise (SQLite's default).
constexpr const char* kLargeCacheSql = "PRAGMA cache_size=-65536";
constexpr const char* kUsualCacheSql = "PRAGMA cache_size=-2000";
constexpr char16_t kByteOrderMark = u'\xFEFF';
constexpr char16_t kSwappedByteOrderMark = u'\xFFFE';

int bindValue(sqlite3_stmt* stmt, int index, const Bind& bind, std::u16string& scratch) {
    const ColumnValue& value = *bind.value;
    if (!value.isText) return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value.number));
    std::u16string_view text = value.text;
    bool inScratch = true;
    if (bind.form == BindForm::prefixHigh || bind.form == BindForm::lowered) {
        scratch.assign(text);
        for (char16_t& c : scratch) c = asciiLower(c);
        if (bind.form == BindForm::prefixHigh) scratch.back() = static_cast<char16_t>(scratch.back() + 1);
    } else if (bind.form == BindForm::trigrams) {
        narrowingQuery(text, scratch);
    } else {
        inScratch = false;
    }
    if (inScratch) text = scratch;
    // The engine takes a UTF-16 text's first code unit for a byte-order mark where it reads as
    // one in either order: it drops it, and after U+FFFE reads the rest byte-swapped. A text that
    // begins so goes after a mark of the host's order, the one the engine drops, so that every
    // code unit is stored as it is.
    if (!text.empty() && (text.front() == kByteOrderMark || text.front() == kSwappedByteOrderMark)) {
        if (inScratch)
            scratch.insert(scratch.begin(), kByteOrderMark);
        else
            scratch.assign(1, kByteOrderMark).append(text);
        text = scratch;
    }
    return sqlite3_bind_text16(stmt, index, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

class SqliteCursor final : public Cursor {
public:
    SqliteCursor(std::shared_ptr<Connection> conn, Shape* shape) : stmt_(std::move(conn), shape) {}
    int prepare() { return stmt_.prepare(); }
    sqlite3_stmt* get() const { return stmt_.get(); }
    int step() override {
        int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return code(Result::ok);
        if (rc == SQLITE_DONE) return code(Result::noRow);
        return stmt_.connection().failure(rc);
    }
    uint64_t integer(int index) override { return static_cast<uint64_t>(sqlite3_column_int64(stmt_.get(), index)); }
    std::u16string_view text(int index) override {
        auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_.get(), index));
        if (!p) return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes16(stmt_.get(), index)) / 2};
    }
    // A column takes any kind of value in a file another program wrote: 1.75 in a number column
    // reads as 1, bytes in a text column as text.
    char storedKind(int index, bool) override {
        switch (sqlite3_column_type(stmt_.get(), index)) {
            case SQLITE_INTEGER: return 'i';
            case SQLITE_FLOAT: return 'r';
            case SQLITE_TEXT: return 't';
            case SQLITE_BLOB: return 'b';
            default: return '0';
        }
    }

private:
    Borrowed stmt_;
};

class SqliteStorage final : public Storage, public StatementTestHooks, public FileTestHooks {
public:
    int open(const std::string& path, OnOpen how) override {
        if (conn_) return 0;
        const bool create = how == OnOpen::create;
        size_t slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        if (!create && ::access(dir.c_str(), F_OK) != 0 && errno == ENOENT) return code(Result::noRow);
        if ((create && makeDirectories(dir) != 0) || (dir = ownedDirectory(dir)).empty()) return SQLITE_CANTOPEN;
        const std::string file = dir + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);

        // A file is laid out anew only when it holds nothing at all: a damaged file is left as
        // it is for rescue, never replaced by an empty database.
        auto conn = std::make_shared<Connection>();
        FileState state = FileState::empty;
        bool noWal = true, noShm = true;  // absent or empty
        int rc = prepareDatabaseFile(file, create, &state, conn->claim);
        if (rc == SQLITE_OK) rc = checkSideFile(file + "-wal", &noWal);
        if (rc == SQLITE_OK) rc = checkSideFile(file + "-shm", &noShm);
        if (rc != SQLITE_OK) return rc;
        if (state == FileState::foreign) return SQLITE_NOTADB;
        const bool fresh = state == FileState::empty && noWal;
        if (fresh && !create) return code(Result::noRow);

        sqlite3* raw = nullptr;
        rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
        conn->db.reset(raw);
        if (rc != SQLITE_OK) return primary(rc);
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);

        if (fresh && (rc = exec(raw, "PRAGMA encoding='UTF-16le'")) != SQLITE_OK) return rc;

        // Only reads until the file is known to be ours: switching the journal mode writes the
        // file header, and another program's file must stay exactly as it was.
        // Version and objects from one read: another process may lay the file out in between.
        int64_t version = 0, objects = 0;
        if ((rc = queryInts(raw, kVersionAndObjects, version, objects)) != SQLITE_OK) return rc;
        bool empty = version == 0 && objects == 0;
        if (empty && !create) return code(Result::noRow);
        if (!empty && (version < 1 || version > kSchemaVersion)) return SQLITE_SCHEMA;  // another program's, or newer
        if (!empty && (rc = verifySchema(raw, version)) != SQLITE_OK) return rc;

        // WAL lets another process read while this one writes; FULL makes a commit survive a
        // loss of power, at no cost worth measuring for one transaction per write.
        // A bank another connection writes in bulk is on a rollback journal until it commits,
        // and cannot be switched meanwhile: it is read so, consistent as on the log, and the
        // engine takes the log again at the first read after the writer switched back.
        if ((rc = switchToWal(raw, empty)) != SQLITE_OK && !(rc == SQLITE_BUSY && !empty)) return rc;
        if ((rc = exec(raw, "PRAGMA synchronous=FULL")) != SQLITE_OK) return rc;
        // No memory map: another program that truncates the file would turn a read of a page
        // that is gone into SIGBUS; read() reports it, and the engine makes it an error.
        if ((rc = exec(raw, "PRAGMA mmap_size=0")) != SQLITE_OK) return rc;
        if (version != kSchemaVersion && (rc = layOut(raw)) != SQLITE_OK) return rc;
        conn_ = std::move(conn);
        return 0;
    }

    int close() override {
        if (!conn_) return code(Result::refused);
        if (inTransaction()) exec(conn_->db.get(), "ROLLBACK");
        settleBulk();
        conn_.reset();
        return 0;
    }

    bool isOpen() const override { return conn_ != nullptr; }

    int select(int table, const std::vector<int>& columns, std::span<const Group> where,
               std::unique_ptr<Cursor>& out) override {
        if (int rc = bulkGate(table, where)) return rc;
        return selectRows(table, columns, where, true, out);
    }

    int selectAnyOrder(int table, const std::vector<int>& columns, std::span<const Group> where,
                       std::unique_ptr<Cursor>& out) override {
        if (int rc = bulkGate(table, where)) return rc;
        return selectRows(table, columns, where, false, out);
    }

    int selectRows(int table, const std::vector<int>& columns, std::span<const Group> where, bool ordered,
                   std::unique_ptr<Cursor>& out) {
        const TableDef& def = *tableDef(table);
        startKey(ordered ? 'S' : 's', table);
        for (int c : columns) key_ += static_cast<char>(c);
        key_ += '|';
        Shape* shape = columns.size() == 1 && columns[0] == 0 ? searchIdsShape(def, table, where) : nullptr;
        if (!shape)
            shape = findShape(def, table, where, [&](std::string& sql) {
                sql = "SELECT ";
                for (size_t i = 0; i < columns.size(); ++i) {
                    if (i) sql += ',';
                    appendName(sql, def.columns[columns[i]].name);
                }
                sql += " FROM ";
                appendName(sql, def.name);
            });
        if (!shape) return SQLITE_NOMEM;
        auto cursor = std::make_unique<SqliteCursor>(conn_, shape);
        int rc = prepareAndBind(*cursor);
        if (rc != SQLITE_OK) return rc;
        rc = cursor->step();
        if (rc == 0) out = std::move(cursor);
        return rc;
    }

    int insert(int table, const std::vector<Assignment>& values, uint64_t* newId) override {
        if (int rc = bulkGate({}, false)) return rc;
        const TableDef& def = *tableDef(table);
        startKey('I', table);
        for (const Assignment& a : values) {
            key_ += static_cast<char>(a.column);
            binds_.push_back({&a.value, BindForm::value});
        }
        Shape* shape = cachedShape([&](std::string& sql) {
            sql = "INSERT INTO ";
            appendName(sql, def.name);
            if (values.empty()) {
                sql += " DEFAULT VALUES";
                return;
            }
            sql += '(';
            for (size_t i = 0; i < values.size(); ++i) {
                if (i) sql += ',';
                appendName(sql, def.columns[values[i].column].name);
            }
            sql += ") VALUES(";
            for (size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
            sql += ')';
        });
        int rc = run(shape);
        if (rc == SQLITE_OK) *newId = static_cast<uint64_t>(sqlite3_last_insert_rowid(conn_->db.get()));
        return rc;
    }

    int update(int table, std::span<const Group> where, const std::vector<Assignment>& values,
               int64_t* changed) override {
        if (int rc = bulkGate(table, where)) return rc;
        const TableDef& def = *tableDef(table);
        startKey('U', table);
        for (const Assignment& a : values) {
            key_ += static_cast<char>(a.column);
            binds_.push_back({&a.value, BindForm::value});
        }
        key_ += '|';
        Shape* shape = findShape(def, table, where, [&](std::string& sql) {
            sql = "UPDATE ";
            appendName(sql, def.name);
            sql += " SET ";
            for (size_t i = 0; i < values.size(); ++i) {
                if (i) sql += ',';
                appendName(sql, def.columns[values[i].column].name);
                sql += "=?";
            }
        });
        int rc = run(shape);
        if (rc == SQLITE_OK) *changed = sqlite3_changes64(conn_->db.get());
        return rc;
    }

    int erase(int table, std::span<const Group> where) override {
        if (int rc = bulkGate(table, where)) return rc;
        const TableDef& def = *tableDef(table);
        startKey('D', table);
        Shape* shape = findShape(def, table, where, [&](std::string& sql) {
            sql = "DELETE FROM ";
            appendName(sql, def.name);
        });
        return run(shape);
    }

    int begin(bool write) override {
        settleBulk();
        return runFixed(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }

    // Into a bank that holds no more notices than are to come, as a large import into a new
    // bank: the transaction keeps a rollback journal instead of the write-ahead log (which
    // would hold every page it writes and be searched at every read of one), its rows go in
    // without the secondary indexes and the search table's add trigger, and both are made again
    // over all the rows, in the same transaction, before it commits. The journal is switched
    // only where no other connection has the file open (the engine refuses it otherwise): one
    // that opens it meanwhile reads the bank as it was, or waits for the commit. A select,
    // update or erase inside the transaction lays the indexes out first, so that it finds what
    // it would have found; a failure to lay them out ends in a rollback, never in a commit
    // without them.
    int beginBulk(uint64_t notices) override {
        settleBulk();
        if (!conn_) return SQLITE_MISUSE;
        sqlite3* db = conn_->db.get();
        int64_t held = 0;
        if (notices == 0 || queryInt(db, noticeCountSql().c_str(), held) != SQLITE_OK ||
            static_cast<uint64_t>(held) > notices) {
            // Many rows onto a bank that holds more: the transaction keeps its pages in memory
            // instead of spilling them to the log before its commit, and the connection takes
            // its usual cache again once the transaction is over. (The bulk form below gains
            // nothing by it: its rows go in without the indexes, and it ran slower so.)
            largeCache_ = notices > 0 && exec(db, kLargeCacheSql) == SQLITE_OK;
            int rc = runFixed("BEGIN IMMEDIATE");
            if (rc != SQLITE_OK) settleCache();
            return rc;
        }
        rollbackJournal_ = leaveWal(db);
        if (rollbackJournal_) reach("journal");
        int rc = runFixed("BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) rc = exec(db, bulkStartSql());
        if (rc == SQLITE_OK) rc = queryInt(db, highestNoticeSql().c_str(), bulkFrom_);
        if (rc != SQLITE_OK) {
            if (inTransaction()) exec(db, "ROLLBACK");
            bulk_ = Bulk::failed;  // so that settling takes the write-ahead log again
            settleBulk();
            return rc;
        }
        bulk_ = Bulk::rows;
        reach("begun");
        return SQLITE_OK;
    }

    // SQLite's count of other connections' commits; inside a transaction it also starts the
    // read, so that the count is that of the rows the transaction reads.
    bool dataVersion(uint64_t* out) override {
        if (!conn_) return false;
        startKey('X', 0);
        key_ += "PRAGMA data_version";
        Borrowed stmt(conn_, cachedShape([&](std::string& text) { text = "PRAGMA data_version"; }));
        if (prepareAndBind(stmt) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
        *out = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
        return true;
    }

    int commit() override {
        int rc = bulkGate({}, true);
        if (rc == SQLITE_OK && bulk_ != Bulk::none) reach("commit");
        if (rc == SQLITE_OK) rc = runFixed("COMMIT");
        if (rc != SQLITE_OK && inTransaction()) runFixed("ROLLBACK");
        if (rc == SQLITE_OK && bulk_ != Bulk::none) reach("committed");
        settleBulk();
        return rc;
    }

    int rollback() override {
        int rc = inTransaction() ? runFixed("ROLLBACK") : 0;
        settleBulk();
        return rc;
    }

    bool inTransaction() const override { return conn_ && !sqlite3_get_autocommit(conn_->db.get()); }

    bool connectionLost() const override { return conn_ && conn_->lost; }

    int64_t statementsCompiled() const override { return conn_ ? conn_->compiled : 0; }

    int64_t statementsHeld() override {
        int64_t n = 0;
        if (conn_)
            for (sqlite3_stmt* s = sqlite3_next_stmt(conn_->db.get(), nullptr); s;
                 s = sqlite3_next_stmt(conn_->db.get(), s))
                ++n;
        return n;
    }

    void useSearchIndexes(bool on) override {
        if (conn_) conn_->searchIndexes = on;
    }

    int layOutEarlierVersion(int version) override {
        if (!conn_ || version < 1 || version > 3) return SQLITE_MISUSE;
        std::string sql = "BEGIN IMMEDIATE;" +
                          (version == 1   ? version1Sql()
                           : version == 2 ? version2Sql()
                                          : version3Sql()) +
                          "COMMIT;";
        int rc = exec(conn_->db.get(), sql);
        if (rc != SQLITE_OK) exec(conn_->db.get(), "ROLLBACK");
        return rc;
    }

    void recordStatements(std::vector<std::string>* sink) override {
        if (!conn_) return;
        auto record = [](unsigned, void* context, void* statement, void* text) {
            // A trigger's statement comes as a comment naming the trigger.
            if (std::strncmp(static_cast<const char*>(text), "--", 2) != 0)
                static_cast<std::vector<std::string>*>(context)->push_back(
                    sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
            return 0;
        };
        sqlite3_trace_v2(conn_->db.get(), sink ? SQLITE_TRACE_STMT : 0, sink ? +record : nullptr, sink);
    }

    void watchBulk(void (*watch)(const char*, void*), void* context) override {
        watch_ = watch;
        watchContext_ = context;
    }

    int limitPages(int64_t pages) override {
        if (!conn_) return SQLITE_MISUSE;
        std::string sql = "PRAGMA max_page_count=" + std::to_string(pages > 0 ? pages : 4294967294LL);
        return exec(conn_->db.get(), sql.c_str());
    }

    int integrityCheck(std::vector<std::string>& problems) override {
        return conn_ ? checkIntegrity(conn_->db.get(), problems) : SQLITE_MISUSE;
    }

    int backupTo(const std::string& path) override { return conn_ ? copyInto(path, conn_->db.get()) : SQLITE_MISUSE; }

    int restoreFrom(const std::string& copy, const std::string& keepOld, std::vector<std::string>& problems) override {
        if (!conn_ || inTransaction()) return SQLITE_MISUSE;
        FileDescriptor file(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || stateOf(file.fd, st.st_size) != FileState::database)
            return problems.push_back("the file is not a database"), SQLITE_NOTADB;
        // A copy cut short (or grown) reads as sound where the engine makes up the missing bytes.
        if (std::string why = wholeFileProblem(file.fd, st.st_size); !why.empty())
            return problems.push_back(why), SQLITE_CORRUPT;
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        std::unique_ptr<sqlite3, DatabaseDeleter> source(raw);
        int64_t version = 0;
        if (rc != SQLITE_OK || (rc = queryInt(raw, "PRAGMA user_version", version)) != SQLITE_OK) return primary(rc);
        if (version < 1 || version > kSchemaVersion || verifySchema(raw, version) != SQLITE_OK) {
            problems.push_back("its tables are not those of schema version " + std::to_string(kSchemaVersion) +
                               " (it says version " + std::to_string(version) + ")");
            return SQLITE_SCHEMA;
        }
        if ((rc = checkIntegrity(raw, problems)) != SQLITE_OK || !problems.empty())
            return rc != SQLITE_OK ? rc : SQLITE_CORRUPT;
        if ((rc = replaceContent(raw, keepOld)) != SQLITE_OK) return rc;
        return version != kSchemaVersion ? layOut(conn_->db.get()) : SQLITE_OK;
    }

    int insertKeepingId(int table, const std::vector<Assignment>& values) override {
        uint64_t unused = 0;  // the id is among the values; AUTOINCREMENT keeps its mark above it
        return insert(table, values, &unused);
    }

    int idHighWater(int table, uint64_t* value) override {
        *value = 0;
        if (!conn_) return SQLITE_MISUSE;
        Statement stmt;
        int rc = prepareOwn("SELECT seq FROM sqlite_sequence WHERE name=?1", table, stmt);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW) *value = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 0));
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : conn_->failure(rc);
    }

    int raiseIdHighWater(int table, uint64_t value) override {
        if (!conn_) return SQLITE_MISUSE;
        for (const char* sql : {"UPDATE sqlite_sequence SET seq=max(seq,?2) WHERE name=?1",
                                "INSERT INTO sqlite_sequence(name,seq) SELECT ?1,?2 WHERE NOT EXISTS "
                                "(SELECT 1 FROM sqlite_sequence WHERE name=?1)"}) {
            Statement stmt;
            int rc = prepareOwn(sql, table, stmt);
            if (rc != SQLITE_OK) return rc;
            sqlite3_bind_int64(stmt.get(), 2, static_cast<sqlite3_int64>(value));
            if ((rc = sqlite3_step(stmt.get())) != SQLITE_DONE) return conn_->failure(rc);
        }
        return SQLITE_OK;
    }

    // The mark is a table of its own, there only while the bank is marked.
    int movedMark(std::string& where) override {
        where.clear();
        if (!conn_) return SQLITE_MISUSE;
        // Looked at in every write transaction, once the write lock is held: compiled once.
        static constexpr const char* kMarked =
            "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='tessik_moved'";
        startKey('X', 0);
        key_ += kMarked;
        int64_t marked = 0;
        {
            Borrowed count(conn_, cachedShape([&](std::string& text) { text = kMarked; }));
            int rc = count.prepare();
            if (rc != SQLITE_OK) return rc;
            rc = sqlite3_step(count.get());
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : primary(rc);
            marked = sqlite3_column_int64(count.get(), 0);
        }
        if (marked == 0) return SQLITE_OK;
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(conn_->db.get(), "SELECT destination FROM tessik_moved LIMIT 1", -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            where = text && *text ? text : "another engine";
        }
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : primary(rc);
    }

    // With the mark, every write of any connection to the four tables fails in the engine, a
    // single statement that was already waiting for the lock too: the engine prepares it again
    // once the mark's commit changed the schema, and the triggers stop it.
    int setMovedMark(const std::string& where) override {
        if (!conn_ || !inTransaction()) return SQLITE_MISUSE;
        std::string sql;
        for (int t = 0; t < kTableCount; ++t)
            for (const char* op : {"insert", "update", "delete"}) {
                sql += where.empty() ? "DROP TRIGGER IF EXISTS " : "CREATE TRIGGER IF NOT EXISTS ";
                appendName(sql, "tessik_moved_" + std::string(tableDef(t)->name) + "_" + op);
                if (!where.empty()) {
                    sql += std::string(" BEFORE ") + op + " ON ";
                    appendName(sql, tableDef(t)->name);
                    sql += " BEGIN SELECT RAISE(ABORT,'this data bank moved'); END";
                }
                sql += ';';
            }
        sql += where.empty()
                   ? "DROP TABLE IF EXISTS tessik_moved"
                   : "CREATE TABLE IF NOT EXISTS tessik_moved(destination TEXT NOT NULL);DELETE FROM tessik_moved";
        int rc = exec(conn_->db.get(), sql);
        if (rc != SQLITE_OK || where.empty()) return rc;
        sqlite3_stmt* raw = nullptr;
        rc = sqlite3_prepare_v2(conn_->db.get(), "INSERT INTO tessik_moved VALUES(?1)", -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        sqlite3_bind_text(raw, 1, where.data(), static_cast<int>(where.size()), SQLITE_STATIC);
        rc = sqlite3_step(raw);
        return rc == SQLITE_DONE ? SQLITE_OK : conn_->failure(rc);
    }

    int listUsers(const std::string& path, std::vector<uint32_t>& users) override {
        users.clear();
        size_t slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
        if (!folder) return errno == ENOENT ? SQLITE_OK : SQLITE_CANTOPEN;
        while (const dirent* entry = ::readdir(folder.get())) {
            std::string_view name = entry->d_name;
            if (!name.starts_with("user-") || !name.ends_with(".db")) continue;
            std::string_view digits = name.substr(5, name.size() - 8);
            if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != digits.npos) continue;
            uint64_t id = std::strtoull(std::string(digits).c_str(), nullptr, 10);
            struct stat st;
            if (id > UINT32_MAX || ::fstatat(::dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            users.push_back(static_cast<uint32_t>(id));
        }
        std::sort(users.begin(), users.end());
        return SQLITE_OK;
    }

private:
    // Before each statement of a bulk write. A statement whose filter names a column other than
    // the row id (which would scan a table whose index is gone, or read the search table that
    // lacks the new rows), and the commit, find the indexes and the search rows laid out; a
    // statement on all rows or on one row id goes on without them. Once that failed, nothing
    // more runs.
    int bulkGate(std::span<const Group> where, bool finish = false) {
        if (bulk_ == Bulk::failed) return bulkFailure_;
        if (bulk_ != Bulk::rows) return SQLITE_OK;
        for (const Group& group : where)
            for (const Condition& condition : group.conditions)
                finish = finish || condition.column != 0 || condition.match != Match::equal;
        if (!finish) return SQLITE_OK;
        sqlite3* db = conn_->db.get();
        reach("indexes");
        int rc = exec(db, bulkFinishSql());
        if (rc == SQLITE_OK) {
            reach("search");
            sqlite3_stmt* raw = nullptr;
            rc = sqlite3_prepare_v2(db, bulkFillSearchSql().c_str(), -1, &raw, nullptr);
            Statement fill(raw);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(raw, 1, bulkFrom_);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(raw) == SQLITE_DONE ? SQLITE_OK : conn_->failure(sqlite3_errcode(db));
            rc = primary(rc);
        }
        if (rc != SQLITE_OK) {
            bulk_ = Bulk::failed;
            bulkFailure_ = rc;
            return rc;
        }
        bulk_ = Bulk::finished;
        return SQLITE_OK;
    }
    // A statement that what the bulk write keeps serves goes on as in any other transaction: on
    // a table that kept its indexes, or on one notice's rows of a child table (one group of
    // conditions that all hold, one of them the notice).
    int bulkGate(int table, std::span<const Group> where) {
        bool served = indexedThroughBulk(table);
        const int notice = bulkNoticeColumn(table);
        if (notice >= 0 && where.size() == 1 && (!where[0].any || where[0].conditions.size() == 1))
            for (const Condition& condition : where[0].conditions)
                served = served || (condition.column == notice && condition.match == Match::equal);
        return bulkGate(served ? std::span<const Group>{} : where);
    }

    // Once a bulk write's transaction is over (committed, rolled back, or ended by the engine):
    // the write-ahead log again. Should the engine not switch back now (another connection
    // holds the file past the busy timeout), the file keeps its rollback journal, whole and
    // sound, until the next open of it switches.
    void settleBulk() {
        if (inTransaction()) return;
        settleCache();
        if (bulk_ == Bulk::none) return;
        bulk_ = Bulk::none;
        bulkFailure_ = SQLITE_OK;
        if (std::exchange(rollbackJournal_, false)) switchToWal(conn_->db.get());
    }

    void settleCache() {
        if (std::exchange(largeCache_, false) && conn_) exec(conn_->db.get(), kUsualCacheSql);
    }

    // The rollback journal in place of the write-ahead log; false where the engine kept the log
    // (another connection has the file open).
    static bool leaveWal(sqlite3* db) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=DELETE", -1, &raw, nullptr) != SQLITE_OK) return false;
        Statement stmt(raw);
        if (sqlite3_step(raw) != SQLITE_ROW) return false;
        const unsigned char* mode = sqlite3_column_text(raw, 0);
        return mode && std::strcmp(reinterpret_cast<const char*>(mode), "delete") == 0;
    }

    void reach(const char* phase) {
        if (watch_) watch_(phase, watchContext_);
    }

    // The pages of `source` in place of the open file's, after its current content went to a new
    // file at keepOld. The write lock is taken first (a step of no pages takes it, waiting for it as
    // any writer does) and held until the last page is in: no other program's write comes between
    // the two copies. On failure the open file is as it was and nothing is left at keepOld.
    int replaceContent(sqlite3* source, const std::string& keepOld) {
        sqlite3_backup* restore = sqlite3_backup_init(conn_->db.get(), "main", source, "main");
        if (!restore) return primary(sqlite3_errcode(conn_->db.get()));
        int rc = sqlite3_backup_step(restore, 0);
        bool kept = false;
        if (rc == SQLITE_OK && (rc = keepCurrent(keepOld)) == SQLITE_OK) {
            kept = true;
            rc = sqlite3_backup_step(restore, -1);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        int finished = sqlite3_backup_finish(restore);
        if (rc == SQLITE_OK) rc = finished;
        if (rc != SQLITE_OK && kept) ::unlink(keepOld.c_str());
        return primary(rc);
    }

    // The committed content of the open file, read by a connection of its own (this one holds the
    // write lock in the middle of a copy), into a new file at path.
    int keepCurrent(const std::string& path) {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(sqlite3_db_filename(conn_->db.get(), "main"), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        std::unique_ptr<sqlite3, DatabaseDeleter> reader(raw);
        if (rc != SQLITE_OK) return primary(rc);
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
        if ((rc = exec(raw, "PRAGMA mmap_size=0")) != SQLITE_OK) return rc;
        return copyInto(path, raw);
    }

    // A new file at path (mode 0600; an existing path is refused) holding every page of `from`,
    // one file of its own with no write-ahead log beside it. It is written under a temporary name
    // in the same folder and given its name once complete: a failed or killed copy leaves nothing
    // at path, so that a second try is not refused for a file the first one left.
    static int copyInto(const std::string& path, sqlite3* from) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) return SQLITE_CANTOPEN;
        std::string made = temporaryBeside(path);
        if (made.empty()) return SQLITE_CANTOPEN;
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(made.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        std::unique_ptr<sqlite3, DatabaseDeleter> copy(raw);
        if (rc == SQLITE_OK && (rc = copyPages(raw, from)) == SQLITE_OK) rc = exec(raw, "PRAGMA journal_mode=DELETE");
        copy.reset();
        if (rc == SQLITE_OK && publishNewFile(made, path) != 0) rc = SQLITE_CANTOPEN;
        if (rc != SQLITE_OK) removeWithSideFiles(made);
        return primary(rc);
    }

    // Every page of `from` into `to`, in one step under the engine's locks: a snapshot of one
    // moment, also while other connections write.
    static int copyPages(sqlite3* to, sqlite3* from) {
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        if (!backup) return primary(sqlite3_errcode(to));
        int rc = sqlite3_backup_step(backup, -1);
        int finished = sqlite3_backup_finish(backup);
        return rc == SQLITE_DONE ? primary(finished) : primary(rc);
    }

    // The engine's check of the whole file, each problem in the engine's words, led by the table
    // it is in where that table's own check finds it too. A file so damaged that the check stops
    // gives what it found until then and why it stopped; only a check that cannot run (an I/O
    // error, say) is a failure.
    static int checkIntegrity(sqlite3* db, std::vector<std::string>& problems) {
        std::vector<std::string> found;
        if (int rc = runCheck(db, "PRAGMA integrity_check", found); rc != SQLITE_OK) return rc;
        std::vector<bool> placed(found.size(), false);
        for (int t = 0; t < kTableCount && !found.empty(); ++t) {
            std::string sql = "PRAGMA integrity_check(";
            appendName(sql, tableDef(t)->name);
            sql += ')';
            std::vector<std::string> own;
            if (runCheck(db, sql.c_str(), own) != SQLITE_OK) continue;
            for (size_t i = 0; i < found.size(); ++i)
                if (!placed[i] && std::find(own.begin(), own.end(), found[i]) != own.end()) {
                    found[i] = std::string(tableDef(t)->name) + ": " + found[i];
                    placed[i] = true;
                }
        }
        problems.insert(problems.end(), found.begin(), found.end());
        return SQLITE_OK;
    }

    static int runCheck(sqlite3* db, const char* sql, std::vector<std::string>& found) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            std::string text = line ? line : "";
            // The first problem comes after a line naming the database ("*** in database main ***").
            if (text.rfind("*** in database ", 0) == 0) text.erase(0, text.find('\n') + 1);
            if (text != "ok" && !text.empty()) found.push_back(text);
        }
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if (primary(rc) != SQLITE_CORRUPT && primary(rc) != SQLITE_NOTADB) return primary(rc);
        found.push_back(std::string("the check could not go on: ") + sqlite3_errmsg(db));
        return SQLITE_OK;
    }

    // A statement of the engine's own about one table, its name bound as ?1.
    int prepareOwn(const char* sql, int table, Statement& stmt) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(conn_->db.get(), sql, -1, &raw, nullptr);
        stmt.reset(raw);
        if (rc != SQLITE_OK) return conn_->failure(rc);
        std::string_view name = tableDef(table)->name;
        sqlite3_bind_text(raw, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        return SQLITE_OK;
    }

    static int exec(sqlite3* db, const char* sql) { return primary(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }
    static int exec(sqlite3* db, const std::string& sql) { return exec(db, sql.c_str()); }

    // Switching a new file to WAL needs it whole, and the engine gives up at once, without
    // waiting as for a lock, when another process holds it at that moment (opening it too).
    // patient: tries again until the busy timeout; else once.
    static int switchToWal(sqlite3* db, bool patient = true) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patient ? kBusyTimeoutMs : 0);
        for (;;) {
            int rc = exec(db, "PRAGMA journal_mode=WAL");
            if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Lays out a new file or migrates an old one in one transaction, unless another process did
    // it while this one waited for the write lock.
    // What to do is decided by the version found under the write lock (0: a file still empty).
    static int layOut(sqlite3* db) {
        int rc = exec(db, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK) return rc;
        int64_t version = 0;
        if ((rc = queryInt(db, "PRAGMA user_version", version)) == SQLITE_OK && version != kSchemaVersion)
            rc = exec(db, version == 0 ? createSchemaSql() : migrateSql(version));
        if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
        if (rc != SQLITE_OK) exec(db, "ROLLBACK");
        return rc;
    }

    static int queryInts(sqlite3* db, const char* sql, int64_t& first, int64_t& second) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        Statement stmt(raw);
        if (rc != SQLITE_OK) return primary(rc);
        rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : primary(rc);
        first = sqlite3_column_int64(raw, 0);
        if (sqlite3_column_count(raw) > 1) second = sqlite3_column_int64(raw, 1);
        return SQLITE_OK;
    }
    static int queryInt(sqlite3* db, const char* sql, int64_t& out) {
        int64_t unused = 0;
        return queryInts(db, sql, out, unused);
    }

    // Every table of that version with every column it had then, or the file is not ours (the
    // store's tables came with version 3, columns of theirs later).
    static int verifySchema(sqlite3* db, int64_t version) {
        for (int t = 0; t < (version >= kStoreTablesSince ? kTableCount : kHostTableCount); ++t) {
            const TableDef& def = *tableDef(t);
            std::string sql = "SELECT ";
            bool first = true;
            for (const ColumnDef& column : def.columns) {
                if (column.since > version) continue;
                if (!first) sql += ',';
                first = false;
                appendName(sql, column.name);
            }
            sql += " FROM ";
            appendName(sql, def.name);
            sql += " LIMIT 0";
            sqlite3_stmt* raw = nullptr;
            int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
            Statement stmt(raw);
            if (rc != SQLITE_OK) return SQLITE_SCHEMA;
        }
        return SQLITE_OK;
    }

    void startKey(char op, int table) {
        key_.clear();
        binds_.clear();
        key_ += op;
        key_ += static_cast<char>('0' + table);
    }

    // The shape under the key built so far; its SQL is built only the first time.
    template <class Build>
    Shape* cachedShape(Build build) {
        if (Shape* found = conn_->findShape(key_)) return found;
        Shape shape;
        build(shape.sql);
        return conn_->addShape(key_, std::move(shape));
    }

    // The row ids of a text search alone are the search table's own (the triggers write its
    // rows in the statement that writes a notice, and erase them with it), so they are read
    // there, with no seek into the notices for each. Null when the filter is not such a search.
    Shape* searchIdsShape(const TableDef& def, int table, std::span<const Group> where) {
        WhereWriter probe(def, table, conn_->searchIndexes, key_, nullptr, binds_);
        const Group* search = probe.soleSearch(where);
        if (!search) return nullptr;
        probe.writeSearch(*search);
        return cachedShape([&](std::string& sql) {
            sql = "SELECT rowid FROM ";
            appendName(sql, searchTable());
            std::vector<Bind> ignored;
            std::string key;
            WhereWriter(def, table, conn_->searchIndexes, key, &sql, ignored).writeSearch(*search);
            sql += " ORDER BY rowid";
        });
    }

    // Completes the key with the filter; on a miss the head of the statement and then its
    // WHERE clause, and for a select its order.
    template <class Head>
    Shape* findShape(const TableDef& def, int table, std::span<const Group> where, Head head) {
        WhereWriter(def, table, conn_->searchIndexes, key_, nullptr, binds_).write(where);
        bool ordered = key_[0] == 'S';  // 's': a select in the order the engine finds cheapest
        return cachedShape([&](std::string& sql) {
            head(sql);
            std::vector<Bind> ignored;
            std::string key;
            WhereWriter(def, table, conn_->searchIndexes, key, &sql, ignored).write(where);
            if (ordered) {
                sql += " ORDER BY ";
                appendName(sql, def.columns[0].name);
            }
        });
    }

    template <class Statement>
    int prepareAndBind(Statement& stmt) {
        int rc = stmt.prepare();
        if (rc != SQLITE_OK) return rc;
        for (size_t i = 0; i < binds_.size(); ++i) {
            rc = bindValue(stmt.get(), static_cast<int>(i + 1), binds_[i], scratch_);
            if (rc != SQLITE_OK) return primary(rc);
        }
        return SQLITE_OK;
    }

    int run(Shape* shape) {
        Borrowed stmt(conn_, shape);
        int rc = prepareAndBind(stmt);
        if (rc != SQLITE_OK) return rc;
        rc = sqlite3_step(stmt.get());
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : conn_->failure(rc);
    }

    int runFixed(const char* sql) {
        startKey('X', 0);
        key_ += sql;
        return run(cachedShape([&](std::string& text) { text = sql; }));
    }

    std::string key_;  // kept, with binds_, between calls so that their room is reused
    std::vector<Bind> binds_;
    std::u16string scratch_;
    std::shared_ptr<Connection> conn_;
    enum class Bulk : uint8_t { none, rows, finished, failed };
    Bulk bulk_ = Bulk::none;
    bool largeCache_ = false;       // a large write's page cache, until its transaction is over
    bool rollbackJournal_ = false;  // the bulk write switched the file from its write-ahead log
    int64_t bulkFrom_ = 0;          // the highest notice id before the bulk write
    int bulkFailure_ = SQLITE_OK;
    void (*watch_)(const char*, void*) = nullptr;
    void* watchContext_ = nullptr;
};

}  // namespace

// A data directory's engine: user u's data bank is the file user-<u>.db in it.
const EngineRegistration sqliteEngine({
    .name = "SQLite",
    .schemes = {std::string(kDirectoryScheme)},
    .rank = 10,
    .version = [] { return std::string(sqlite3_libversion()); },
    .make =
        [](const std::string& directory, uint32_t userId) {
            return MadeBank{std::make_unique<SqliteStorage>(), directory + "/user-" + std::to_string(userId) + ".db"};
        },
});

}  // namespace tessik_detail
