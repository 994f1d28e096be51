// GetNotice of a realistic notice (15 contacts, 3 accessories, minutes with their 6 child rows,
// 30 tasks with 5 child rows each) in a user database of 10,000 such notices: the same notice
// again and again, and a different notice each time.
#include <benchmark/benchmark.h>
#include <zandrel/zandrel.h>

#include "realistic_notices.h"

namespace {

constexpr uint32_t kNotices = 10000;

const zbench::RealisticDatabase& database() {
    static const zbench::RealisticDatabase db(kNotices);
    return db;
}

bool readWhole(benchmark::State& state, uint32_t noticeId) {
    stNotice* notice = nullptr;
    if (GetNotice(noticeId, &notice, 0) != 1 || notice->vTask.size() != zbench::RealisticShape::kTasks ||
        notice->vSummary.size() != 1) {
        state.SkipWithError("GetNotice did not read the whole notice");
        return false;
    }
    benchmark::DoNotOptimize(notice);
    return true;
}

void BM_GetNoticeRealistic(benchmark::State& state) {
    if (!database().open()) return state.SkipWithError("OpenDB failed");
    for (auto _ : state)
        if (!readWhole(state, kNotices / 2)) break;
    database().close();
}
BENCHMARK(BM_GetNoticeRealistic)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetNoticeRealisticEachOther(benchmark::State& state) {
    if (!database().open()) return state.SkipWithError("OpenDB failed");
    uint32_t id = 1;
    for (auto _ : state) {
        if (!readWhole(state, id)) break;
        id = (id + 3768) % kNotices + 1;  // strides through the file, visiting every notice
    }
    database().close();
}
BENCHMARK(BM_GetNoticeRealisticEachOther)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
