// The display's part of the first notices a listing gave, read in the same request as the
// listing: a list view shows each of the notices it lists, and a display read on its own is a
// round trip to a server. A display is answered from them, with no request at all, only while
// they are known current: the engine heard of no writer of the engine since (Storage::
// changesHeard), this connection wrote nothing, and they are younger than kListedFresh, the
// bound on what a writer that is not the engine may have changed unheard. Above the engine seam;
// an engine offers it by sending the listing so (Storage::selectListingAlone).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/notice_snapshot.h"
#include "core/storage.h"

namespace tessik_detail {

// How many of the listed notices are read ahead: a list view's screen, with room.
constexpr size_t kMostListed = 50;
constexpr std::chrono::milliseconds kListedFresh{1000};

class ListedDisplays {
public:
    // The listing (a select of the notice table), as a read transaction of its own with the
    // display rows of its first kMostListed notices: true with *rc and `out` as select() gives
    // them; false and nothing answered where the engine cannot, or where any of the selects
    // failed (the get then goes to the engine as it is).
    bool read(Storage& storage, const std::vector<int>& columns, std::span<const Group> where,
              std::unique_ptr<Cursor>& out, int* rc, int64_t* queries);
    // Whether the notice's display rows are kept and still known current; those no longer known
    // current are dropped.
    bool holds(Storage& storage, uint32_t notice);
    // The display's part of a notice held (see holds), into `into`, and the engine's count of
    // commits read with it.
    bool give(uint32_t notice, NoticeSnapshot& into, uint64_t* version);
    // At this connection's own write, a new connection, a close.
    void drop() { kept_ = false; }
    // How long the rows stand unheard (kListedFresh); for the tests that reach its end.
    void keepFor(std::chrono::milliseconds bound) {
        fresh_ = bound;
        drop();
    }

private:
    bool kept_ = false;
    uint64_t heard_ = 0;    // the engine's changesHeard when the listing was sent
    uint64_t version_ = 0;  // the count of commits in the listing's snapshot
    std::chrono::steady_clock::time_point readAt_;
    std::chrono::milliseconds fresh_ = kListedFresh;
    DecodedRows rows_;                                  // the notices' rows, their id first
    DecodedRows contacts_;                              // their own contacts, their notice last
    std::vector<std::pair<uint64_t, uint32_t>> owned_;  // (notice, contact row), ascending
};

}  // namespace tessik_detail
