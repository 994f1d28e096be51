// A load test of one PostgreSQL server shared by many desktops:
//   scripts/with-postgres.sh build/release/bench/pg_load [--desktops N] [--seconds S] [--max-ops M]
//                                                        [--first-user U] [--plant-divergence]
// starts N processes (default 50), each a desktop of its own user, which open their data bank,
// add a few whole notices, and then for S seconds (default 60, and at most M operations each)
// do a mix of reads of whole notices, display reads, lists, adds, updates, task adds and deletes.
// Each desktop keeps a model of its notices, checks every read against it and, at the end, the
// list and every notice. Prints operations per second, p50/p99 latency per kind, failures and
// divergences; exits 1 when there was any failure or divergence. With --plant-divergence the
// parent changes the title of one of the first desktop's notices behind its back once the
// desktops are set up, as a lost or foreign write would: the run must then report it.
#include <sys/wait.h>
#include <unistd.h>
#include <zandrel/zandrel.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "load_records.h"

namespace {

using namespace zload;
using Clock = std::chrono::steady_clock;

enum Kind { kGetNotice, kDisplay, kList, kAdd, kUpdate, kAddTask, kDelete, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {
    "GetNotice", "GetDisplayNotice", "GetAllID", "AddNewNotice+", "UpdateNotice", "AddNewTask", "DeleteNotice"};
// Out of 100: mostly reads, as a desktop browsing its meetings.
constexpr std::array<int, kKinds> kWeights = {35, 15, 15, 10, 12, 8, 5};
uint32_t firstUser = 70000;  // desktop i is user firstUser + i

// What a desktop knows of one of its notices.
struct Expected {
    std::u16string title;
    size_t tasks = 0;
};

// A notice with 3 contacts in each role, 3 accessories and the given title.
stNotice notice(const std::u16string& title, uint32_t n) { return zload::notice(title, n, 3, 3); }

struct Tally {
    std::array<std::vector<uint32_t>, kKinds> micros;  // latency of each operation
    std::array<long, kKinds> failures{};
    long divergences = 0;
};

class Desktop {
public:
    explicit Desktop(uint32_t index) : index_(index), random_(index + 1) {}

    bool open() {
        std::u16string name = text("desktop." + std::to_string(index_));
        return SetUserID(firstUser + index_, name.c_str()) == 0 && OpenDB() == 0;
    }

    // Adds a notice with minutes and two tasks; false on a failure.
    bool addWhole() {
        std::u16string title = text("d" + std::to_string(index_) + " n" + std::to_string(counter_++));
        stNotice s = notice(title, counter_);
        if (AddNewNotice(&s) != 1) return false;
        uint32_t id = s.noticeId;
        model_[id] = {title, 0};
        stSummary minutes;
        minutes.content = text("what was decided");
        minutes.contacts.push_back(contact(1));
        if (AddNewSummary(&minutes, &id) != 1) return false;
        for (int i = 0; i < 2; ++i)
            if (!addTask(id)) return false;
        return true;
    }

    void run(Clock::time_point until, long maxOps, Tally& tally) {
        std::discrete_distribution<int> pick(kWeights.begin(), kWeights.end());
        for (long op = 0; op < maxOps && Clock::now() < until; ++op) {
            Kind kind = static_cast<Kind>(pick(random_));
            if (model_.empty() && kind != kList) kind = kAdd;
            uint32_t id = anyId();
            auto start = Clock::now();
            bool ok = perform(kind, id, tally);
            auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            tally.micros[kind].push_back(static_cast<uint32_t>(micros));
            if (!ok) ++tally.failures[kind];
        }
    }

    // The list and every notice against the model.
    long finalDivergences() {
        long divergences = 0;
        std::vector<uint32_t> ids;
        ConstructSelectCondition(u"", u"");
        GetAllID(&ids, 0);
        std::sort(ids.begin(), ids.end());
        std::vector<uint32_t> expected;
        for (const auto& [id, _] : model_) expected.push_back(id);
        if (ids != expected) ++divergences;
        for (const auto& [id, _] : model_)
            if (!matches(id)) ++divergences;
        return divergences;
    }

private:
    bool perform(Kind kind, uint32_t id, Tally& tally) {
        stNotice* n = nullptr;
        switch (kind) {
            case kGetNotice:
                if (GetNotice(id, &n, 0) != 1) return false;
                if (!same(id, *n)) ++tally.divergences;
                return true;
            case kDisplay:
                GetDisplayNotice(id, &n, 1);
                if (GetDisplayNotice(id, &n, 0) != 1) return false;
                if (n->text8 != model_[id].title) ++tally.divergences;
                return true;
            case kList: {
                std::vector<uint32_t> ids;
                ConstructSelectCondition(u"", u"");
                GetAllID(&ids, 0);
                if (ids.size() != model_.size()) ++tally.divergences;
                return true;
            }
            case kAdd: return addWhole();
            case kUpdate: {
                std::u16string title = text("d" + std::to_string(index_) + " u" + std::to_string(counter_++));
                stNotice s = notice(title, counter_);
                if (UpdateNotice(&s, id) != 1) return false;
                model_[id].title = title;
                return true;
            }
            case kAddTask: return model_[id].tasks >= 30 || addTask(id);
            case kDelete:
                if (DeleteNotice(id) != 1) return false;
                model_.erase(id);
                return true;
            default: return false;
        }
    }

    bool addTask(uint32_t id) {
        stTask t = task(counter_++);
        if (AddNewTask(&id, &t) != 1) return false;
        ++model_[id].tasks;
        return true;
    }

    bool same(uint32_t id, const stNotice& n) const {
        const Expected& e = model_.at(id);
        return n.noticeId == id && n.text8 == e.title && n.vTask.size() == e.tasks && n.vSummary.size() == 1 &&
               n.roleContacts[4].size() == 3 && n.accessories.size() == 3;
    }

    bool matches(uint32_t id) {
        stNotice* n = nullptr;
        return GetNotice(id, &n, 0) == 1 && same(id, *n);
    }

    uint32_t anyId() {
        if (model_.empty()) return 0;
        auto it = model_.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, model_.size() - 1)(random_));
        return it->first;
    }

    uint32_t index_;
    uint32_t counter_ = 0;
    std::mt19937 random_;
    std::map<uint32_t, Expected> model_;
};

// One desktop's process: opens and seeds, tells the parent it is ready, waits for the start,
// runs, and writes its tally to `out` as text lines.
int desktop(uint32_t index, int ready, int go, int out, int seconds, long maxOps) {
    Desktop d(index);
    bool set = d.open();
    for (int i = 0; set && i < 8; ++i) set = d.addWhole();
    char byte = set ? 'y' : 'n';
    if (::write(ready, &byte, 1) != 1) return 1;
    if (::read(go, &byte, 1) < 0) return 1;  // the parent closes it to start everybody at once
    Tally tally;
    if (set) {
        d.run(Clock::now() + std::chrono::seconds(seconds), maxOps, tally);
        tally.divergences += d.finalDivergences();
    }
    FILE* f = ::fdopen(out, "w");
    std::fprintf(f, "%d %ld\n", set ? 1 : 0, tally.divergences);
    for (int k = 0; k < kKinds; ++k) {
        std::fprintf(f, "%ld %zu", tally.failures[k], tally.micros[k].size());
        for (uint32_t m : tally.micros[k]) std::fprintf(f, " %u", m);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    return 0;
}

// Retitles the first desktop's lowest notice through a connection of this process's own; the
// notice's id, or 0 when that could not be done.
uint32_t plantDivergence() {
    std::u16string name = text("planter");
    if (SetUserID(firstUser, name.c_str()) != 0 || OpenDB() != 0) return 0;
    std::vector<uint32_t> ids;
    ConstructSelectCondition(u"", u"");
    GetAllID(&ids, 0);
    uint32_t id = ids.empty() ? 0 : *std::min_element(ids.begin(), ids.end());
    constexpr int kNoticeTable = 0, kIdColumn = 0, kTitleColumn = 8;
    if (id != 0 &&
        SetFieldVaulesString(kNoticeTable, kTitleColumn, kIdColumn, static_cast<int>(id), u"planted divergence") != 1)
        id = 0;
    CloseDB();
    return id;
}

double percentile(std::vector<uint32_t>& v, double p) {
    if (v.empty()) return 0;
    size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int desktops = 50, seconds = 60;
    long maxOps = 1000000;
    bool plant = false;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--plant-divergence") {
            plant = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pg_load: %s needs a value\n", option.c_str());
            return 2;
        }
        if (option == "--desktops")
            desktops = std::atoi(argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (option == "--max-ops")
            maxOps = std::atol(argv[i + 1]);
        else if (option == "--first-user")
            firstUser = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else {
            std::fprintf(stderr, "pg_load: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (!std::getenv("TESSIK_DATABASE_URL")) {
        std::fprintf(stderr, "pg_load: no server; run through scripts/with-postgres.sh\n");
        return 2;
    }
    if (desktops < 1 || desktops > 200 || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "pg_load: 1-200 desktops, 1-600 seconds\n");
        return 2;
    }
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return 1;
    std::vector<int> outs;
    std::vector<pid_t> children;
    for (int i = 0; i < desktops; ++i) {
        int out[2];
        if (::pipe(out) != 0) return 1;
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::close(out[0]);
            for (int o : outs) ::close(o);
            ::_exit(desktop(static_cast<uint32_t>(i), ready[1], go[0], out[1], seconds, maxOps));
        }
        ::close(out[1]);
        outs.push_back(out[0]);
        children.push_back(pid);
    }
    ::close(ready[1]);
    ::close(go[0]);
    int set = 0;
    for (int i = 0; i < desktops; ++i) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) == 1 && byte == 'y') ++set;
    }
    if (plant) {
        uint32_t id = plantDivergence();
        if (id == 0) {
            std::fprintf(stderr, "pg_load: could not plant a divergence\n");
            return 1;
        }
        std::printf("planted a divergence: notice %u of user %u retitled behind its desktop\n", id, firstUser);
    }
    auto start = Clock::now();
    ::close(go[1]);

    Tally all;
    int opened = 0;
    for (int out : outs) {
        FILE* f = ::fdopen(out, "r");
        int ok = 0;
        long divergences = 0;
        if (std::fscanf(f, "%d %ld", &ok, &divergences) == 2) {
            opened += ok;
            all.divergences += divergences;
            for (int k = 0; k < kKinds; ++k) {
                long failures = 0;
                size_t count = 0;
                if (std::fscanf(f, "%ld %zu", &failures, &count) != 2) break;
                all.failures[k] += failures;
                for (size_t j = 0; j < count; ++j) {
                    uint32_t m = 0;
                    if (std::fscanf(f, "%u", &m) == 1) all.micros[k].push_back(m);
                }
            }
        }
        std::fclose(f);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    long total = 0, failures = 0;
    std::printf("%-17s %9s %9s %9s %9s\n", "kind", "count", "p50 ms", "p99 ms", "failures");
    for (int k = 0; k < kKinds; ++k) {
        total += static_cast<long>(all.micros[k].size());
        failures += all.failures[k];
        std::printf("%-17s %9zu %9.2f %9.2f %9ld\n", kKindNames[k], all.micros[k].size(),
                    percentile(all.micros[k], 0.5), percentile(all.micros[k], 0.99), all.failures[k]);
    }
    std::printf("desktops %d (set up %d, reported %d), %.1f s, %ld operations, %.0f per second\n", desktops, set,
                opened, elapsed, total, total / elapsed);
    std::printf("failures %ld, divergences %ld\n", failures, all.divergences);
    return failures == 0 && all.divergences == 0 && opened == desktops ? 0 : 1;
}
