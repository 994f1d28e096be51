// Listing and counting notices: the two selection texts, the identifiers of one category that
// match them, and the number of notices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zandrel {

// Replaces both selection texts. They are kept until the next call and read by getAllId.
void constructSelectCondition(const std::u16string& first, const std::u16string& second);

// Empties *ids and fills it with the ids of the notices of the category that match the selection
// texts: in row order, or for category 5 ascending and each once. Failures are logged and leave
// *ids empty or without the rows that could not be read.
void getAllId(std::vector<uint32_t>* ids, int category);

// Sets *count to the number of notices; 0 when the table cannot be read.
void getAllMeetingCount(int* count);

}  // namespace zandrel
