// A CalDAV client for one calendar collection: the WebDAV and CalDAV operations a two-way sync
// needs, and nothing of the store it syncs. Every call returns a CalDavResult whose outcome
// tells apart what a sync must treat differently (someone else wrote meanwhile, gone, no
// right, a token the server no longer knows, a server that does not answer in time, an answer
// too large). Outputs are written only when the outcome is ok; on any other outcome they are
// left as they were. One client is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zandrel::sync {

enum class CalDavOutcome {
    ok,
    preconditionFailed,  // 412: the resource changed (If-Match) or exists (If-None-Match)
    notFound,            // 404 or 410
    unauthorized,        // 401: no or wrong credentials
    forbidden,           // 403 without a more precise reason
    tokenInvalid,        // the server no longer knows the sync token: list again from none
    timeout,             // no connection or no whole answer within the bound
    tooLarge,            // the answer passed maxResponseBytes and was cut off
    refused,             // this client would not send it: a URL, href or password it will not use
    network,             // connection or TLS failure other than a timeout
    protocol,            // an answer that is not what the protocol allows (status, XML)
};

// A short English name for an outcome ("precondition failed"), for summaries and logs.
const char* outcomeName(CalDavOutcome outcome);

struct CalDavResult {
    CalDavOutcome outcome = CalDavOutcome::ok;
    long httpStatus = 0;  // 0 when no answer came
    std::string message;  // one sentence; never holds the password
    bool ok() const { return outcome == CalDavOutcome::ok; }
};

struct CalDavOptions {
    std::string collectionUrl;  // https://host/path/ (http:// only to a loopback address unless insecure)
    std::string user;           // empty: no credentials are sent
    std::string passwordFile;   // read once at open; must be a regular file only its owner (the user) can read
    bool insecure = false;      // allows http:// to any host, for a server the user chose to trust so
    long connectTimeoutMs = 10000;
    long transferTimeoutMs = 60000;            // the whole of one request, redirects included
    std::size_t maxResponseBytes = 64u << 20;  // one answer's body, not the collection
    std::size_t multigetBatch = 100;           // hrefs per calendar-multiget
};

struct CollectionInfo {
    std::string url;  // the collection's URL after same-host redirects (open a client on it to use it)
    std::string displayName;
    bool isCalendar = false;
    bool takesEvents = false;
    bool takesTodos = false;
    bool offersSyncCollection = false;
    std::string syncToken;  // empty when the server gives none
    std::string ctag;       // the collection's getctag, where the server has one
};

// A resource of the collection as listed: its href (an absolute path on the collection's host,
// in one canonical spelling, so two hrefs of one resource compare equal) and its ETag (quotes
// included, as the server sent it). Hrefs this client returns are in that spelling.
struct ListedResource {
    std::string href;
    std::string etag;
};

struct SyncChanges {
    std::vector<ListedResource> changed;  // new or changed since the token
    std::vector<std::string> removed;     // hrefs deleted since the token
    std::string newToken;
    bool truncated = false;        // the server sent part of the changes (507): report again with newToken
    std::size_t refusedHrefs = 0;  // entries left out: an href off the collection's host or outside it
};

struct FetchedResource {
    std::string href;
    std::string etag;
    std::string calendarData;
};

struct Fetched {
    std::vector<FetchedResource> found;
    std::vector<std::string> missing;  // asked for, gone meanwhile
    std::size_t refusedHrefs = 0;
};

class CalDavClient {
public:
    // Checks the URL and reads the password file; no request is sent yet.
    static CalDavResult open(const CalDavOptions& options, std::unique_ptr<CalDavClient>* client);
    ~CalDavClient();
    CalDavClient(const CalDavClient&) = delete;
    CalDavClient& operator=(const CalDavClient&) = delete;

    // PROPFIND Depth 0 on the collection: is it a calendar, does it take VEVENT and VTODO,
    // does it offer sync-collection, and its current token.
    CalDavResult discover(CollectionInfo* info);
    // sync-collection REPORT; an empty token asks for the whole collection. tokenInvalid is the
    // protocol's own answer to a forgotten token; some servers fail otherwise (xandikos: 500),
    // so a caller that fails an incremental report falls back to a report from no token.
    CalDavResult syncCollection(const std::string& token, SyncChanges* changes);
    // The fallback where sync-collection is not offered: every resource and its ETag (PROPFIND Depth 1).
    CalDavResult listEtags(std::vector<ListedResource>* resources, std::size_t* refusedHrefs = nullptr);
    // calendar-multiget in batches of multigetBatch.
    CalDavResult fetch(const std::vector<std::string>& hrefs, Fetched* fetched);
    // PUT of one resource: with If-Match when ifMatch is set (a known resource), else with
    // If-None-Match: * (a new one). *newEtag is the ETag the server answered, empty if none.
    CalDavResult put(const std::string& href, const std::string& calendarData, const std::string& ifMatch,
                     std::string* newEtag);
    // DELETE with If-Match (required: a delete without one could remove another's change).
    CalDavResult remove(const std::string& href, const std::string& ifMatch);

    // The URL an href stands for, resolved against the collection; refused when it leaves the
    // collection's host (scheme, host or port differ).
    CalDavResult resolve(const std::string& href, std::string* url) const;
    // A new resource's href in the collection for a file name such as "uid.ics" (escaped).
    std::string hrefFor(const std::string& fileName) const;
    // Requests sent so far, redirects included.
    std::size_t requestCount() const;

    struct State;

private:
    explicit CalDavClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Exposed for their tests: the URL policy open applies, and the password file's read.
CalDavResult checkCollectionUrl(const std::string& url, bool insecure);
CalDavResult readPasswordFile(const std::string& path, std::string* password);

}  // namespace zandrel::sync
