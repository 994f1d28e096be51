// Exports against a PostgreSQL server (run through scripts/with-postgres.sh, or with
// TESSIK_DATABASE_URL naming a server), with the round trips each one costs. The notices are
// the realistic ones of the file benchmarks, read from their file and added to the server.
#include <benchmark/benchmark.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdlib>
#include <string>

#include "realistic_notices.h"
#include "tessik/testing/test_support.h"

namespace {

using zbench::RealisticDatabase;

constexpr uint32_t kNotices = 200;
constexpr uint32_t kServerUser = 4343;

std::string serverUrl() {
    const char* url = std::getenv("TESSIK_DATABASE_URL");
    return url ? url : "";
}

// A realistic notice as GetNotice reads it from the file; the library keeps it until the next
// GetNotice, so a copy is handed out.
stNotice fromFile(uint32_t id) {
    CMeetingDatabase::setDatabaseUrl("");  // made and read in files
    static const RealisticDatabase db(kNotices);
    db.open();
    stNotice* n = nullptr;
    stNotice copy;
    if (GetNotice(id, &n, 0) == 1 && n) copy = *n;
    db.close();
    return copy;
}

// The server's data bank of the benchmark's user, open, with `count` realistic notices.
bool openOnServer(uint32_t count) {
    CMeetingDatabase::setDatabaseUrl(serverUrl());
    if (SetUserID(kServerUser, u"bench.reader") != 0 || OpenDB() != 0) return false;
    stNotice* n = nullptr;
    for (uint32_t id = 1; id <= count; ++id) {
        if (GetNotice(id, &n, 0) == 1) continue;
        stNotice notice = fromFile(id);
        CMeetingDatabase::setDatabaseUrl(serverUrl());
        if (SetUserID(kServerUser, u"bench.reader") != 0 || OpenDB() != 0 || AddNewNotice(&notice) != 1) return false;
    }
    return true;
}

long long roundTrips() { return tessik_detail::test::roundTrips(CMeetingDatabase::getObject(kServerUser)); }

void BM_Postgres_GetNotice(benchmark::State& state) {
    if (serverUrl().empty()) return state.SkipWithError("no server: run through scripts/with-postgres.sh");
    if (!openOnServer(2)) return state.SkipWithError("the server's data bank");
    stNotice* n = nullptr;
    GetNotice(1, &n, 0);
    long long before = roundTrips();
    GetNotice(1, &n, 0);
    state.counters["round_trips"] = static_cast<double>(roundTrips() - before);
    size_t contacts = 0;
    for (const auto& role : n->roleContacts) contacts += role.size();
    state.counters["contacts"] = static_cast<double>(contacts);
    state.counters["accessories"] = static_cast<double>(n->accessories.size());
    for (auto _ : state)
        if (GetNotice(1, &n, 0) != 1) return state.SkipWithError("GetNotice");
}
BENCHMARK(BM_Postgres_GetNotice)->Unit(benchmark::kMicrosecond);

void BM_Postgres_AddNewNotice(benchmark::State& state) {
    if (serverUrl().empty()) return state.SkipWithError("no server: run through scripts/with-postgres.sh");
    stNotice notice = fromFile(3);
    size_t contacts = 0;
    for (const auto& role : notice.roleContacts) contacts += role.size();
    state.counters["contacts"] = static_cast<double>(contacts);
    if (!openOnServer(0)) return state.SkipWithError("the server's data bank");
    stNotice copy = notice;
    AddNewNotice(&copy);
    copy = notice;
    long long before = roundTrips();
    AddNewNotice(&copy);
    state.counters["round_trips"] = static_cast<double>(roundTrips() - before);
    for (auto _ : state) {
        copy = notice;
        if (AddNewNotice(&copy) != 1) return state.SkipWithError("AddNewNotice");
    }
}
BENCHMARK(BM_Postgres_AddNewNotice)->Unit(benchmark::kMillisecond);

}  // namespace
