// The component's write path: one notice row with 15 contact rows and 3 accessory rows, added
// one statement at a time (each its own commit) or inside one transaction.
#include <benchmark/benchmark.h>
#include <tessik/tessik.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace VORLAN_PC_DATABASE;

// Owns one benchmark's data bank in a temporary folder of its own. It is built before the timing
// loop and destroyed after it, so neither setup nor cleanup is measured.
struct BenchBank {
    std::string dir;
    CDatabank* bank = nullptr;
    explicit BenchBank(uint32_t user) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-bench-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the writable buffer of pattern rather
        // than a constant string.
        dir = mkdtemp(pattern.data());
        CMeetingDatabase::setDataDirectory(dir);
        bank = CMeetingDatabase::getObject(user);
        bank->open();
    }
    ~BenchBank() {
        // Closed before the folder is removed, so that the files are not deleted under an open
        // bank.
        bank->close();
        std::filesystem::remove_all(dir);
    }
};

void addNoticeRows(CDatabank* bank) {
    std::vector<stSequenceData> seq;
    const char16_t* title = u"Quarterly planning meeting \u4f1a\u8bae";
    uint32_t category = 1;
    bank->table(0)->add({{8, 8, title}, {1, 5, &category}}, seq);
    // Taken out at once because the later adds receive the same seq; every contact and accessory
    // row below carries this id.
    uint32_t id = seq.empty() ? 0 : seq[0].value;
    for (uint32_t i = 0; i < 15; ++i) {
        // Spreads the 15 contacts evenly, three to a role: i = 0, 5 and 10 all give role 0.
        uint32_t role = i % 5;
        bank->table(2)->add({{2, 5, &id}, {3, 5, &id}, {6, 8, u"someone.else"}, {5, 4, &role}, {1, 4, &i}}, seq);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t kind = 0;
        bank->table(3)->add({{1, 5, &id},
                             {2, 5, &id},
                             {3, 5, &kind},
                             {5, 8, u"agenda.pdf"},
                             {7, 8, u"/files/agenda.pdf"},
                             {8, 5, &i},
                             {6, 5, &i}},
                            seq);
    }
}

// With no transaction open, each iteration pays for 1 + 15 + 3 = 19 commits. Rows from earlier
// iterations stay, so the tables grow as the run goes on.
void BM_NoticeRowsAutocommit(benchmark::State& state) {
    BenchBank b(1);
    for (auto _ : state) addNoticeRows(b.bank);
}
BENCHMARK(BM_NoticeRowsAutocommit)->Unit(benchmark::kMillisecond);

void BM_NoticeRowsOneTransaction(benchmark::State& state) {
    BenchBank b(2);
    for (auto _ : state) {
        // Both begin and commit are inside the timed loop, so the figure includes the single
        // commit that the 19 adds share.
        b.bank->begin();
        addNoticeRows(b.bank);
        b.bank->commit();
    }
}
BENCHMARK(BM_NoticeRowsOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
