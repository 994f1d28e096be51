/*
 * Refills ids from the stored search texts; category 5 also filters by current user.
 */
#include <zandrel/zandrel.h>

#include "fields/selection.h"

void GetAllID(std::vector<uint32_t>* ids, int category) { zandrel::getAllId(ids, category); }
