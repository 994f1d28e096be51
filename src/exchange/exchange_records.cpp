#include "exchange/exchange_records.h"

namespace zandrel {
namespace {

// At namespace scope so that the records exist from load, not from the first call.
ExchangeRecords records;

}  // namespace

ExchangeRecords& exchangeRecords() { return records; }

}  // namespace zandrel
