/*
 * Compares the resources known here with the server's view and lists what a sync has to do,
 * without doing any of it. The server's lists are first indexed by href; each known resource is
 * then judged by whether it is gone or changed there and changed or deleted here, and hrefs left
 * over on the server become pulls.
 */
#include "sync/sync_plan.h"

#include <map>
#include <set>

namespace zandrel::sync {

const char* actionName(SyncAction action) {
    // With no default case, compilers can warn when a new action lacks a name.
    switch (action) {
        case SyncAction::pull: return "pull";
        case SyncAction::push: return "push";
        case SyncAction::pushNew: return "push new";
        case SyncAction::deleteThere: return "delete there";
        case SyncAction::deleteHere: return "delete here";
        case SyncAction::conflict: return "conflict";
        case SyncAction::forget: return "forget";
    }
    return "unknown";
}

std::vector<PlannedAction> planSync(const std::vector<KnownResource>& known, const ServerView& server) {
    std::map<std::string, std::string> present;
    for (const ListedResource& resource : server.present) present.emplace(resource.href, resource.etag);
    std::set<std::string> removed(server.removed.begin(), server.removed.end());
    std::set<std::string> knownHrefs;
    std::vector<PlannedAction> plan;
    for (std::size_t i = 0; i < known.size(); ++i) {
        const KnownResource& mine = known[i];
        // Without an href there is nothing to look up on the server. If it was also deleted here,
        // neither side needs to act.
        if (mine.href.empty()) {  // never pushed
            if (!mine.deletedHere) plan.push_back({SyncAction::pushNew, "", "", i});
            continue;
        }
        // Recorded whatever the outcome, or the last loop would pull a resource deleted here as if
        // it were new.
        knownHrefs.insert(mine.href);
        auto listed = present.find(mine.href);
        bool goneThere = server.complete ? listed == present.end() : removed.count(mine.href) != 0;
        // An ETag the server left out of a change still says the resource changed.
        bool changedThere =
            !goneThere && listed != present.end() && (listed->second.empty() || listed->second != mine.etag);
        std::string theirs = listed != present.end() ? listed->second : "";
        // deletedHere is tested before changedHere, so a resource edited and then deleted here is
        // not pushed again.
        if (goneThere) {
            if (mine.deletedHere)
                plan.push_back({SyncAction::forget, mine.href, "", i});
            else if (mine.changedHere)
                plan.push_back({SyncAction::pushNew, mine.href, "", i});  // deleted there, changed here: kept
            else
                plan.push_back({SyncAction::deleteHere, mine.href, "", i});
        } else if (changedThere) {
            // Deleted here but changed there: the change is kept, so it comes back.
            plan.push_back({mine.changedHere ? SyncAction::conflict : SyncAction::pull, mine.href, theirs, i});
        } else if (mine.deletedHere) {
            // Here the server listed the same ETag or, in a partial view, did not name the
            // resource, so the stored ETag is the one to match.
            plan.push_back({SyncAction::deleteThere, mine.href, mine.etag, i});
        } else if (mine.changedHere) {
            plan.push_back({SyncAction::push, mine.href, mine.etag, i});
        }
    }
    for (const ListedResource& resource : server.present)
        if (knownHrefs.count(resource.href) == 0) plan.push_back({SyncAction::pull, resource.href, resource.etag});
    return plan;
}

}  // namespace zandrel::sync
