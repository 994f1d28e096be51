// AddNewNotice of a realistic notice (5 roles of 3 contacts, 3 accessories): as the export runs
// it, in one transaction, and the same steps with every component call committing on its own.
#include <benchmark/benchmark.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "notices/notice_writing.h"

namespace {

class OpenUser {
public:
    explicit OpenUser(uint32_t user) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        CMeetingDatabase::setDataDirectory(dir_);
        SetUserID(user, u"bench.user");
        ok_ = OpenDB() == 0;
    }
    ~OpenUser() {
        CloseDB();
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
};

stNotice realisticNotice() {
    stNotice n;
    n.category = 1;
    n.state = 1;
    n.text8 = u"Quarterly planning meeting \u4f1a\u8bae";
    n.text9 = u"Room 4.12, second floor";
    n.text16 = u"Budget, hiring plan, roadmap review";
    n.startTime = u"2026-03-02 09:00:00";
    n.endTime = u"2026-03-02 10:30:00";
    n.pairedText1.firstText = u"weekly";
    for (auto& role : n.roleContacts)
        for (uint32_t i = 0; i < 3; ++i) {
            stContact c;
            c.value1 = 100 + i;
            c.userName = u"someone.else" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            role.push_back(c);
        }
    for (uint32_t i = 0; i < 3; ++i) {
        stAccessory a;
        a.text5 = u"agenda.pdf";
        a.text7 = u"/files/agenda.pdf";
        a.value6 = i;
        n.accessories.push_back(a);
    }
    return n;
}

void BM_AddNewNoticeOneTransaction(benchmark::State& state) {
    OpenUser user(41);
    stNotice n = realisticNotice();
    for (auto _ : state)
        if (AddNewNotice(&n) != 1) state.SkipWithError("AddNewNotice failed");
}
BENCHMARK(BM_AddNewNoticeOneTransaction)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The export's steps without its transaction: 19 commits, one per row.
void BM_AddNewNoticeAutocommit(benchmark::State& state) {
    OpenUser user(42);
    stNotice n = realisticNotice();
    for (auto _ : state)
        if (zandrel::addNoticeSteps(n) != 1) state.SkipWithError("AddNewNotice steps failed");
}
BENCHMARK(BM_AddNewNoticeAutocommit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
