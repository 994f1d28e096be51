#include <zandrel/zandrel.h>

#include "minutes/summary.h"

// The third argument has never been read.
int GetSummary(std::vector<stSummary>* out, uint32_t noticeId, int) { return zandrel::getSummary(out, noticeId); }
