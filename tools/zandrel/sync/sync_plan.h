// What a two-way sync does with each resource, decided from what is known of it (its href,
// the ETag it had at the last sync, whether it changed or was deleted here since) and what the
// server says now. Pure: no store, no network. Hrefs are compared as given, so the caller
// spells both sides the same way (CalDavClient::resolve). Nothing is ever dropped: where both
// sides changed, or one deleted what the other changed, the plan keeps the change.
#pragma once

#include <string>
#include <vector>

#include "sync/caldav_client.h"

namespace zandrel::sync {

struct KnownResource {
    std::string href;  // empty for a notice never pushed
    std::string etag;  // the server's ETag at the last sync; empty for a notice never pushed
    bool changedHere = false;
    bool deletedHere = false;
};

// What the server says: either its whole listing (the ETag fallback: what is not listed is
// gone), or the changes since the token (sync-collection: what is not named is unchanged).
struct ServerView {
    bool complete = false;
    std::vector<ListedResource> present;  // complete: every resource; else the changed ones
    std::vector<std::string> removed;     // only when not complete
};

enum class SyncAction {
    pull,         // take the server's version
    push,         // PUT with If-Match: etag
    pushNew,      // PUT with If-None-Match: * (new here, or changed here and deleted there: kept)
    deleteThere,  // DELETE with If-Match: etag
    deleteHere,   // the server deleted it and it did not change here
    conflict,     // changed on both sides: both versions are kept, the rules pick the primary
    forget,       // gone on both sides
};

const char* actionName(SyncAction action);

struct PlannedAction {
    SyncAction action;
    std::string href;
    std::string etag;  // for push and deleteThere: the ETag to match; for pull and conflict: the server's
    std::size_t known = static_cast<std::size_t>(-1);  // index into the known list, or -1 for new there
};

// One action for every known resource that needs one and for every resource new on the
// server; resources unchanged on both sides get none. Order: the known list's, then the
// server's new ones in its order.
std::vector<PlannedAction> planSync(const std::vector<KnownResource>& known, const ServerView& server);

}  // namespace zandrel::sync
