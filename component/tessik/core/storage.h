// The seam between the component's tables and the engine that stores them. Everything above
// this header is engine-independent and works on checked column numbers and typed values;
// an engine implements Storage and Cursor below it, and registers itself in engines.h. What an engine offers
// its own tests is in test_hooks.h, not here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessik_detail {

// A typed value, already checked against its column.
struct ColumnValue {
    bool isText = false;
    uint64_t number = 0;
    std::u16string_view text;
};

enum class Match : uint8_t { equal, contains, startsWith };

struct Condition {
    int column;
    Match match;
    ColumnValue value;
};

struct Group {
    std::vector<Condition> conditions;  // empty: every row passes
    bool any = false;                   // false: every condition must hold
};

struct Assignment {
    int column;
    ColumnValue value;
};

// One write of a batch, already checked: an insert (values), an update (where, values) or an
// erase (where), or a check that a row matches (where, its rows' column 0); and what it did.
struct BatchStep {
    enum class Kind : uint8_t { insert, update, erase, check };
    Kind kind = Kind::insert;
    int table = 0;
    std::vector<Assignment> values;
    std::vector<Group> where;
    // The values (indexes into values) that are the id the insert of step idStep hands out.
    std::vector<int> idValues;
    int idStep = -1;
    bool idUsed = false;  // a later step takes this insert's id
    // Filled by the engine.
    bool ran = false;
    int rc = 0;
    uint64_t newId = 0;
    int64_t changed = 0;
};

class Cursor;

// One of several selects sent together (Storage::selectMany), and its answer as select() gives it.
struct SelectRequest {
    int table = 0;
    const std::vector<int>* columns = nullptr;
    std::vector<Group> where;
    std::unique_ptr<Cursor> cursor;
    int rc = 0;
};

// Rows of one get, in ascending row id.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual int step() = 0;  // 0: on a row; 100: no further row; else an error
    virtual uint64_t integer(int index) = 0;
    virtual std::u16string_view text(int index) = 0;  // valid until the next step
    // How the engine holds the value, asked before it is read: 'i' a whole number, 't' text, or,
    // in a file another program wrote, 'r' a real number, 'b' bytes, '0' nothing. By default
    // what the column is (an engine whose columns hold only their own kind).
    virtual char storedKind(int index, bool isText) {
        (void)index;
        return isText ? 't' : 'i';
    }
};

// What an open does where the data bank is not there yet: lays it out, or answers 100 (no row)
// and creates nothing (for programs that only read).
enum class OnOpen : uint8_t { create, existingOnly };

class Storage {
public:
    virtual ~Storage() = default;
    virtual int open(const std::string& path, OnOpen how) = 0;
    // Why the last open refused the data bank (Result::refused), naming what is not the
    // connecting user's; empty otherwise.
    virtual std::string refusal() const { return {}; }
    // A server's own words of the last statement it failed since this was last called, forgotten
    // by this call; empty on an engine without a server, or when it said nothing.
    virtual std::string takeServerSaid() { return {}; }
    // What lets others than this user reach the open data bank (a role shared with other users,
    // say), each in words; none on an engine that cannot tell.
    virtual int isolationWarnings(std::vector<std::string>&) { return 0; }
    virtual int close() = 0;
    virtual bool isOpen() const = 0;

    // 0 and a cursor standing on the first row; 100: no row; else an error.
    virtual int select(int table, const std::vector<int>& columns, std::span<const Group> where,
                       std::unique_ptr<Cursor>& out) = 0;
    // The same rows in the order the engine finds cheapest (reading ahead sorts them itself);
    // by default in ascending row id, as select gives them.
    virtual int selectAnyOrder(int table, const std::vector<int>& columns, std::span<const Group> where,
                               std::unique_ptr<Cursor>& out) {
        return select(table, columns, where, out);
    }
    // The selects at once, inside the open transaction, each answered as select() answers it.
    // False and nothing sent where the engine cannot send them together (the caller then makes
    // them one by one).
    virtual bool selectMany(std::span<SelectRequest> requests) {
        (void)requests;
        return false;
    }
    // The selects as a read transaction of their own, begun and ended with them, where no
    // transaction is open and the engine sends all of it at once (one round trip to a server):
    // each answered as select() answers it. False and nothing sent where it cannot. version, where
    // not null: the count dataVersion() gives, read in the same transaction; a count the engine
    // could not read fails every select.
    virtual bool selectManyAlone(std::span<SelectRequest> requests, uint64_t* version) {
        (void)requests;
        (void)version;
        return false;
    }
    // A listing of notices (listing: a select of table 0) and, in the same read transaction of
    // its own (as selectManyAlone), a display's part of the first `most` notices it gives, in
    // ascending id: rows (table 0) their rows, contacts (table 2) their own contacts (the owner
    // the notice itself); each with its columns and no filter of its own. False and nothing
    // answered where the engine cannot send them so, or one of them failed (the caller then
    // makes the listing on its own, which meets its own failure, if any, as it always did).
    virtual bool selectListingAlone(SelectRequest& listing, size_t most, SelectRequest& rows, SelectRequest& contacts,
                                    uint64_t* version) {
        (void)listing, (void)most, (void)rows, (void)contacts, (void)version;
        return false;
    }
    // A count the engine raises, without asking its server, whenever it learns that a writer of
    // the engine on another connection may have changed the data bank, and at every new
    // connection: equal counts, nothing heard. It reads only what has already come. False where
    // the engine cannot hear of other writers.
    virtual bool changesHeard(uint64_t* out) {
        (void)out;
        return false;
    }
    // The engine's count of the commits other connections made to the data bank, as the open
    // transaction sees it: equal counts, no change. False where the engine keeps none.
    virtual bool dataVersion(uint64_t* out) {
        (void)out;
        return false;
    }
    virtual int insert(int table, const std::vector<Assignment>& values, uint64_t* newId) = 0;
    // 0 and *changed rows changed.
    virtual int update(int table, std::span<const Group> where, const std::vector<Assignment>& values,
                       int64_t* changed) = 0;
    virtual int erase(int table, std::span<const Group> where) = 0;
    // The steps in order, inside the open writing transaction, as the engine can send them at
    // once: each as its own call would have done it, with its result; those after a failure as
    // on a transaction the failure has ended. Non-zero and nothing sent where the engine does
    // not batch (the caller then makes the calls one by one).
    virtual int writeBatch(std::span<BatchStep> steps) {
        (void)steps;
        return -1;
    }
    // writeBatch with the transaction's commit sent behind the steps, for a writer whose every
    // step succeeds exactly where the server makes it (erases) and that commits right after them
    // where all did, with no other call before: a step that fails leaves the commit unmade, and
    // the writer's rollback ends the transaction as after writeBatch. What the commit met is kept
    // for the commit() that follows, which then sends nothing. An answer lost after the commit was
    // sent is the commit's: the steps without one count as done, and commit() says what the
    // server holds (as a lost answer to commit() itself). Non-zero and nothing sent where the
    // engine does not (the caller then makes writeBatch and commit() as always).
    virtual int writeBatchThenCommit(std::span<BatchStep> steps) {
        (void)steps;
        return -1;
    }

    // write: with the write lock from the start, waiting for another writer up to the busy
    // timeout, so that every statement of the transaction sees the state it writes on; else the
    // transaction reads a snapshot and takes the write lock at its first write.
    virtual int begin(bool write) = 0;
    // A write transaction, as begin(true), that is to add about `notices` notices with their rows
    // (a large import): the engine may store them in a way of its own that is quicker for many
    // rows, as long as the transaction stays all or nothing and another connection sees the bank
    // as it was before it or as it is after it, never in between. It ends as any other.
    virtual int beginBulk(uint64_t notices) {
        (void)notices;
        return begin(true);
    }
    virtual int commit() = 0;
    virtual int rollback() = 0;
    // False also after the engine ended a transaction on its own (after an I/O error, say).
    virtual bool inTransaction() const = 0;
    // True once the connection met a failure after which only a new connection works (an I/O
    // error, a lock the engine could not release): the bank then opens a new one.
    virtual bool connectionLost() const = 0;

    // The engine's own check of the whole file: 0 and no problems, or the problems it found.
    virtual int integrityCheck(std::vector<std::string>& problems) = 0;
    // A consistent copy of the open file in a new file at path (mode 0600); an existing path
    // is refused. And the way back: the copy's content, once checked (problems says why it was
    // refused), replaces the open file's, whose content goes first to a new file at keepOld.
    virtual int backupTo(const std::string& path) = 0;
    virtual int restoreFrom(const std::string& copy, const std::string& keepOld,
                            std::vector<std::string>& problems) = 0;

    // For a copy of a whole bank, which keeps every row id: an insert whose values name column 0
    // among the others, and the highest id each table ever handed out (0 for none), which the
    // copy raises to the source's after its rows, so that the target never hands out an id twice.
    virtual int insertKeepingId(int table, const std::vector<Assignment>& values) = 0;
    // The same insert for one of a copy's many rows: the engine may hold it and send it later with
    // others (a server: many in one round trip). A held insert's failure is answered by a later
    // call of this, or by sendHeldInserts(), which sends what is held and answers for all of it;
    // any other statement sends them first.
    virtual int insertKeepingIdHeld(int table, const std::vector<Assignment>& values) {
        return insertKeepingId(table, values);
    }
    virtual int sendHeldInserts() { return 0; }
    // Every row of the table for a copy, which may be too large to hold at once: as select(), but
    // the cursor may read its rows from the connection as it steps, and no other call is made on
    // this storage until it gave its end (100, or an error) or was destroyed.
    virtual int selectStreamed(int table, const std::vector<int>& columns, std::unique_ptr<Cursor>& out) {
        return select(table, columns, {}, out);
    }
    virtual int idHighWater(int table, uint64_t* value) = 0;
    virtual int raiseIdHighWater(int table, uint64_t value) = 0;
    // The mark a move to another engine leaves on the bank it left: where it went, empty for none.
    // Read at every open; set (empty: cleared) inside the caller's write transaction.
    virtual int movedMark(std::string& where) {
        where.clear();
        return 0;
    }
    virtual int setMovedMark(const std::string& where) {
        (void)where;
        return 12;  // not offered
    }
    // For a copy into a bank that is not there yet: opens it laid out inside a write transaction
    // left open, so that nothing of it is visible to anyone until that transaction commits, and
    // nothing is left after a rollback or a kill. 12 (not offered) where the engine makes such a
    // bank otherwise (a file is written under another name and renamed into place).
    virtual int openLaidOutAtCommit(const std::string& path) {
        (void)path;
        return 12;
    }
    // begin(true), and no other writer gets past it until it ends, a single statement outside a
    // transaction neither: for a copy of the whole bank, which nothing may change meanwhile.
    virtual int beginExclusive() { return begin(true); }
    // The users that have a data bank where the bank at `path` lies (files in its folder, schemas
    // on its server), ascending; also before open.
    virtual int listUsers(const std::string& path, std::vector<uint32_t>& users) = 0;
};

}  // namespace tessik_detail
