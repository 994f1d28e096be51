// Instruction counts per call, for `valgrind --tool=callgrind --collect-atstart=no`: after 20
// warm-up calls, only the measured calls are collected. Usage:
//   zandrel_instructions getnotice|getnotice-again|getnotice-calls|raw-same|raw-fewest|display|raw-display|update-date
//   [calls]
// The callgrind total divided by the calls is the figure per call (display: per 1,000 ids).
#include <valgrind/callgrind.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "raw_reader.h"
#include "realistic_notices.h"
#include "tessik/testing/test_support.h"

namespace {

constexpr uint32_t kWhole = 10000, kNotice = kWhole / 2, kStateThree = kWhole / 2 + 2, kListed = 1000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s getnotice|getnotice-again|getnotice-calls|raw-same|raw-fewest|display|raw-display|update-date "
            "[calls]\n",
            argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const int calls = argc > 2 ? std::atoi(argv[2]) : 50;
    const zbench::RealisticDatabase db(kWhole);
    if (!db.open()) return 1;
    // A decoded notice serves a later call only in the figure of a read again.
    tessik_detail::test::keepNoticesAcrossTransactions(CMeetingDatabase::getObject(zbench::RealisticDatabase::kUserId),
                                                       what == "getnotice-again");
    zbench::RawReader raw(db.directory() + "/user-" + std::to_string(zbench::RealisticDatabase::kUserId) + ".db");
    stNotice copy;
    stNotice* n = nullptr;
    std::function<void()> call;
    // By component calls alone, as while a fault is armed.
    if (what == "getnotice-calls")
        tessik_detail::test::useNoticeSnapshots(CMeetingDatabase::getObject(zbench::RealisticDatabase::kUserId), false);
    if (what == "getnotice" || what == "getnotice-again" || what == "getnotice-calls") {
        call = [&] { GetNotice(kNotice, &n, 0); };
    } else if (what == "raw-same") {
        call = [&] { raw.sameQueries(kNotice, copy); };
    } else if (what == "raw-fewest") {
        call = [&] { raw.fewestQueries(kNotice, copy); };
    } else if (what == "display") {
        call = [&] {
            for (uint32_t id = 1; id <= kListed; ++id) GetDisplayNotice(id, &n, 0);
        };
    } else if (what == "raw-display") {
        call = [&] {
            for (uint32_t id = 1; id <= kListed; ++id) raw.displayQueries(id, copy);
        };
    } else if (what == "update-date") {
        GetNotice(kStateThree, &n, 0);
        const std::u16string listed = n->roleContacts[0].front().userName;
        SetUserID(zbench::RealisticDatabase::kUserId, listed.c_str());
        call = [&] { GetNoticeUpDate(kStateThree, &n); };
    } else {
        std::fprintf(stderr, "unknown figure %s\n", what.c_str());
        return 2;
    }
    for (int i = 0; i < 20; ++i) call();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < calls; ++i) call();
    CALLGRIND_TOGGLE_COLLECT;
    db.close();
    std::printf("%s: %d calls\n", what.c_str(), calls);
    return 0;
}
