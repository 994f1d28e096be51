// The library against raw SQLite on the same files, for the figures bench/run.sh prints.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "raw_reader.h"
#include "realistic_notices.h"
#include "tessik/testing/test_support.h"

namespace {

using zbench::NoticeForm;
using zbench::RealisticDatabase;

constexpr uint32_t kWhole = 10000, kSearched = 100000;

const RealisticDatabase& whole() {
    static const RealisticDatabase db(kWhole);
    return db;
}

const RealisticDatabase& rows(uint32_t notices) {
    static const RealisticDatabase small(kWhole, 1, NoticeForm::rowsOnly);
    static const RealisticDatabase large(kSearched, 1, NoticeForm::rowsOnly);
    return notices == kWhole ? small : large;
}

std::string fileOf(const RealisticDatabase& db) {
    return db.directory() + "/user-" + std::to_string(RealisticDatabase::kUserId) + ".db";
}

// Arg 0: the raw baseline opens the file as the library does; 1: with a memory map besides.
zbench::Mapping mapping(const benchmark::State& state) {
    return state.range(0) ? zbench::Mapping::mapped : zbench::Mapping::none;
}

// The library's database is opened (and migrated) first, so that the raw reader finds the
// same layout. A notice decoded in one call serves the next only where the benchmark says so:
// the figures of a first read must read it.
struct Opened {
    explicit Opened(const RealisticDatabase& db, bool keepNotices = false) : db_(db) {
        ok = db.open();
        tessik_detail::test::keepNoticesAcrossTransactions(CMeetingDatabase::getObject(RealisticDatabase::kUserId),
                                                           keepNotices);
    }
    ~Opened() { db_.close(); }
    const RealisticDatabase& db_;
    bool ok;
};

// The engine queries one call makes (selects and writes the component sent its engine).
long long queriesOf(const std::function<void()>& call) {
    auto* bank = CMeetingDatabase::getObject(RealisticDatabase::kUserId);
    const long long before = tessik_detail::test::engineQueries(bank);
    call();
    return tessik_detail::test::engineQueries(bank) - before;
}

void BM_GetNotice_Library(benchmark::State& state) {
    Opened open(whole());
    stNotice* n = nullptr;
    state.counters["queries"] = static_cast<double>(queriesOf([&] { GetNotice(kWhole / 2, &n, 0); }));
    for (auto _ : state)
        if (GetNotice(kWhole / 2, &n, 0) != 1 || n->vTask.size() != 30) return state.SkipWithError("GetNotice");
}
BENCHMARK(BM_GetNotice_Library)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The same notice again, unchanged since the last call read it: served from the notice kept
// decoded once the engine's count of other connections' commits shows no change.
void BM_GetNotice_Again(benchmark::State& state) {
    Opened open(whole(), true);
    stNotice* n = nullptr;
    GetNotice(kWhole / 2, &n, 0);
    state.counters["queries"] = static_cast<double>(queriesOf([&] { GetNotice(kWhole / 2, &n, 0); }));
    for (auto _ : state)
        if (GetNotice(kWhole / 2, &n, 0) != 1 || n->vTask.size() != 30) return state.SkipWithError("GetNotice");
}
BENCHMARK(BM_GetNotice_Again)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_GetNotice_RawSameQueries(benchmark::State& state) {
    Opened open(whole());
    zbench::RawReader raw(fileOf(whole()), mapping(state));
    stNotice n;
    for (auto _ : state)
        if (!raw.sameQueries(kWhole / 2, n) || n.vTask.size() != 30) return state.SkipWithError("raw read");
}
BENCHMARK(BM_GetNotice_RawSameQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_GetNotice_RawFewestQueries(benchmark::State& state) {
    Opened open(whole());
    zbench::RawReader raw(fileOf(whole()), mapping(state));
    stNotice n;
    for (auto _ : state)
        if (!raw.fewestQueries(kWhole / 2, n) || n.vTask.size() != 30) return state.SkipWithError("raw read");
}
BENCHMARK(BM_GetNotice_RawFewestQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The gets one call makes of the component (its engine queries may be fewer).
int getsOf(const std::function<void()>& call) {
    namespace fault = VORLAN_PC_DATABASE::fault;
    const int before = fault::count(fault::Call::get, -1);
    call();
    return fault::count(fault::Call::get, -1) - before;
}

// A notice in state 3 whose meeting has ended, the reader listed in its role 0: GetNoticeUpDate
// then loads it three times (once, then once for each end check).
void BM_GetNoticeUpDate(benchmark::State& state) {
    constexpr uint32_t kStateThree = kWhole / 2 + 2;
    Opened open(whole());
    stNotice* n = nullptr;
    if (GetNotice(kStateThree, &n, 0) != 1 || n->state != 3 || n->roleContacts[0].empty())
        return state.SkipWithError("no notice in state 3 with role 0 contacts");
    const std::u16string listed = n->roleContacts[0].front().userName;
    SetUserID(RealisticDatabase::kUserId, listed.c_str());
    const int once = getsOf([&] { GetNotice(kStateThree, &n, 0); });
    const int loads = getsOf([&] { GetNoticeUpDate(kStateThree, &n); });
    if (once == 0 || loads != 3 * once) return state.SkipWithError("GetNoticeUpDate does not load three times");
    state.counters["queries"] = static_cast<double>(queriesOf([&] { GetNoticeUpDate(kStateThree, &n); }));
    for (auto _ : state) benchmark::DoNotOptimize(GetNoticeUpDate(kStateThree, &n));
    state.counters["loads"] = static_cast<double>(loads) / static_cast<double>(once);
}
BENCHMARK(BM_GetNoticeUpDate)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// GetNotice of whole notices as the file grows: 100 of them spread over the file, read over
// and over (warm, so that the figure is the lookups' growth, not the disk's), among 10,000 whole
// notices and among 100,000 of which every tenth is whole.
constexpr uint32_t kGrowthSample = 100;

const RealisticDatabase& growth(uint32_t notices) {
    static const RealisticDatabase large(kSearched, 1, NoticeForm::everyTenthWhole);
    return notices == kWhole ? whole() : large;
}

void BM_GetNoticeGrowth(benchmark::State& state) {
    const uint32_t notices = static_cast<uint32_t>(state.range(0));
    Opened open(growth(notices));
    const uint32_t stride = notices / kGrowthSample;  // a multiple of ten: whole notices only
    auto read = [&](uint32_t k) {
        stNotice* n = nullptr;
        return GetNotice(stride * (k % kGrowthSample + 1), &n, 0) == 1 && n->vTask.size() == 30;
    };
    for (uint32_t k = 0; k < kGrowthSample; ++k)
        if (!read(k)) return state.SkipWithError("not a whole notice");
    uint32_t k = 0;
    for (auto _ : state)
        if (!read(k++)) return state.SkipWithError("GetNotice");
}
BENCHMARK(BM_GetNoticeGrowth)->Arg(kWhole)->Arg(kSearched)->Unit(benchmark::kMicrosecond)->Repetitions(5);

constexpr uint32_t kListed = 1000;

void BM_DisplayList_Library(benchmark::State& state) {
    Opened open(whole());
    for (auto _ : state)
        for (uint32_t id = 1; id <= kListed; ++id) {
            stNotice* n = nullptr;
            if (GetDisplayNotice(id, &n, 0) != 1) return state.SkipWithError("GetDisplayNotice");
        }
}
BENCHMARK(BM_DisplayList_Library)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_DisplayList_RawSameQueries(benchmark::State& state) {
    Opened open(whole());
    zbench::RawReader raw(fileOf(whole()), mapping(state));
    stNotice n;
    for (auto _ : state)
        for (uint32_t id = 1; id <= kListed; ++id)
            if (!raw.displayQueries(id, n)) return state.SkipWithError("raw read");
}
BENCHMARK(BM_DisplayList_RawSameQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

// GetAllID over 100,000 notices; arg 1: served by the indexes, 0: the same filter scanning.
// Both must select exactly the ids the scan selected once beforehand, and that set must not be
// empty: a figure over no rows (a stale cache, a generator writing elsewhere) measures nothing.
std::vector<uint32_t> selectIds(const std::u16string& first, const std::u16string& second, bool indexed) {
    tessik_detail::test::useSearchIndexes(CMeetingDatabase::getObject(RealisticDatabase::kUserId), indexed);
    ConstructSelectCondition(first, second);
    std::vector<uint32_t> ids;
    GetAllID(&ids, 0);
    return ids;
}

void search(benchmark::State& state, const std::u16string& first, const std::u16string& second, size_t generated = 0,
            bool findsRows = true) {
    Opened open(rows(kSearched));
    const std::vector<uint32_t> expected = selectIds(first, second, false);
    if ((findsRows && expected.empty()) || (generated && expected.size() != generated))
        return state.SkipWithError("the scan does not select the generated rows");
    tessik_detail::test::useSearchIndexes(CMeetingDatabase::getObject(RealisticDatabase::kUserId), state.range(0));
    std::vector<uint32_t> ids;
    for (auto _ : state) GetAllID(&ids, 0);
    ConstructSelectCondition(u"", u"");
    if (ids != expected) return state.SkipWithError("the search selects other rows than the scan");
    state.counters["rows"] = static_cast<double>(ids.size());
}

void BM_SearchText_Common(benchmark::State& state) { search(state, u"", u"Quarterly plan"); }
BENCHMARK(BM_SearchText_Common)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SearchText_Rare(benchmark::State& state) { search(state, u"", u"\u4f1a\u8bae\u7eaa"); }
BENCHMARK(BM_SearchText_Rare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The start times the generator wrote that begin with the prefix.
size_t generatedStarts(const std::u16string& prefix) {
    size_t n = 0;
    for (uint32_t i = 1; i <= kSearched; ++i) n += zbench::rowsOnlyStart(i).starts_with(prefix);
    return n;
}

void BM_SearchStart(benchmark::State& state) {
    const std::u16string prefix = u"2021-05-1";
    search(state, prefix, u"", generatedStarts(prefix));
}
BENCHMARK(BM_SearchStart)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Search texts longer than a phrase of the trigram index should carry: a whole stored text,
// and a million characters of it (what a user may paste), which no row holds. Arg 1: narrowed
// by a few of the text's trigrams, then the exact test; 0: the same filter scanning. Both must
// select the scan's rows.
void longSearch(benchmark::State& state, size_t length) {
    std::u16string text;
    {
        Opened open(rows(kSearched));
        stNotice* n = nullptr;
        if (GetNotice(kSearched / 3, &n, 0) != 1 || n->text16.size() <= 32) return state.SkipWithError("no long text");
        text = n->text16;
    }
    while (text.size() < length) text += text;
    if (length > 0) text.resize(length);
    search(state, u"", text, 0, length == 0);
    state.counters["characters"] = static_cast<double>(text.size());
}

void BM_SearchText_StoredText(benchmark::State& state) { longSearch(state, 0); }
BENCHMARK(BM_SearchText_StoredText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SearchText_Pasted(benchmark::State& state) { longSearch(state, 1000000); }
BENCHMARK(BM_SearchText_Pasted)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Peak resident memory over 10,000 GetNotice calls after the first.
void BM_GetNoticePeakMemory(benchmark::State& state) {
    Opened open(whole());
    for (auto _ : state) {
        stNotice* n = nullptr;
        GetNotice(kWhole / 2, &n, 0);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < 10000; ++i) GetNotice(kWhole / 2 + i % 7, &n, 0);
        getrusage(RUSAGE_SELF, &after);
        state.counters["growth_kb"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
    }
}
BENCHMARK(BM_GetNoticePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
