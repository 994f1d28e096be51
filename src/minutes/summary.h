// The minutes of a notice: columns 10 to 12 of the notice's own row (table 0), with the
// notice's contacts of role 6 and accessories of kind 1.
#pragma once

#include <zandrel/records.h>

#include <cstdint>
#include <vector>

namespace zandrel {

// Appends the notice's summary to *out, if the notice has one: a summary exists only while its
// text (column 12) is not empty. 1 also when nothing was appended; 0 when the row could not be
// read (logged; earlier elements stay) or a child list could not (the summary is still appended,
// with what was read of it). A null out gives 0.
int getSummary(std::vector<stSummary>* out, uint32_t noticeId);

// Writes the summary into the row of notice *noticeId and replaces its contacts and
// accessories, all or nothing: on 0 (logged) the database holds what it held before. Inside a
// transaction of the caller the steps join that transaction and the caller decides.
int addNewSummary(const stSummary* summary, const uint32_t* noticeId);

// Empties notice->vSummary. Always 1.
int clearvSummary(stNotice* notice);

}  // namespace zandrel
