// What an engine offers its own tests, apart from the Storage seam: the data bank never calls
// these. The test support finds them on a storage by dynamic_cast, so an engine offers only what
// it can do, and a call on one that does not answers as having nothing to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessik_detail {

// Hooks every engine that compiles statements offers.
class StatementTestHooks {
public:
    virtual ~StatementTestHooks() = default;
    // How many statements were compiled since open: a repeated shape compiles none.
    virtual int64_t statementsCompiled() const = 0;
    // How many compiled statements the engine holds for the connection now, as the engine
    // itself counts them.
    virtual int64_t statementsHeld() = 0;
    // Whether comparisons 7 and 8 may use the search indexes (they give the same rows as the
    // scan, which a test and a benchmark compare them with).
    virtual void useSearchIndexes(bool on) = 0;
    // Appends the text of every statement the engine starts (triggers' own statements left out)
    // to *sink until called again with null; the sink must outlive the recording.
    virtual void recordStatements(std::vector<std::string>* sink) = 0;
};

// Hooks of an engine that keeps the data bank in a file of its own.
class FileTestHooks {
public:
    virtual ~FileTestHooks() = default;
    // Rewrites the open file, the host's rows kept, as version 1, 2 or 3 of the schema laid it out.
    virtual int layOutEarlierVersion(int version) = 0;
    // Caps the file at that many pages (0: the engine's default), as a full disk would.
    virtual int limitPages(int64_t pages) = 0;
    // Calls watch(phase, context) at each step of a bulk write (Storage::beginBulk) as it
    // reaches it: "journal" (the rollback journal taken, before the transaction), "begun" (the
    // indexes gone, before the first row), "indexes" (before the indexes are laid out again),
    // "search" (before the search table is filled), "commit" (before the commit), "committed"
    // (before the write-ahead log is taken again). Null stops it.
    virtual void watchBulk(void (*watch)(const char* phase, void* context), void* context) = 0;
};

// Hooks of an engine that talks to a server.
class ServerTestHooks {
public:
    virtual ~ServerTestHooks() = default;
    // Round trips to the server since the storage was made.
    virtual int64_t roundTrips() const = 0;
    // Rewrites the open schema, the host's rows kept, as version 2 or 3 of the schema laid it out.
    virtual int layOutEarlierVersion(int version) = 0;
};

}  // namespace tessik_detail
