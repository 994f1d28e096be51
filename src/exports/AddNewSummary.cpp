/*
 * Replaces a notice's summary, contacts and accessories all or nothing; null arguments give 0.
 */
#include <zandrel/zandrel.h>

#include "minutes/summary.h"

int AddNewSummary(const stSummary* summary, const uint32_t* noticeId) {
    return zandrel::addNewSummary(summary, noticeId);
}
