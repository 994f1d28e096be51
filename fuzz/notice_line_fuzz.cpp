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

// The document as the tree reader gives it, or "" when it refuses the text.
std::string byTree(const std::string& text, bool force) {
    try {
        zcli::NoticeDocument d;
        zcli::fromJson(zcli::parseStrictJson(text, "fuzz"), d, force);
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
    if (byLine(text, force) != byTree(text, force)) std::abort();
    return 0;
}
