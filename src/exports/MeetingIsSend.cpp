/*
 * Returns the state check's int for one notice id without turning it into a bool.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int MeetingIsSend(uint32_t noticeId) { return zandrel::meetingIsSend(noticeId); }
