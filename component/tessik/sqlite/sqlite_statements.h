// The file engine's connection and its cache of compiled statements, one list per statement
// shape, found by the shape's compact key; and the one place where the engine's result codes
// become the component's.
#pragma once

#include <sqlite3.h>
#include <tessik/tessik.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqlite/sqlite_files.h"

namespace tessik_detail::sqlite {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

using VORLAN_PC_DATABASE::code;
using VORLAN_PC_DATABASE::Result;

// The one place where the engine's outcomes become the component's results: the component's
// numbers are the engine's primary codes, so the result is the primary code of rc.
inline int primary(int rc) {
    static_assert(SQLITE_OK == code(Result::ok) && SQLITE_ERROR == code(Result::failed) &&
                  SQLITE_PERM == code(Result::denied) && SQLITE_ABORT == code(Result::transactionLost) &&
                  SQLITE_BUSY == code(Result::busy) && SQLITE_LOCKED == code(Result::locked) &&
                  SQLITE_NOMEM == code(Result::noMemory) && SQLITE_READONLY == code(Result::readOnly) &&
                  SQLITE_INTERRUPT == code(Result::interrupted) && SQLITE_IOERR == code(Result::ioError) &&
                  SQLITE_CORRUPT == code(Result::damaged) && SQLITE_FULL == code(Result::full) &&
                  SQLITE_CANTOPEN == code(Result::cannotOpen) && SQLITE_PROTOCOL == code(Result::lockProtocol) &&
                  SQLITE_SCHEMA == code(Result::foreignSchema) && SQLITE_TOOBIG == code(Result::tooBig) &&
                  SQLITE_CONSTRAINT == code(Result::constraint) && SQLITE_MISMATCH == code(Result::mismatch) &&
                  SQLITE_MISUSE == code(Result::misuse) && SQLITE_AUTH == code(Result::authorization) &&
                  SQLITE_NOTADB == code(Result::notADatabase));
    return rc & 0xFF;
}

// The compiled statements of one shape, and its SQL for compiling another when all are in use.
struct Shape {
    std::string sql;
    std::vector<Statement> idle;
    uint64_t lastUse = 0;
    int borrowed = 0;  // statements of it in use: the shape stays while any is
};

// One open connection with its cache of compiled statements, found by a compact key of the
// call's shape so that a repeated call neither builds nor hashes SQL text. Cursors hold a share
// of it, so a statement they borrowed stays valid even when the storage is closed while they
// live. The cache keeps the shapes used last: filters of ever new shapes (lists of any length)
// must not hold ever more memory.
struct Connection {
    static constexpr size_t kShapesKept = 256;

    FileClaim claim;  // released after db is closed
    std::unique_ptr<sqlite3, DatabaseDeleter> db;
    std::unordered_map<std::string, Shape> shapes;  // destroyed before db
    uint64_t uses = 0;
    int64_t compiled = 0;
    bool searchIndexes = true;
    bool lost = false;

    Shape* findShape(const std::string& key) {
        auto it = shapes.find(key);
        if (it == shapes.end()) return nullptr;
        it->second.lastUse = ++uses;
        return &it->second;
    }

    // Makes room first by dropping the least recently used shape that no statement is borrowed from.
    Shape* addShape(const std::string& key, Shape shape) {
        if (shapes.size() >= kShapesKept) {
            auto oldest = shapes.end();
            for (auto it = shapes.begin(); it != shapes.end(); ++it)
                if (it->second.borrowed == 0 && (oldest == shapes.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            if (oldest != shapes.end()) shapes.erase(oldest);
        }
        shape.lastUse = ++uses;
        return &shapes.emplace(key, std::move(shape)).first->second;
    }

    // The result of a failed call. After an I/O error, or the breach of the lock protocol that
    // a failed lock call leaves behind, every later transaction of this connection fails.
    int failure(int rc) {
        int p = primary(rc);
        if (p == SQLITE_IOERR || p == SQLITE_PROTOCOL) lost = true;
        return p;
    }

    int acquire(Shape& shape, Statement& out) {
        if (!shape.idle.empty()) {
            out = std::move(shape.idle.back());
            shape.idle.pop_back();
            ++shape.borrowed;
            return SQLITE_OK;
        }
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v3(db.get(), shape.sql.data(), static_cast<int>(shape.sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return failure(rc);
        }
        ++compiled;
        ++shape.borrowed;
        out.reset(raw);
        return SQLITE_OK;
    }

    void release(Shape& shape, Statement stmt) {
        // Every use binds all of its parameters again.
        sqlite3_reset(stmt.get());
        --shape.borrowed;
        if (shape.idle.size() < 4) shape.idle.push_back(std::move(stmt));
    }
};

// A statement taken from the cache for the length of one use.
class Borrowed {
public:
    Borrowed(std::shared_ptr<Connection> conn, Shape* shape) : conn_(std::move(conn)), shape_(shape) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() {
        if (stmt_) conn_->release(*shape_, std::move(stmt_));
    }
    int prepare() { return conn_->acquire(*shape_, stmt_); }
    sqlite3_stmt* get() const { return stmt_.get(); }
    Connection& connection() const { return *conn_; }

private:
    std::shared_ptr<Connection> conn_;
    Shape* shape_;
    Statement stmt_;
};

}  // namespace tessik_detail::sqlite
