// Feeds arbitrary bytes to import's line reader and to the tree reader it stands in for. Aborts
// when one takes a text the other refuses, when the two give different documents, or on anything
// the sanitizers catch.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/notice_line.h"
#include "formats/records_json.h"
#include "formats/strict_json.h"

namespace {

// Whether a contact or file row of the document carries "otherColumns": the key more often than
// in the document's own members. Such a document is left to the tree reader.
bool rowColumns(const zcli::Json& tree) {
    std::size_t keys = 0;
    const std::string dumped = tree.dump();
    for (std::size_t at = dumped.find("\"otherColumns\":"); at != std::string::npos;
         at = dumped.find("\"otherColumns\":", at + 1))
        ++keys;
    return keys > (tree.contains("otherColumns") ? 1u : 0u);
}

// The document as the tree reader gives it, "" when it refuses the text, "rows" when it is left
// to the tree reader.
std::string byTree(const std::string& text, bool force) {
    try {
        zcli::NoticeDocument d;
        const zcli::Json tree = zcli::parseStrictJson(text, "fuzz");
        zcli::fromJson(tree, d, force);
        if (rowColumns(tree)) return "rows";
        std::string uids;
        for (const std::string& uid : d.calendar.taskUids) uids += "[" + uid + "]";
        return zcli::toJson(d).dump() + uids + std::to_string(d.calendarCarried) +
               std::to_string(d.otherColumnsCarried);
    } catch (const zcli::Failure&) {
        return {};
    }
}

std::string byLine(const std::string& text, bool force) {
    zcli::NoticeDocument d;
    if (!zcli::readNoticeLine(text, d, force)) return {};
    std::string uids;
    for (const std::string& uid : d.calendar.taskUids) uids += "[" + uid + "]";
    return zcli::toJson(d).dump() + uids + std::to_string(d.calendarCarried) + std::to_string(d.otherColumnsCarried);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool force = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string line = byLine(text, force), tree = byTree(text, force);
    if (line != tree && !(tree == "rows" && line.empty())) std::abort();
    return 0;
}
