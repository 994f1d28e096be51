/*
 * Forwards one notice id and gives the caller the check's int untranslated.
 */
#include <zandrel/zandrel.h>

#include "notices/meeting_end.h"

int CheckMeetingEnd(uint32_t noticeId) { return zandrel::checkMeetingEnd(noticeId); }
