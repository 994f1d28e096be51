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
// otherwise, with into in no particular state. into must come in as a default document.
bool readNoticeLine(const std::string& text, NoticeDocument& into, bool force);

}  // namespace zcli
