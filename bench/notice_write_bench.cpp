// The notice writers on a realistic notice (5 roles of 3 contacts, 3 accessories): AddNewNotice,
// UpdateNotice and DeleteNotice against the same statements run directly on SQLite in one
// transaction, and AddNewNotice's steps with every component call committing on its own.
#include <benchmark/benchmark.h>
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "notices/notice_writing.h"
#include "raw_writer.h"
#include "tessik/testing/test_support.h"

namespace {

// Arg 0: the raw baseline opens the file as the library does; 1: with a memory map besides.
zbench::Mapping mapping(const benchmark::State& state) {
    // Reads the argument given at registration, so only benchmarks registered with Arg may call
    // this; the library ones have none.
    return state.range(0) ? zbench::Mapping::mapped : zbench::Mapping::none;
}

// A throwaway data bank for one benchmark: a new temporary directory with one user's database in
// it, closed and removed when the object goes out of scope. SetUserID, OpenDB and CloseDB take no
// handle, so keep one OpenUser alive at a time.
class OpenUser {
public:
    explicit OpenUser(uint32_t user) : user_(user) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zandrel-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a
        // writable string.
        dir_ = mkdtemp(pattern.data());
        // The directory and the user are set before OpenDB, which takes no arguments and depends
        // on both.
        CMeetingDatabase::setDataDirectory(dir_);
        SetUserID(user, u"bench.user");
        ok_ = OpenDB() == 0;
    }
    ~OpenUser() {
        // The data bank is closed before its directory is deleted from under it.
        CloseDB();
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }
    // Must give the path the library uses for this user, since the raw writers open this same
    // file: user 43 gives user-43.db.
    std::string file() const { return dir_ + "/user-" + std::to_string(user_) + ".db"; }
    VORLAN_PC_DATABASE::CDatabank* bank() const { return CMeetingDatabase::getObject(user_); }

private:
    uint32_t user_;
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
    // The same three contacts, 100 to 102, go into every role. With 5 roles that makes 15 contact
    // rows, and with the notice and its 3 accessories 19 rows in all.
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

// Runs the operation once through the library and once through the raw writer, recording the
// statements of each: false (and the benchmark skipped) unless both succeed with the same ones.
bool sameStatements(benchmark::State& state, const OpenUser& user, zbench::RawWriter& raw,
                    const std::function<bool()>& library, const std::function<bool()>& direct) {
    std::vector<std::string> ran, rawRan;
    tessik_detail::test::recordStatements(user.bank(), &ran);
    bool ok = library();
    // Recording stops before the return because the list is a local; a recorder left attached
    // would write to a dead vector.
    tessik_detail::test::recordStatements(user.bank(), nullptr);
    raw.recordStatements(&rawRan);
    // direct() stands first so that it runs even when the library call failed.
    ok = direct() && ok;
    raw.recordStatements(nullptr);
    // Static, so that the text behind the pointer given to SkipWithError outlives this call.
    static std::string difference;
    // An empty library recording is an error of its own: two empty lists would otherwise pass as
    // equal.
    difference = !ok ? "a write failed" : ran.empty() ? "no statement recorded" : zbench::firstDifference(ran, rawRan);
    if (difference.empty()) return true;
    state.SkipWithError(difference.c_str());
    return false;
}

void BM_AddNewNotice_Library(benchmark::State& state) {
    OpenUser user(41);
    stNotice n = realisticNotice();
    // Each iteration adds one more notice, so the database grows during the run.
    for (auto _ : state)
        if (AddNewNotice(&n) != 1) return state.SkipWithError("AddNewNotice failed");
}
BENCHMARK(BM_AddNewNotice_Library)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_AddNewNotice_Raw(benchmark::State& state) {
    OpenUser user(43);
    // Declared after user, so it is destroyed first and is gone before the directory is removed.
    zbench::RawWriter raw(user.file(), mapping(state));
    stNotice n = realisticNotice();
    uint32_t id = 0;
    // Runs before the loop and so outside the timing; it leaves one notice from each side in the
    // file.
    if (!sameStatements(
            state, user, raw, [&] { return AddNewNotice(&n) == 1; }, [&] { return raw.addNotice(n, &id); }))
        return;
    for (auto _ : state)
        if (!raw.addNotice(n, &id)) return state.SkipWithError("raw add failed");
}
BENCHMARK(BM_AddNewNotice_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_UpdateNotice_Library(benchmark::State& state) {
    OpenUser user(44);
    stNotice n = realisticNotice();
    if (AddNewNotice(&n) != 1) return state.SkipWithError("AddNewNotice failed");
    // The one notice added above is rewritten each time.
    for (auto _ : state)
        if (UpdateNotice(&n, n.noticeId) != 1) return state.SkipWithError("UpdateNotice failed");
}
BENCHMARK(BM_UpdateNotice_Library)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_UpdateNotice_Raw(benchmark::State& state) {
    OpenUser user(45);
    zbench::RawWriter raw(user.file(), mapping(state));
    stNotice n = realisticNotice();
    if (AddNewNotice(&n) != 1) return state.SkipWithError("AddNewNotice failed");
    // Copied out of n, which UpdateNotice receives by pointer, so both sides keep updating the
    // same notice.
    const uint32_t id = n.noticeId;
    if (!sameStatements(
            state, user, raw, [&] { return UpdateNotice(&n, id) == 1; }, [&] { return raw.updateNotice(n, id); }))
        return;
    for (auto _ : state)
        if (!raw.updateNotice(n, id)) return state.SkipWithError("raw update failed");
}
BENCHMARK(BM_UpdateNotice_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Each deletes a notice added, untimed, just before it.
void BM_DeleteNotice_Library(benchmark::State& state) {
    OpenUser user(46);
    stNotice n = realisticNotice();
    for (auto _ : state) {
        state.PauseTiming();
        if (AddNewNotice(&n) != 1) return state.SkipWithError("AddNewNotice failed");
        state.ResumeTiming();
        if (DeleteNotice(n.noticeId) != 1) return state.SkipWithError("DeleteNotice failed");
    }
}
BENCHMARK(BM_DeleteNotice_Library)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_DeleteNotice_Raw(benchmark::State& state) {
    OpenUser user(47);
    zbench::RawWriter raw(user.file(), mapping(state));
    stNotice n = realisticNotice();
    uint32_t id = 0;
    // Two notices, because the check below deletes one through the library and one through the raw
    // writer.
    if (AddNewNotice(&n) != 1 || !raw.addNotice(n, &id)) return state.SkipWithError("add failed");
    if (!sameStatements(
            state, user, raw, [&] { return DeleteNotice(n.noticeId) == 1; }, [&] { return raw.deleteNotice(id); }))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        // Renews id, as the notice it named before is already deleted.
        if (!raw.addNotice(n, &id)) return state.SkipWithError("raw add failed");
        state.ResumeTiming();
        if (!raw.deleteNotice(id)) return state.SkipWithError("raw delete failed");
    }
}
BENCHMARK(BM_DeleteNotice_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The export's steps without its transaction: 19 commits, one per row.
void BM_AddNewNoticeAutocommit(benchmark::State& state) {
    OpenUser user(42);
    stNotice n = realisticNotice();
    // No transaction is opened around the steps here, which is the difference from
    // BM_AddNewNotice_Library.
    for (auto _ : state)
        if (zandrel::addNoticeSteps(n) != 1) state.SkipWithError("AddNewNotice steps failed");
}
BENCHMARK(BM_AddNewNoticeAutocommit)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
