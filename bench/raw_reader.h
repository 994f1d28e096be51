// The baselines the library is measured against: readers written directly on the SQLite C API,
// on the same file, with every statement prepared once and reused.
#pragma once

#include <sqlite3.h>
#include <zandrel/zandrel.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zbench {

// How a raw baseline opens the file: as the library does (a busy timeout, synchronous=FULL on
// the file's WAL journal, no memory map), or the same with a 1 GiB memory map, for reference.
enum class Mapping { none, mapped };
void openAsTheLibrary(sqlite3* db, Mapping mapping);

class RawStatement {
public:
    RawStatement(sqlite3* db, const char* sql);
    ~RawStatement();
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // Resets, binds the numbers in order and stands on the first row: true while on a row.
    bool start(std::initializer_list<uint32_t> numbers);
    bool next();
    uint32_t number(int column) const { return static_cast<uint32_t>(sqlite3_column_int64(stmt_, column)); }
    std::u16string text(int column) const;
    void run(std::initializer_list<uint32_t> numbers);  // a statement without rows
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class RawReader {
public:
    explicit RawReader(const std::string& path, Mapping mapping = Mapping::none);
    ~RawReader();

    // (a) the library's own queries for GetNotice, in one read transaction: the row, each
    // role's contacts, the accessories, the minutes, then every task and its child rows.
    bool sameQueries(uint32_t noticeId, stNotice& out);
    // (b) the fewest a hand-written reader needs: the row, then all contacts, accessories and
    // tasks of the notice by notice id, put in place by owner and role.
    bool fewestQueries(uint32_t noticeId, stNotice& out);
    // GetDisplayNotice's queries: the display columns and the contacts of roles 0 to 4.
    bool displayQueries(uint32_t noticeId, stNotice& out);

    sqlite3* db() const { return db_; }
    void exec(const char* sql);

private:
    void contacts(std::list<stContact>& out, uint32_t notice, uint32_t owner, uint32_t role);
    void accessories(std::list<stAccessory>& out, uint32_t notice, uint32_t owner, uint32_t kind);

    sqlite3* db_ = nullptr;
    std::vector<RawStatement*> owned_;
    RawStatement* add(const char* sql);
    RawStatement *begin_, *commit_, *notice_, *contacts_, *accessories_, *summary_, *taskIds_, *task_;
    RawStatement *display_, *allContacts_, *allAccessories_, *allTasks_;
};

}  // namespace zbench
