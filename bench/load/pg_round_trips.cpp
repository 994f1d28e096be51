// The round trips and the time of the main calls on a PostgreSQL server, as a remote user meets
// them: run through bench/load/delay_proxy with --flights, whose file it reads before and after
// each call (scripts/pg-measure.sh does both):
//   pg_round_trips --flights FILE [--user U] [--notices N]
// Each call is made once before it is measured, so that its statements are prepared as in any
// session after its first calls; a read is measured on a notice it has not read before. Adds
// N notices (default 500) for the list figures, whose program the script runs itself. Prints
// one line per call: its name, its round trips and its milliseconds.
#include <zandrel/zandrel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "load_records.h"
#include "state_checks.h"

namespace {

using namespace zload;

std::string gFlights;

long flights() {
    std::ifstream in(gFlights);
    long n = -1;
    in >> n;
    return n;
}

// A notice with 20 contacts (4 in each of roles 0 to 4) and 2 files.
stNotice notice(uint32_t n) { return zload::notice(text("weekly review " + std::to_string(n)), n, 4, 2); }

stSummary summary() {
    stSummary s;
    s.content = text("what was decided");
    s.contacts.push_back(contact(1));
    s.contacts.push_back(contact(2));
    return s;
}

// A whole notice: with its summary and 3 tasks.
uint32_t addWhole(uint32_t n) {
    stNotice s = notice(n);
    if (AddNewNotice(&s) != 1) std::exit(1);
    stSummary minutes = summary();
    if (AddNewSummary(&minutes, &s.noticeId) != 1) std::exit(1);
    for (uint32_t i = 0; i < 3; ++i) {
        stTask t = task(n * 100 + i);
        if (AddNewTask(&s.noticeId, &t) != 1) std::exit(1);
    }
    return s.noticeId;
}

// The second of two calls.
void measure(const char* name, const std::function<void()>& call) {
    call();
    const long before = flights();
    auto start = std::chrono::steady_clock::now();
    call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %6ld %10.1f\n", name, flights() - before, ms);
    std::fflush(stdout);
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "pg_round_trips: %s failed\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t user = 7100;
    uint32_t notices = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--flights")
            gFlights = argv[i + 1];
        else if (option == "--user")
            user = static_cast<uint32_t>(std::atol(argv[i + 1]));
        else if (option == "--notices")
            notices = static_cast<uint32_t>(std::atol(argv[i + 1]));
        else {
            std::fprintf(stderr, "pg_round_trips: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (gFlights.empty() || flights() < 0) {
        std::fprintf(stderr, "usage: pg_round_trips --flights FILE [--user U] [--notices N]\n");
        return 2;
    }
    check(SetUserID(user, u"measured") == 0 && OpenDB() == 0, "opening the data bank");
    uint32_t n = 1;
    uint32_t ids[2] = {};
    measure("AddNewNotice (20 contacts, 2 files)", [&] {
        stNotice s = notice(n++);
        check(AddNewNotice(&s) == 1, "AddNewNotice");
        ids[0] = ids[1];
        ids[1] = s.noticeId;
    });
    measure("UpdateNotice", [&] {
        stNotice s = notice(n++);
        check(UpdateNotice(&s, ids[1]) == 1, "UpdateNotice");
    });
    measure("AddNewSummary", [&] {
        stSummary s = summary();
        check(AddNewSummary(&s, &ids[1]) == 1, "AddNewSummary");
    });
    uint32_t taskId = 0;
    measure("AddNewTask", [&] {
        stTask t = task(n++);
        check(AddNewTask(&ids[1], &t) == 1, "AddNewTask");
        taskId = t.taskId;
    });
    measure("UpdateTask", [&] {
        stTask t = task(n++);
        UpdateTask(&t, taskId, ids[1]);
    });
    measure("DeleteNotice", [&] {
        check(DeleteNotice(ids[0]) == 1, "DeleteNotice");
        ids[0] = ids[1];
    });
    uint32_t whole[2] = {addWhole(n++), addWhole(n++)};
    int call = 0;
    stNotice* out = nullptr;
    measure("GetNotice (summary and 3 tasks)", [&] { check(GetNotice(whole[call++ % 2], &out, 0) == 1, "GetNotice"); });
    measure("GetDisplayNotice", [&] { check(GetDisplayNotice(whole[call++ % 2], &out, 0) == 1, "GetDisplayNotice"); });
    for (const auto& [name, check] : zbench::stateChecks(out)) measure(name, [&] { check(whole[call++ % 2]); });
    measure("a whole notice added (summary, 3 tasks)", [&] { addWhole(n++); });
    std::vector<uint32_t> all;
    GetAllID(&all, 0);
    for (uint32_t i = static_cast<uint32_t>(all.size()); i < notices; ++i) {
        stNotice s = notice(n++);
        check(AddNewNotice(&s) == 1, "adding the listed notices");
    }
    measure("a list view of 20 (GetAllID, 20 displays)", [&] {
        all.clear();
        GetAllID(&all, 0);
        for (size_t i = 0; i < all.size() && i < 20; ++i) GetDisplayNotice(all[i], &out, 0);
    });
    CloseDB();
    return 0;
}
