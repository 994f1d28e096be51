// A notice document read straight into its records in one pass over its text, with no JSON tree
// between: what import does for each line. It takes exactly the texts noticeFromText takes (the
// strict syntax, every field's name, type, width and range, a key once per object, the times) and
// fills the same document; a text it does not take is left to noticeFromText, which words the
// refusal with its place.
#pragma once

#include <string>

#include "formats/records_json.h"

namespace zcli {

// True, with into filled, when noticeFromText(text, ..., force) would give a document; false
// otherwise, with into in no particular state. into must come in as a default document. A
// document whose contact or file rows carry "otherColumns" (a host's own columns, rare) is left
// to the tree reader too, as export writes such a document through the tree.
bool readNoticeLine(const std::string& text, NoticeDocument& into, bool force);

}  // namespace zcli
