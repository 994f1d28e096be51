// What a sync decides per resource, for every pairing of a change here and one there, with
// the server's whole listing and with its changes since a token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/sync_plan.h"

using namespace zandrel::sync;

namespace {

// What happened to the resource on the server since the copy held here, whose ETag is "1". In
// changedNoEtag the server names the resource but gives no ETag, so the planned pull carries an
// empty one.
enum class There { unchanged, changed, changedNoEtag, gone };

struct Case {
    const char* name;
    bool changedHere;
    bool deletedHere;
    There there;
    SyncAction expected;
    const char* etag;  // the ETag the action carries
};

// The known copy has ETag "1" and a changed server copy has "2". So push and deleteThere are
// expected to carry the old ETag, while pull and conflict carry the new one. A change on one side
// outweighs a deletion on the other.
const Case cases[] = {
    {"changed there only", false, false, There::changed, SyncAction::pull, "\"2\""},
    {"changed there, ETag left out", false, false, There::changedNoEtag, SyncAction::pull, ""},
    {"changed here only", true, false, There::unchanged, SyncAction::push, "\"1\""},
    {"changed on both sides", true, false, There::changed, SyncAction::conflict, "\"2\""},
    {"deleted there only", false, false, There::gone, SyncAction::deleteHere, ""},
    {"deleted there, changed here: kept", true, false, There::gone, SyncAction::pushNew, ""},
    {"deleted here only", false, true, There::unchanged, SyncAction::deleteThere, "\"1\""},
    {"deleted here, changed there: kept", false, true, There::changed, SyncAction::pull, "\"2\""},
    {"deleted on both sides", false, true, There::gone, SyncAction::forget, ""},
};

ServerView view(There there, bool complete) {
    ServerView server;
    server.complete = complete;
    const std::string href = "/cal/a.ics";
    if (there == There::changed) server.present.push_back({href, "\"2\""});
    if (there == There::changedNoEtag) server.present.push_back({href, ""});
    // An unchanged resource must appear in a whole listing, where absence would mean it is gone.
    // Among changes since a token, absence means unchanged.
    if (there == There::unchanged && complete) server.present.push_back({href, "\"1\""});
    // A deletion is spelled out only among changes. In a whole listing the missing entry says it.
    if (there == There::gone && !complete) server.removed.push_back(href);
    return server;
}

TEST(SyncPlan, EachPairingOfChangesOnBothSides) {
    for (bool complete : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (complete ? " (whole listing)" : " (changes since a token)"));
            std::vector<KnownResource> known{{"/cal/a.ics", "\"1\"", c.changedHere, c.deletedHere}};
            std::vector<PlannedAction> plan = planSync(known, view(c.there, complete));
            ASSERT_EQ(plan.size(), 1u);
            EXPECT_EQ(actionName(plan[0].action), std::string(actionName(c.expected)));
            EXPECT_EQ(plan[0].href, "/cal/a.ics");
            EXPECT_EQ(plan[0].etag, c.etag);
            EXPECT_EQ(plan[0].known, 0u);
        }
    }
}

// Nothing changed on either side: no action, so a second sync sends nothing but its listing.
TEST(SyncPlan, NothingChangedMeansNoAction) {
    std::vector<KnownResource> known{{"/cal/a.ics", "\"1\""}, {"/cal/b.ics", "\"7\""}};
    ServerView whole;
    whole.complete = true;
    // The order is the reverse of known, so the match has to go by href and not by position.
    whole.present = {{"/cal/b.ics", "\"7\""}, {"/cal/a.ics", "\"1\""}};
    EXPECT_TRUE(planSync(known, whole).empty());
    EXPECT_TRUE(planSync(known, ServerView{}).empty());
}

TEST(SyncPlan, NewOnEitherSide) {
    // The first entry has no href yet and becomes a pushNew. The second was also deleted here and
    // yields nothing. The third is unchanged and not mentioned by the server.
    std::vector<KnownResource> known{{"", "", true, false}, {"", "", true, true}, {"/cal/a.ics", "\"1\""}};
    ServerView changes;
    changes.present = {{"/cal/new.ics", "\"9\""}};
    std::vector<PlannedAction> plan = planSync(known, changes);
    ASSERT_EQ(plan.size(), 2u);  // a notice made and deleted here before any sync is not sent
    EXPECT_EQ(plan[0].action, SyncAction::pushNew);
    EXPECT_EQ(plan[0].known, 0u);
    EXPECT_EQ(plan[1].action, SyncAction::pull);
    EXPECT_EQ(plan[1].href, "/cal/new.ics");
    EXPECT_EQ(plan[1].etag, "\"9\"");
    // The largest std::size_t marks an action that belongs to no entry of known.
    EXPECT_EQ(plan[1].known, static_cast<std::size_t>(-1));
}

}  // namespace
