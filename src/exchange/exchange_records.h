// The records the extended server-to-local exports fill and hand out.
#pragma once

#include <zandrel/records.h>

namespace zandrel {

struct ExchangeRecords {
    stNotice notice;  // its vNotice, vSummary and vTask are never filled
    stSummary summary;
    stTask task;
};

// Constructed when the library is loaded; the same object for the life of the process.
ExchangeRecords& exchangeRecords();

}  // namespace zandrel
