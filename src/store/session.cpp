// Where the data banks lie, opening one that is there, and a component result in words.
#include <tessik/tessik.h>
#include <zandrel/store.h>

#include <cstring>
#include <map>

namespace zandrel::store {
namespace {

namespace db = VORLAN_PC_DATABASE;

// Gives the rest of the store a narrow way to the data banks: where they lie, opening one that
// exists, and what a result code means. The per-user calls fetch the bank object afresh by user id
// through this function and keep no pointer; each handles a null bank by answering with an empty
// string, a zero or a cannotOpen code. Placement is set through CMeetingDatabase itself rather
// than on one bank. Result codes come back as plain ints, which meaningOf sorts into cases a
// program can act on and plainWords turns into a sentence for people.
db::CDatabank* bankOf(uint32_t userId) { return CMeetingDatabase::getObject(userId); }

}  // namespace

// The URL wins over the directory: dataDir is used only when url is empty. The URL is set even
// when empty, which replaces an earlier one, while an empty dataDir leaves the directory setting
// untouched.
void placeBanks(const std::string& url, const std::string& dataDir) {
    CMeetingDatabase::setDatabaseUrl(url);
    if (url.empty() && !dataDir.empty()) CMeetingDatabase::setDataDirectory(dataDir);
}

std::string bankPath(uint32_t userId) {
    db::CDatabank* bank = bankOf(userId);
    return bank ? bank->path() : std::string();
}

// An empty answer means there is nothing to object to, which includes each URL that does not begin
// with the placement scheme. Otherwise the rest of the URL is taken as a file name, and the answer
// is the reader's own reason if the file can't be read, or a sentence naming the user if no range
// covers them.
std::string placementRefusal(const std::string& url, uint32_t userId) {
    const std::size_t scheme = std::strlen(db::kPlacementScheme);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    if (url.rfind(db::kPlacementScheme, 0) != 0) return "";
    const std::string file = url.substr(scheme);
    std::vector<db::PlacedRange> ranges;
    std::string why;
    if (!db::readPlacement(file, ranges, why)) return why;
    if (!db::placedUrl(ranges, userId).empty()) return "";
    return "the placement file " + file + " places user " + std::to_string(userId) + " in no database";
}

int openExistingBank(uint32_t userId) {
    db::CDatabank* bank = bankOf(userId);
    // A null bank is reported in the same int codes as a failed open, so a caller has one result
    // to check and can hand it to meaningOf or plainWords.
    return bank ? bank->openExisting() : db::code(db::Result::cannotOpen);
}

// Empty both when the bank gives no refusal text and when there is no bank object, so an empty
// answer alone does not show that an open succeeded.
std::string openRefusal(uint32_t userId) {
    db::CDatabank* bank = bankOf(userId);
    return bank ? bank->refusal() : std::string();
}

std::string lastFailureSaid(uint32_t userId) {
    db::CDatabank* bank = bankOf(userId);
    return bank ? bank->lastFailureSaid() : std::string();
}

int takeLastFailure(uint32_t userId) {
    db::CDatabank* bank = bankOf(userId);
    return bank ? bank->takeLastFailure() : 0;
}

Meaning meaningOf(int result) {
    switch (db::resultOf(result)) {
        case db::Result::ok: return Meaning::ok;
        // noRow is read as the user having no bank, in line with the words plainWords gives for
        // it.
        case db::Result::noRow: return Meaning::noBank;
        case db::Result::moved: return Meaning::moved;
        case db::Result::refused: return Meaning::refused;
        case db::Result::cannotOpen: return Meaning::cannotOpen;
        case db::Result::outcomeUnknown: return Meaning::outcomeUnknown;
        // Codes such as busy, full or damaged all end here; plainWords still tells them apart.
        default: return Meaning::other;
    }
}

// Looks the kind up in serverWords first when onServer is set, then in words. So denied on a
// server speaks of the role's rights and on a file of the file's permission, while constraint
// reads the same for both.
std::string plainWords(int result, bool onServer) {
    using R = db::Result;
    // Where a server's reason differs from a file's, it is said as the server's.
    static const std::map<R, const char*> serverWords = {
        {R::denied,
         "the server denied the role a right it needs (CREATE on the database to make a new schema, or access to the "
         "schema)"},
        {R::busy, "the data bank is locked by another program, for longer than the server's lock timeout"},
        {R::noMemory, "the server ran out of memory"},
        {R::readOnly, "the server takes no writes (a standby, or a database set read-only)"},
        {R::ioError, "the connection to the server failed"},
        {R::damaged, "the server reported damaged data"},
        {R::full, "the disk is full on the server, or another of its resources ran out"},
        {R::cannotOpen, "the server could not be reached, or refused the connection"},
        {R::foreignSchema, "the schema is another program's, of a newer version, or lacks a table or column of ours"},
        {R::authorization, "the server did not accept the role's authentication"},
    };
    // This table must hold each kind that serverWords has, since file banks read only this one; a
    // kind added above alone would come out for them as the general failure text.
    static const std::map<R, const char*> words = {
        {R::failed, "the storage engine reported an error"},
        {R::refused, "the call was refused and nothing was changed"},
        {R::denied, "permission to the database file was denied"},
        {R::transactionLost, "the engine ended the transaction; nothing of it was stored"},
        {R::busy, "the database is locked by another program"},
        {R::locked, "the database is locked by another program"},
        {R::noMemory, "the system ran out of memory"},
        {R::readOnly, "the database file is read-only"},
        {R::interrupted, "a statement was cancelled (a statement timeout)"},
        {R::ioError, "the disk reported an input/output error"},
        {R::damaged, "the database file is damaged"},
        {R::notOffered, "the storage engine does not offer this (a database server is copied with its own tools)"},
        {R::full, "the disk is full"},
        {R::cannotOpen, "the database file cannot be opened (a missing folder, no permission, or not a plain file)"},
        {R::lockProtocol, "the database file is locked by another program"},
        {R::foreignSchema, "the file is a database of another program or of a newer version"},
        {R::tooBig, "a value is too big for the storage engine"},
        {R::constraint, "a value breaks a rule of its table"},
        {R::mismatch, "a value does not fit its column"},
        {R::misuse, "the database is not open"},
        {R::authorization, "permission to the database file was denied"},
        {R::notADatabase, "the file is not a Zandrel database"},
        {R::noRow, "there is no such data bank"},
        {R::outcomeUnknown, "the server did not answer the commit, so whether it was stored is not known"},
        {R::noAnswer, "the server did not answer"},
        {R::moved, "the data bank was moved to another engine and is no longer used here"},
    };
    const R kind = db::resultOf(result);
    if (auto server = serverWords.find(kind); onServer && server != serverWords.end()) return server->second;
    auto found = words.find(kind);
    // ok has no entry, so a success code would also get the general failure text; callers need to
    // rule out success before asking for words.
    return found == words.end() ? "the storage engine failed" : found->second;
}

}  // namespace zandrel::store
