// Each notice export against a PostgreSQL server, with the round trips it costs, on whole
// realistic notices: the notice with its minutes and its 30 tasks, copied from the file
// benchmarks' database by AddNewNotice, AddNewSummary and AddNewTask. Run through
// scripts/with-postgres.sh; to see a slower network, point TESSIK_DATABASE_URL at
// bench/load/delay_proxy (docs/deployment.md, "Measured").
#include <benchmark/benchmark.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "realistic_notices.h"
#include "tessik/testing/test_support.h"

namespace {

constexpr uint32_t kUser = 4344;
constexpr uint32_t kWholeNotices = 4;

std::string url() {
    const char* value = std::getenv("TESSIK_DATABASE_URL");
    return value ? value : "";
}

bool openServerBank() {
    CMeetingDatabase::setDatabaseUrl(url());
    return SetUserID(kUser, u"bench.exports") == 0 && OpenDB() == 0;
}

// The whole notices of the file database, read once.
const std::vector<stNotice>& wholeNotices() {
    static const std::vector<stNotice> notices = [] {
        std::vector<stNotice> read;
        CMeetingDatabase::setDatabaseUrl("");
        static const zbench::RealisticDatabase db(kWholeNotices);
        db.open();
        for (uint32_t id = 1; id <= kWholeNotices; ++id) {
            stNotice* n = nullptr;
            if (GetNotice(id, &n, 0) == 1 && n) read.push_back(*n);
        }
        db.close();
        return read;
    }();
    return notices;
}

// Adds `whole` with its minutes and tasks to the open bank; its new id, or 0.
uint32_t addWhole(const stNotice& whole) {
    stNotice copy = whole;
    if (AddNewNotice(&copy) != 1) return 0;
    uint32_t id = copy.noticeId;
    for (const stSummary& summary : whole.vSummary)
        if (AddNewSummary(&summary, &id) != 1) return 0;
    for (stTask task : whole.vTask)
        if (AddNewTask(&id, &task) != 1) return 0;
    return id;
}

// The server's bank, open, holding the whole notices; the id of the first.
uint32_t prepared() {
    static uint32_t first = 0;
    if (wholeNotices().empty() || !openServerBank()) return 0;  // the files first, then the server
    if (first == 0) {
        first = addWhole(wholeNotices()[0]);
        for (size_t i = 1; i < wholeNotices().size(); ++i) addWhole(wholeNotices()[i]);
    }
    return first;
}

long long roundTrips() { return tessik_detail::test::roundTrips(CMeetingDatabase::getObject(kUser)); }

// Runs `call` once to warm up, counts the round trips of a second call, then times it; `call`
// returns false on a failure.
template <class Call>
void measure(benchmark::State& state, const char* name, Call call) {
    if (url().empty()) return state.SkipWithError("no server: run through scripts/with-postgres.sh");
    uint32_t id = prepared();
    if (id == 0) return state.SkipWithError("the server's data bank");
    if (!call(id)) return state.SkipWithError(name);
    long long before = roundTrips();
    if (!call(id)) return state.SkipWithError(name);
    state.counters["round_trips"] = static_cast<double>(roundTrips() - before);
    for (auto _ : state)
        if (!call(id)) return state.SkipWithError(name);
}

void BM_Postgres_GetNotice_Whole(benchmark::State& state) {
    measure(state, "GetNotice", [&](uint32_t id) {
        stNotice* n = nullptr;
        bool ok = GetNotice(id, &n, 0) == 1 && n->vTask.size() == 30 && n->vSummary.size() == 1;
        state.counters["tasks"] = ok ? static_cast<double>(n->vTask.size()) : 0;
        return ok;
    });
}
BENCHMARK(BM_Postgres_GetNotice_Whole)->Unit(benchmark::kMillisecond);

void BM_Postgres_GetDisplayNotice(benchmark::State& state) {
    measure(state, "GetDisplayNotice", [](uint32_t id) {
        stNotice* n = nullptr;
        GetDisplayNotice(id, &n, 1);  // forgets the last id, so that the next call reads
        return GetDisplayNotice(id, &n, 0) == 1;
    });
}
BENCHMARK(BM_Postgres_GetDisplayNotice)->Unit(benchmark::kMillisecond);

void BM_Postgres_AddNewNotice_Whole(benchmark::State& state) {
    measure(state, "AddNewNotice", [](uint32_t) {
        stNotice copy = wholeNotices()[1];
        return AddNewNotice(&copy) == 1;
    });
}
BENCHMARK(BM_Postgres_AddNewNotice_Whole)->Unit(benchmark::kMillisecond);

void BM_Postgres_UpdateNotice(benchmark::State& state) {
    measure(state, "UpdateNotice", [](uint32_t id) { return UpdateNotice(&wholeNotices()[2], id) == 1; });
}
BENCHMARK(BM_Postgres_UpdateNotice)->Unit(benchmark::kMillisecond);

// Deletes notices added with their minutes and tasks outside the timing; the round trips
// counted are those of the delete alone.
void BM_Postgres_DeleteNotice_Whole(benchmark::State& state) {
    if (url().empty()) return state.SkipWithError("no server: run through scripts/with-postgres.sh");
    if (prepared() == 0) return state.SkipWithError("the server's data bank");
    long long trips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        uint32_t id = addWhole(wholeNotices()[3]);
        long long before = roundTrips();
        state.ResumeTiming();
        if (id == 0 || DeleteNotice(id) != 1) return state.SkipWithError("DeleteNotice");
        trips = roundTrips() - before;
    }
    state.counters["round_trips"] = static_cast<double>(trips);
}
BENCHMARK(BM_Postgres_DeleteNotice_Whole)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Postgres_GetAllID(benchmark::State& state) {
    measure(state, "GetAllID", [&](uint32_t) {
        std::vector<uint32_t> ids;
        ConstructSelectCondition(u"", u"");
        GetAllID(&ids, 0);
        state.counters["ids"] = static_cast<double>(ids.size());
        return !ids.empty();
    });
}
BENCHMARK(BM_Postgres_GetAllID)->Unit(benchmark::kMillisecond);

}  // namespace
