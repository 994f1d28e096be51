// TessikDB: the per-user meeting database (tables, filters, record sets) and Brivolt's
// per-user registry.
//
// Tables: 0 notices (columns 0-30), 1 tasks (0-10), 2 contacts (0-7), 3 accessories (0-8).
// Column 0 of each table is the row id, generated on add. Result codes: 0 success; get 100 no
// row; update 100 no row matched; anything else a failure. A table, column, comparison or
// value type the schema does not know, or a value that does not fit its column, is refused
// with a non-zero result and changes nothing.
//
// Value type codes: 1 uint8_t*, 3 uint16_t*, 4 and 5 uint32_t*, 8 const char16_t*
// (zero-terminated). Comparisons: 0 equal; 7 the column's text contains the value; 8 it starts
// with the value; 7 and 8 ignore the case of ASCII letters and take every character literally.
//
// Threads: the data banks, their tables and record sets are called from one thread at a time,
// all of them together (record sets of every data bank share one process-wide pool, unlocked),
// as the library's host calls the library. Safe from any thread at any time: getObject and
// setDataDirectory (the registry's lock) and the fault hooks (atomic counters, a locked list).
// Opening and closing a file takes a process-wide lock of its own, so that two connections of
// the process to one file never drop each other's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(TESSIK_BUILDING)
#define TESSIK_API __attribute__((visibility("default")))
#else
#define TESSIK_API
#endif

namespace tessik_detail {
class Bank;
struct RowSource;
struct Access;
struct RecordValues;
}  // namespace tessik_detail

class CTessikRecordSet;
class CMeetingDatabase;

namespace VORLAN_PC_DATABASE {

// The component's results, as every call returns them (as int, the numbers below). A failure of
// the engine keeps the engine's detail in the bits above the low eight on the file engine; the
// low eight are one of these. A refusal (the call named what the schema does not have, or a
// value that does not fit, or a transaction call out of turn, or a data bank that is not the
// connecting user's alone) has a number of its own, which no engine failure shares.
enum class Result : int {
    ok = 0,
    failed = 1,           // the engine failed, for no reason more particular below
    refused = 16,         // the call was refused before the engine saw it; nothing changed
    denied = 3,           // no right to the file, the schema or the server's objects
    transactionLost = 4,  // the engine ended the transaction on its own; nothing of it is stored
    busy = 5,             // another connection holds the lock, for longer than the busy timeout
    locked = 6,           // a lock within this connection's own file
    noMemory = 7,
    readOnly = 8,     // the file, or the server (a standby, a read-only transaction), takes no writes
    interrupted = 9,  // a statement timeout
    ioError = 10,     // the disk, or the connection to the server
    damaged = 11,
    notOffered = 12,  // the engine does not offer this (a server copies itself with its own tools, or
                      // lacks a feature)
    full = 13,
    cannotOpen = 14,
    lockProtocol = 15,
    foreignSchema = 17,  // not this schema, or a newer version of it
    tooBig = 18,
    constraint = 19,
    mismatch = 20,
    misuse = 21,  // a call on a closed data bank, or out of order
    authorization = 23,
    notADatabase = 26,
    // A commit whose answer never came (the connection broke or the server did not answer in
    // time), and whose fate the server could not be asked afterwards: the transaction may be
    // stored whole or not at all, never in part. Look for what it wrote before writing it again.
    outcomeUnknown = 30,
    noAnswer = 31,  // the server did not answer within the time limits below; nothing was stored
    // The data bank was moved to another engine and marked so: it is not opened, so that nobody
    // writes where nobody reads any more. refusal() says where it went.
    moved = 32,
    noRow = 100,  // get: no row; update: no row matched; MoveNext: after the last row
};

constexpr int code(Result r) { return static_cast<int>(r); }
// The name of a result, its engine detail set aside.
constexpr Result resultOf(int value) {
    return static_cast<Result>(value == code(Result::noRow) ? value : value & 0xFF);
}

struct stFieldData {
    uint32_t column;
    uint32_t type;
    const void* value;
};
struct stCondition {
    uint32_t column;
    uint32_t comparison;
    const void* value;
    uint32_t type;
    uint32_t table;
};
struct stGroup {
    std::vector<stCondition> conditions;
    int flag;  // 0: every condition must hold; 1: any one suffices
};
struct stFilter {
    std::vector<stGroup>* groups;  // null or empty: every row
    int reserved;
};
// One get of several that CDatabank::getMany sends at once: the rows of table `table` (0..5)
// that the filter passes, with these columns, into *rows, and what CTable::get would answer
// (0, 100 or a failure) in result.
struct stRead {
    uint32_t table;
    std::vector<uint32_t> columns;
    stFilter filter;
    CTessikRecordSet* rows;
    int result;
};
struct stSequenceData {
    uint32_t column;
    uint32_t value;  // the generated id
};
struct stField {
    std::u16string name;
    uint32_t column;
    uint32_t type;
};

class TESSIK_API CTable {
public:
    // Rows in ascending column 0. 0: rows found, the set stands on the first; 100: no row.
    int get(const std::vector<uint32_t>& columns, const stFilter& filter, CTessikRecordSet& rows);
    // 0: added; sequences then holds {0, new id} as its only entry.
    int add(const std::vector<stFieldData>& fields, std::vector<stSequenceData>& sequences);
    // 0: at least one row changed; 100: no row matched.
    int update(const stFilter& filter, std::vector<stFieldData> fields);
    // 0 also when no row matched.
    int erase(const stFilter& filter);
    // The column's name and type; an empty name for a column the table does not have.
    stField getField(uint32_t column);

    CTable(const CTable&) = delete;
    CTable& operator=(const CTable&) = delete;

private:
    friend class tessik_detail::Bank;
    CTable(tessik_detail::Bank* bank, int number) : bank_(bank), number_(number) {}
    tessik_detail::Bank* bank_;
    int number_;
};

class TESSIK_API CDatabase {
public:
    int close();  // 0 when it was open and is now closed

    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

protected:
    friend struct tessik_detail::Access;
    explicit CDatabase(std::unique_ptr<tessik_detail::Bank> bank);
    ~CDatabase();
    std::unique_ptr<tessik_detail::Bank> bank_;
};

class TESSIK_API CDatabank : public CDatabase {
public:
    // Opens (creating where absent) the user's file or schema; 0 on success. A file or schema
    // that is not a database of this schema, or of a newer version, is refused and left as it is.
    // So is a data directory of another user; one of the user's that group or others may write
    // loses those write bits (fixed, not refused: they could put a file or link of their own in
    // it as the user's database); any other mode of it is the user's and kept. The file and
    // its -wal and -shm must be the user's regular files, not links (a link is refused and
    // nothing is written through it); they are given mode 0600. Several processes may open the
    // same new file at once. After a failure that leaves the engine's connection unusable (an
    // I/O error, a lock it could not release, a server gone), the next call made outside a
    // transaction opens the file or connection anew, and fails only when that does.
    //
    // On a server no call waits without bound. Unless the url sets them, a connection uses
    // connect_timeout=10 (seconds, each host), keepalives=1, keepalives_idle=10,
    // keepalives_interval=5, keepalives_count=3 and tcp_user_timeout=30000 (ms, on TCP), and
    // the session statement_timeout=30000 (ms) unless the server or the url sets one
    // (options='-c statement_timeout=N'). The answer to a statement is awaited at most
    // statement_timeout plus connect_timeout; a call that meets a limit fails with noAnswer, and
    // the connection is replaced at the next call. A call makes at most one connection attempt
    // and two such waits (a read is retried once on a new connection; a commit whose answer was
    // lost also watches a transaction still running on the server for up to 2 s), so with the
    // defaults no call takes much over a minute.
    //
    // A commit whose answer is lost (the connection broke, or no answer in time) is not reported
    // as failed on a guess: the transaction's id, taken when it began, is asked of the server on
    // a new connection. Committed is success; aborted, or unknown to the server the new
    // connection reached, is transactionLost (nothing stored there); when the server cannot be
    // reached or the transaction is still running there (a commit waiting for a synchronous
    // standby), outcomeUnknown. The commit itself runs without the server's statement_timeout, so
    // that a commit waiting for a standby is never reported as done before a standby has it.
    // A write outside a transaction whose answer is lost is outcomeUnknown too.
    int open();
    // As open(), for a program that only reads: an existing data bank of this schema only, and
    // nothing is created, laid out or changed to open it (no folder, no file, no schema, no
    // table; a file of the schema's first version is still brought to this one, its rows kept).
    // 100 when there is none to open: no file, a file of no bytes, no schema, or an empty
    // schema; anything else as open(). The data bank stays so until closed: a connection made
    // anew after a failure creates nothing either, and open() on it changes nothing.
    int openExisting();
    // Why the last open was refused (Result::refused), in words naming what is not the
    // connecting role's (the owner of the schema, say), or, after Result::moved, "this data bank
    // moved to " and where; on a server, also why it failed where the server or a pooler turned
    // it away or reported an error, in their own words (a full server, a database or role not
    // there). Empty after an open that succeeded, or failed on the disk, on an answer that did
    // not come, or on a data bank not there or not ours.
    std::string refusal() const;
    // 0..3: the hosts' tables (notices, tasks, contacts, accessories); 4 and 5: the component's
    // own (a notice's calendar data and zone, a task's identity), whose rows go with the notice or
    // task they belong to and which the library's exports never reach; nullptr otherwise.
    CTable* table(int n);
    // One transaction at a time, 0 on success. begin() while one is open, or commit()/rollback()
    // while none is, returns non-zero. The transaction takes the write lock at its first
    // add/update/erase and a read snapshot at its first get, so a transaction that starts by
    // writing never fails on another process's lock once it has begun.
    int begin();
    // A transaction that will write: it takes the write lock now, waiting for the other writers
    // of this data bank up to the busy timeout (non-zero when it could not), so that what it
    // reads before it writes is the state it writes on, and no later write of it fails on
    // another process's lock or finds its view stale.
    int beginWrite();
    // As beginWrite(), for a transaction that is to add about `notices` notices with their rows,
    // as a large import does: into a data bank that holds no more notices than that, the engine
    // may store the rows in a way quicker for many (on a file: a rollback journal for this
    // transaction, the indexes and the search table made once at the end). It is as all or
    // nothing as any transaction, and other connections see the data bank as it was before it
    // or as it is after it, never in between; one that opens the file meanwhile may wait for
    // the commit. Every call inside it reads and writes as in any transaction.
    int beginBulkWrite(uint64_t notices);
    int commit();
    int rollback();
    bool inTransaction() const;
    // The gets at once, each as table(read.table)->get(read.columns, read.filter, *read.rows) would
    // make it (its refusal, its fault hook, its rows and texts, its result in read.result): on a
    // server in one round trip inside the open transaction (begun now where it was only begun),
    // on files one after another. An engine's failure is the result of the read it met; on a
    // server it ends the transaction, and the reads after it fail with it. 0 once every read has
    // its result; non-zero only for a read whose rows is null, and then no read is made.
    int getMany(std::vector<stRead>& reads);

    // The file this data bank stands for; on a server, the database and schema.
    const std::string& path() const;
    // The result of the last get, add, update, erase or commit on this data bank that the engine
    // failed (a call refused for its own arguments is not counted), forgotten by this call; 0
    // when none since the last call. Lets a host word a failure that the library reports as 0.
    int takeLastFailure();
    // On a server, what it said of the failure takeLastFailure() would give, in its own words:
    // its primary message and, in brackets, its SQLSTATE ("permission denied for table notices
    // (SQLSTATE 42501)"), never the statement's values or the error's detail. Empty when the
    // server said nothing of it (a lost connection, an answer that did not come), on the file
    // engine, and when there is no failure; forgotten with it by takeLastFailure().
    std::string lastFailureSaid() const;
    ~CDatabank();

private:
    friend class ::CMeetingDatabase;
    // User userId's data bank at `location`, on the component's engine for `scheme`: "file" for
    // a data directory; empty for a server's URL or connection string, which names its own.
    CDatabank(const std::string& scheme, const std::string& location, uint32_t userId);
};

}  // namespace VORLAN_PC_DATABASE

class TESSIK_API CTessikRecordSet {
public:
    CTessikRecordSet();
    ~CTessikRecordSet();
    CTessikRecordSet(const CTessikRecordSet&) = delete;
    CTessikRecordSet& operator=(const CTessikRecordSet&) = delete;

    // 0 or 1: now on the next row; anything else: no further row, and that answer again at every
    // later call: 100 after the last row, otherwise the engine's error that ended the rows (never
    // 0 or 1), so that a reader tells a damaged table from its end.
    int MoveNext();
    // Integer columns: size 1, 2 or 4 is the width of *destination. Text columns: destination is
    // a char16_t buffer and size bounds, in bytes, what may be written, terminator included.
    // 0 on success; non-zero, nothing written, for an unknown name, no current row, a bad size,
    // or a column of the other kind (a text column with size 1, 2 or 4, a number column with
    // any other size).
    int GetValue(const std::u16string& name, void* destination, int size);

private:
    friend class VORLAN_PC_DATABASE::CTable;
    friend class VORLAN_PC_DATABASE::CDatabank;
    friend struct tessik_detail::RecordValues;
    std::unique_ptr<tessik_detail::RowSource> source_;
};

class TESSIK_API CMeetingDatabase {
public:
    // The user's data bank in the current data directory, owned by the registry and kept until
    // the process ends. nullptr only when the data directory cannot be resolved.
    static VORLAN_PC_DATABASE::CDatabank* getObject(uint32_t userId);
    // The data directory for later getObject calls; an empty text goes back to the default
    // (TESSIK_DATA_DIR, then $XDG_DATA_HOME/tessik, then $HOME/.local/share/tessik).
    static void setDataDirectory(const std::string& directory);
    // The engine for later getObject calls: a libpq connection string or URI selects the
    // PostgreSQL server it names, where user u's data bank is the schema tessik_user_<u>; an
    // empty text selects files. Until it is called, TESSIK_DATABASE_URL when set, else files.
    //
    // On a server, a data bank is the connecting role's alone: open() refuses (Result::refused,
    // refusal() naming the owner or what is wrong) a schema unless the schema and every table in
    // it are owned by the connecting role, carry no trigger, rule or row policy, and grant
    // nothing to another role or to PUBLIC. It lays the tables out in a schema that does not
    // exist yet (the role then needs CREATE on the database) or in an empty one that the role
    // owns (an administrator's CREATE SCHEMA tessik_user_<u> AUTHORIZATION role, where roles have
    // no CREATE on the database). Users who connect as one shared role are not kept apart.
    //
    // A url "placement:FILE" spreads the users over several servers' databases by the rule that
    // FILE holds (readPlacement below): each user's data bank lies where the rule places that
    // user, and getObject returns nullptr for a user it places nowhere, or when the file cannot
    // be taken. The file is read once per process.
    static void setDatabaseUrl(const std::string& url);
};

namespace VORLAN_PC_DATABASE {

// Which database holds which users, as every desktop and the tool read it: lines of
// "FIRST[-LAST] CONNECTION-STRING" (user ids, both ends included), blank lines and lines that
// start with # aside. The first line whose range holds a user names where that user's data
// bank lies: a line for one user moved elsewhere goes before the range it was taken out of.
inline constexpr const char* kPlacementScheme = "placement:";
struct PlacedRange {
    uint32_t first = 0;
    uint32_t last = 0;
    std::string url;
};
// The ranges of FILE, or false with the reason in `why`: it cannot be read, a line is not of
// that form, or group or others may write it (the file decides where data is read and written).
TESSIK_API bool readPlacement(const std::string& file, std::vector<PlacedRange>& ranges, std::string& why);
// The connection string of the user's place, "" where no range holds the user.
TESSIK_API std::string placedUrl(const std::vector<PlacedRange>& ranges, uint32_t userId);

}  // namespace VORLAN_PC_DATABASE

// Test support, compiled in and idle unless armed (in the spirit of sqlite3_test_control).
namespace VORLAN_PC_DATABASE::fault {
enum class Call { get, add, update, erase, moveNext, readValue, sequence, commit };
// The nth call of that kind from now on (1 = the next), on table `table` (-1 = any; commit has
// no table, pass -1), misbehaves once: get/add/update/erase return `result` and leave the data
// as it was; moveNext returns `result`; readValue throws std::bad_alloc; sequence makes a
// successful add hand back no stSequenceData; commit returns `result` after rolling back.
TESSIK_API void arm(Call call, int table, int nth, int result = 1);
TESSIK_API void reset();                     // disarm everything and zero the counters
TESSIK_API int count(Call call, int table);  // calls of that kind seen since the last reset (-1 = any table)
}  // namespace VORLAN_PC_DATABASE::fault
