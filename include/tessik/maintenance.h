// Maintenance of a user's file, for the programs that look after it (checks, copies, versions).
// These calls sit beside the tables' contract of <tessik/tessik.h>: a host that only reads and
// writes meetings does not need them.
#pragma once

#include <tessik/tessik.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace VORLAN_PC_DATABASE::maintenance {

// The storage engine's check of the whole open file: 0 with problems empty when it is sound,
// 0 with the problems found (in the engine's words, each led by the table it is in where the
// engine can tell; a file so damaged that the check stops gives what it found and why it
// stopped), non-zero when the check could not run (file not open, I/O error).
TESSIK_API int integrityCheck(CDatabank* bank, std::vector<std::string>& problems);

// Begins a transaction of the bank that holds the write lock from its start, before anything is
// read: other writers wait until it ends, so what it reads stays true until it commits. For a
// step that must find rows and change them from one view (doctor's repair). It ends as any
// transaction does, with the bank's commit() or rollback(). 0 on success; a lock another
// program keeps longer than the engine waits is a non-zero result and no transaction.
TESSIK_API int beginWriting(CDatabank* bank);

// Writes a copy of the open file to a new file at path, with mode 0600, consistent as of one
// moment even while other processes write. An existing path (a link included) is refused and
// left alone; on failure nothing is left at path. 0 on success. A bank on a server is written
// as the same portable file (a file of this schema, every row id kept), so that a copy
// restores onto either engine.
TESSIK_API int backup(CDatabank* bank, const std::string& path);

// Replaces the content of the open file by the copy at `copy`, once the copy is whole (its size
// is what its header gives), has passed the engine's integrity check and carries this schema
// (problems then says why it did not, and nothing is changed). It holds the write lock from
// before it writes the current content to a new file at keepOld, as backup() does, until the
// copy's content is in: a write of another program lands before (and is in keepOld) or after.
// 0 on success. A bank on a server takes the same portable file, under the same lock.
TESSIK_API int restore(CDatabank* bank, const std::string& copy, const std::string& keepOld,
                       std::vector<std::string>& problems);

// What lets others than the user reach the open data bank, each as a sentence: on a server, a
// connecting role that owns other users' data banks too (one role shared by several people),
// that other roles are members of, or that is a superuser. 0 with none on files.
TESSIK_API int isolationWarnings(CDatabank* bank, std::vector<std::string>& warnings);

// The rows of a data bank in short: how many each table holds (the host's four, then the two
// calendar tables the store keeps beside them), and a hash of every value of every row (ids
// included, and the kind each value is held as), and the highest id each table ever handed out,
// the same for the same rows whichever engine holds them.
struct BankDigest {
    uint64_t rows[6] = {};
    uint64_t hash = 14695981039346656037ULL;
    uint64_t highestIds[6] = {};  // the highest id each table ever handed out
    bool operator==(const BankDigest&) const = default;
    // What a copy must hold: the same rows, and next ids no lower than the source's (a bank that
    // was replaced keeps the higher ids it handed out, so that none is given twice).
    bool holdsCopyOf(const BankDigest& source) const {
        for (std::size_t t = 0; t < std::size(highestIds); ++t)
            if (highestIds[t] < source.highestIds[t]) return false;
        return hash == source.hash && std::equal(std::begin(rows), std::end(rows), source.rows);
    }
};

// The digest of the open bank, read in one snapshot. 0 on success.
TESSIK_API int digest(CDatabank* bank, BankDigest& out);

// Copies every row of the open bank `from` into the bank `to` (of any engine), with its row ids
// and the highest id each table ever handed out. `from` is held in a transaction that no other
// writer gets past for the whole copy (a host's write waits, within its busy timeout, or is
// refused as busy), so the copy is of the last state any writer left. Before the copy commits it
// is read back and its digest compared with the source's: a difference is Result::mismatch and
// nothing is committed. Neither bank may be in a transaction.
//  - `to` open: one transaction of it. `to` must hold no row, else the copy is refused
//    (Result::refused) unless `replace`, which removes its rows, and a moved mark it carries, in
//    the same transaction.
//  - `to` not open: its bank is not there yet, and is made so that nothing of it is visible as a
//    bank until the copy commits (a file written under another name and renamed into place; a
//    schema laid out in the transaction that fills it); a failed or killed copy leaves none.
//    `to` is closed again after.
// 0 once the target committed, *copied then the digest of both. With markMovedTo, the source is
// then marked as moved there in the transaction that held it, so that opening it is refused
// (Result::moved); *marking is that step's result (0, or why the source is not marked).
TESSIK_API int copyBank(CDatabank* from, CDatabank* to, bool replace, BankDigest* copied,
                        const std::string& markMovedTo = {}, int* marking = nullptr);

// Opens an existing bank as CDatabank::openExisting() does, also when it is marked as moved: for
// copying another bank over it (copyBank with replace removes the mark in the copy's transaction).
TESSIK_API int openEvenIfMoved(CDatabank* bank);

// Removes the moved mark of the bank, which must be closed (a bank moved back, or one copied on
// purpose while it stays in use). 0 also when it had none; the bank is closed again after.
TESSIK_API int clearMovedMark(CDatabank* bank);

// A row whose notice or task is gone, which nothing reaches any more: its table's name, its id,
// and why, in words ("notice 12 no longer exists").
struct OrphanRow {
    std::string table;
    int tableNumber = 0;
    uint32_t rowId = 0;
    std::string why;
};
// The rows of the host's four tables by table name, in the table order, and the orphans of
// every table: tasks of a gone notice, contacts and files of a gone notice or task (or of a task
// of another notice), the store's calendar rows of a gone notice or task.
struct RowReport {
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::vector<OrphanRow> orphans;
};
// Reads every table whole, in the bank's open transaction (else one of its own). 0 on success;
// a table that cannot be read to its end is the engine's result, with *unreadable naming it: its
// rows would make the rows they point at look gone.
TESSIK_API int checkRows(CDatabank* bank, RowReport& report, std::string* unreadable = nullptr);
// Erases those rows by id, in the bank's open transaction (one that holds the write lock since
// it read them, so that each is still an orphan). 0 on success; else the engine's result, with
// *failed the row it stopped at.
TESSIK_API int removeOrphans(CDatabank* bank, const std::vector<OrphanRow>& orphans,
                             const OrphanRow** failed = nullptr);

// The users that have a data bank where `bank` lies: files in its folder, schemas on its server.
// The bank need not be open. 0 on success.
TESSIK_API int listUsers(CDatabank* bank, std::vector<uint32_t>& users);

// The storage engines the component carries, each as its name and the version of the engine's
// library in use (for example {"SQLite", "3.46.1"}).
TESSIK_API std::vector<std::pair<std::string, std::string>> engineVersions();

}  // namespace VORLAN_PC_DATABASE::maintenance
