// The whole-notice read (table 0 with its contacts, accessories, minutes and tasks) into the
// notice cache, and the small reads built on it.
#pragma once

#include <zandrel/records.h>

#include <cstdint>

#include "core/columns.h"

namespace zandrel {

// Notice texts are read with this size, in bytes, as the host has always received them.
inline constexpr int kNoticeTextSize = 1023;

// Reads the five texts a notice shows in every view (subject, description, place, start and
// end) from a notice row (a get's or a decoded one), at the size the host has always received
// them.
template <class Row>
void readNoticeTexts(Row& row, stNotice& notice) {
    using N = NoticeColumn;
    row.text(N::text8, kNoticeTextSize, notice.text8);
    row.text(N::text9, kNoticeTextSize, notice.text9);
    row.text(N::text16, kNoticeTextSize, notice.text16);
    row.text(N::startTime, kNoticeTextSize, notice.startTime);
    row.text(N::endTime, kNoticeTextSize, notice.endTime);
}

// Sets *out to the notice cache, which lives for the rest of the process. cachedOnly 1 reads
// nothing and keeps the cache as it is. Otherwise the cache's lists and vectors are emptied,
// vNotice is left with exactly one element, and notice noticeId is read into it in one read
// transaction: its row, its contacts of roles 0 to 4, its accessories, its minutes and its
// first 30 tasks. 1 when all of it was read; 0 when there is no such notice (not logged), when
// its row could not be read (logged; texts and numbers not read keep the previous notice's
// values) or when a child could not (logged by the child; the cache keeps what was read).
int getNotice(uint32_t noticeId, stNotice** out, int cachedOnly);

// How much of a notice loadNotice read: none (no row, or its row could not be read: logged),
// its row but not every child (logged by the child), or the whole notice.
enum class NoticeRead { none, rowOnly, whole };

// getNotice's read with cachedOnly 0 (out not null), telling a notice whose row was read but
// whose children were not all read from one whose row was not read.
NoticeRead loadNotice(uint32_t noticeId, stNotice** out);

// getNotice(0, out, 1) without its message for a null out: *out, when out is given, becomes
// the notice cache. Always 1.
int getNoticePoint(stNotice** out);

// The number of tasks or minutes of the notice once read; 0 when the read fails.
int getNoticeTaskCount(uint32_t noticeId);
int getNoticeSummaryCount(uint32_t noticeId);

// Zeroes sizeof(stNotice) bytes at out and returns out; noticeId is not used. out must be raw
// storage, never a constructed stNotice: the zeroing would overwrite its texts, lists and
// vectors. A null out is returned as it is.
stNotice* getInfoById(uint32_t noticeId, stNotice* out);

}  // namespace zandrel
