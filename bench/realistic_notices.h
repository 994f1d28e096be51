// A user database of realistic notices for the benchmarks, made once per set of parameters and
// kept on disk (under $ZANDREL_BENCH_CACHE, by default /tmp/zandrel-bench-cache/) for later runs
// and other benchmark suites.
//
// Each notice: 3 contacts in each of roles 0 to 4, 3 accessories, minutes with 4 contacts and 2
// accessories, and 30 tasks, each with 2 contacts of role 7, 2 of role 8 and 1 accessory. Texts
// are 20 to 200 characters (user names 20 to 29, so that they fit the current user's name), about
// a third of them Chinese. Notice ids are 1 to notices.
#pragma once

#include <cstdint>
#include <string>

namespace zbench {

struct RealisticShape {
    static constexpr int kRoles = 5;
    static constexpr int kContactsPerRole = 3;
    static constexpr int kAccessories = 3;
    static constexpr int kSummaryContacts = 4;
    static constexpr int kSummaryAccessories = 2;
    static constexpr int kTasks = 30;
    static constexpr int kTaskContactsPerRole = 2;  // roles 7 and 8
    static constexpr int kTaskAccessories = 1;
};

// Whole notices, or the notice rows alone (for the searches over 100,000 notices, whose whole
// form would take gigabytes): their start times spread over days from 2020 on; or every tenth
// notice whole and the others rows alone (for reading whole notices among 100,000).
enum class NoticeForm { whole, rowsOnly, everyTenthWhole };

// The start time the rows-only form gives notice `index` (1-based): one every two hours from
// 2020-01-01 on, months taken as 28 days. The whole form starts every notice at the same time.
std::u16string rowsOnlyStart(uint32_t index);

class RealisticDatabase {
public:
    // Finds the database for these parameters in the cache, or generates it there (this takes a
    // while for thousands of notices). Aborts when it can be neither found nor made.
    RealisticDatabase(uint32_t notices, uint32_t seed = 1, NoticeForm form = NoticeForm::whole);

    // Makes it the library's current user's open database: SetUserID and OpenDB.
    // False when OpenDB fails.
    bool open() const;
    void close() const;

    uint32_t notices() const { return notices_; }
    uint32_t userId() const { return kUserId; }
    const std::string& directory() const { return directory_; }

    static constexpr uint32_t kUserId = 4242;

private:
    uint32_t notices_;
    std::string directory_;
};

}  // namespace zbench
