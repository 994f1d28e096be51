// What every command shares: the global options, the user's open database, and the log line
// the library wrote when a call failed.
#pragma once

#include <zandrel/zandrel.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/records_json.h"

namespace zcli {

struct GlobalOptions {
    std::string dataDir;      // empty: the component's default
    bool dataGiven = false;   // --data was on the command line: files, whatever the environment says
    std::string databaseUrl;  // a PostgreSQL connection string; empty: $TESSIK_DATABASE_URL, else files
    uint32_t userId = 0;
    std::string userName;
    bool json = false;
    bool verbose = false;       // engine results also as their numbers
    bool readOnly = false;      // the command only reads: a missing database is an error, not made
    bool existingOnly = false;  // the command changes what is there: a missing database is not made either
};

// Where the user's data banks lie: a server's connection string, else a data directory (empty:
// the component's default).
struct BankPlace {
    std::string url;
    std::string dataDir;
    bool onServer() const { return !url.empty(); }
};

// The one answer to where the banks lie. The command line wins over the environment: --database
// names a server, else --data a data directory; then $TESSIK_DATABASE_URL a server; else the data
// directory of the config file or the component's default.
BankPlace bankPlace(const GlobalOptions& options);

// The user's name and id for the library, the data directory for the component; the database
// is open for the lifetime of the session.
class Session {
public:
    explicit Session(const GlobalOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const GlobalOptions& options() const { return options_; }
    // The file the component keeps this user's data in.
    std::string databasePath() const;

private:
    GlobalOptions options_;
};

// The places the library may write today's log to, in the order it tries them:
// $ZANDREL_LOG_DIR, this program's folder, $XDG_STATE_HOME/zandrel (~/.local/state/zandrel),
// each followed by /LOG/<MMDD>/Zandrel.log.
std::vector<std::string> logFilePaths();
// The first of them that exists, else the first.
std::string logFilePath();

// Remembers where the log ended in each place; lastLine() gives the last line written since,
// or "".
class LogTail {
public:
    LogTail();
    std::string lastLine() const;
    std::pair<std::string, std::string> newest() const;  // the line, and its file

private:
    std::vector<std::pair<std::string, long long>> ends_;
};

// The failure of a library call as one sentence, with the log line it wrote when it wrote one.
[[noreturn]] void libraryFailed(const LogTail& tail, const std::string& what);

// The notice as GetNotice reads it; a missing notice is refused with a sentence naming it.
stNotice* loadNotice(uint32_t noticeId);

// The whole text of FILE, or of standard input for "-"; an unreadable file is an input error.
std::string readInput(const std::string& file);
// One JSON document from FILE or "-".
Json readDocument(const std::string& file);

// Prints a document: indented for people, one line with --json.
void printDocument(const Json& document, bool json);

}  // namespace zcli
