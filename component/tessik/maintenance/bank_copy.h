// Whole banks row by row, above the engines: the digest of every row, and a copy that keeps
// every row id, from any engine to any other. The callers hold the transactions.
#pragma once

#include <tessik/maintenance.h>

#include "core/storage.h"

namespace tessik_detail {

// Every row of the four tables, in ascending id, into the digest (counts and hash).
int digestRows(Storage& storage, VORLAN_PC_DATABASE::maintenance::BankDigest& digest);
// Every row of `from` into `to` with its id, and each table's id high-water mark raised to the
// source's; `copied` is the digest of what was read.
int copyRows(Storage& from, Storage& to, VORLAN_PC_DATABASE::maintenance::BankDigest& copied);
// Whether the storage holds any row; and the removal of them all.
int holdsRows(Storage& storage, bool* any);
int eraseRows(Storage& storage);

}  // namespace tessik_detail
