/*
 * Empties the notice's vSummary in memory only; returns 1 even for null.
 */
#include <zandrel/zandrel.h>

#include "minutes/summary.h"

int ClearvSummary(stNotice* notice) { return zandrel::clearvSummary(notice); }
