// The room of emptied record lists, kept for the next read that fills them.
#pragma once

#include <list>
#include <string>

#include <zandrel/records.h>

namespace zandrel {

// Emptied lists of the caches give their nodes here, texts' room included; reads that append
// take them back before they allocate. The host calls from one thread.
template <class Element>
std::list<Element>& spareNodes() {
    static auto* spare = new std::list<Element>();  // never destroyed: a record may outlive statics
    return *spare;
}

template <class Element>
void emptyKeepingNodes(std::list<Element>& list) {
    std::list<Element>& spare = spareNodes<Element>();
    spare.splice(spare.end(), list);
}

// As a newly made record, its texts' room kept.
inline void resetKeepingRoom(stContact& c) {
    c.extraWord1 = c.extraWord2 = c.extraWord3 = c.extraWord4 = 0;
    c.extraValue1 = c.value1 = 0;
    c.userName.clear();
    c.text7.clear();
}
inline void resetKeepingRoom(stAccessory& a) {
    a.text5.clear();
    a.text7.clear();
    a.value6 = a.accessoryId = 0;
}

// Hands out a reset element for each row, on a spare node where there is one, and appends it to
// out once the row was read; a row that was not appended leaves its node for the next.
template <class Element>
class NodeFeed {
public:
    explicit NodeFeed(std::list<Element>& out) : out_(out) {}
    ~NodeFeed() { emptyKeepingNodes(pending_); }
    NodeFeed(const NodeFeed&) = delete;
    NodeFeed& operator=(const NodeFeed&) = delete;

    Element& fresh() {
        if (pending_.empty()) {
            std::list<Element>& spare = spareNodes<Element>();
            if (spare.empty())
                pending_.emplace_back();
            else
                pending_.splice(pending_.end(), spare, spare.begin());
        }
        resetKeepingRoom(pending_.front());
        return pending_.front();
    }
    void append() { out_.splice(out_.end(), pending_); }

private:
    std::list<Element>& out_;
    std::list<Element> pending_;
};

}  // namespace zandrel
