/*
 * Fills a database with generated notices through the library's own tables and keeps it in a cache
 * directory for later runs. The `RealisticDatabase` constructor looks for a finished entry and
 * otherwise has `generate` build one, where a `Writer` stores what a seeded `TextMaker` draws.
 * `open` and `close` then point the library at that directory and away from it again. The data
 * directory is set on the library's class, not on one object, so whoever sets it here also clears
 * it.
 */
#include "realistic_notices.h"

#include <tessik/tessik.h>
#include <unistd.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace zbench {
namespace {

namespace db = VORLAN_PC_DATABASE;
namespace fs = std::filesystem;

// Bump when the generated content changes, so that older caches are not taken for this one.
constexpr int kFormat = 1;
// Notices are committed in groups, to avoid a commit for each. With 450 notices, transactions
// begin at 1, 201 and 401 and end at 200, 400 and 450.
constexpr uint32_t kNoticesPerTransaction = 200;

const char16_t kChinese[] = u"会议纪要预算审批项目进度安排讨论决定负责人完成时间地点上海北京市场销售技术部门季度计划";
const char* const kWords[] = {"budget", "review",  "quarterly", "planning", "meeting", "project", "agenda",
                              "room",   "minutes", "follow-up", "report",   "design",  "release", "customer"};

// One random engine serves all values, so the content depends on the seed and on the order of the
// calls. Adding, removing or moving a draw changes everything drawn after it, which calls for a
// new `kFormat`.
class TextMaker {
public:
    explicit TextMaker(uint32_t seed) : random_(seed) {}

    // About one text in three is Chinese, the others are English words. Text is added until the
    // length is reached and then cut, even inside a word: with length 20, "budget review
    // quarterly" becomes "budget review quarte". Lengths count UTF-16 units.
    std::u16string text(size_t minLength = 20, size_t maxLength = 200) {
        size_t length = std::uniform_int_distribution<size_t>(minLength, maxLength)(random_);
        bool chinese = std::uniform_int_distribution<int>(0, 2)(random_) == 0;
        std::u16string out;
        while (out.size() < length) {
            if (chinese) {
                // `std::size` counts the closing zero of the string too, so the last character is
                // at size minus 2.
                out += kChinese[std::uniform_int_distribution<size_t>(0, std::size(kChinese) - 2)(random_)];
            } else {
                if (!out.empty()) out += u' ';
                for (const char* c = kWords[std::uniform_int_distribution<size_t>(0, std::size(kWords) - 1)(random_)];
                     *c; ++c)
                    out += static_cast<char16_t>(*c);
            }
        }
        out.resize(length);
        return out;
    }

    std::u16string userName() {
        std::u16string name = text(20, 29);
        for (char16_t& c : name)
            if (c == u' ') c = u'.';
        return name;
    }

    // Starts at 1, so a generated number is never 0.
    uint32_t number() { return std::uniform_int_distribution<uint32_t>(1, 100000)(random_); }

private:
    std::mt19937 random_;
};

// Neither the bank nor the text maker is owned; both must outlive the writer.
class Writer {
public:
    Writer(db::CDatabank* bank, TextMaker& texts, NoticeForm form) : bank_(bank), texts_(texts), form_(form) {}

    // Returns the first sequence value the table hands back, which the callers use as the new
    // row's id. Fields hold addresses, so the values must live until this returns. The second
    // number of a field goes with the type behind its pointer (8 with `char16_t` text, 3 with
    // `uint16_t`, 1 with `uint8_t`, 4 or 5 with `uint32_t`); change both together.
    uint32_t add(int table, const std::vector<db::stFieldData>& fields) {
        std::vector<db::stSequenceData> sequences;
        if (bank_->table(table)->add(fields, sequences) != 0 || sequences.empty()) {
            std::fprintf(stderr, "realistic notices: add to table %d failed\n", table);
            std::abort();
        }
        return sequences.front().value;
    }

    void contacts(uint32_t notice, uint32_t owner, uint32_t role, int count) {
        for (int i = 0; i < count; ++i) {
            uint32_t person = texts_.number();
            std::u16string name = texts_.userName(), text7 = texts_.text();
            add(2, {{2, 5, &notice},
                    {3, 5, &owner},
                    {6, 8, name.c_str()},
                    {5, 4, &role},
                    {1, 4, &person},
                    {7, 8, text7.c_str()}});
        }
    }

    void accessories(uint32_t notice, uint32_t owner, uint32_t kind, int count) {
        for (int i = 0; i < count; ++i) {
            uint32_t value = texts_.number();
            std::u16string text5 = texts_.text(), text7 = texts_.text();
            add(3, {{1, 5, &notice},
                    {2, 5, &owner},
                    {3, 5, &kind},
                    {5, 8, text5.c_str()},
                    {7, 8, text7.c_str()},
                    {8, 5, &value},
                    {6, 5, &value}});
        }
    }

    uint32_t notice(uint32_t index) {
        using S = RealisticShape;
        // The small values follow from the index, so they are spread evenly: notice 5 gets
        // category 1, state 2 and word 5.
        uint32_t category = index % 4, state = 1 + index % 4, value4 = texts_.number(), value5 = texts_.number(),
                 summaryState = 1, value11 = texts_.number();
        uint16_t word = static_cast<uint16_t>(index % 7);
        std::u16string t[9];
        for (auto& s : t) s = texts_.text();
        std::u16string start = u"2024-03-01 09:00:00", end = u"2024-03-01 10:30:00";
        if (form_ == NoticeForm::rowsOnly) start = rowsOnlyStart(index);
        uint32_t id = add(0, {{1, 5, &category},
                              {2, 8, t[0].c_str()},
                              {3, 5, &state},
                              {4, 5, &value4},
                              {5, 5, &value5},
                              {6, 8, start.c_str()},
                              {7, 8, start.c_str()},
                              {8, 8, t[1].c_str()},
                              {9, 8, t[2].c_str()},
                              {10, 5, &summaryState},
                              {11, 5, &value11},
                              {12, 8, t[3].c_str()},
                              {14, 8, start.c_str()},
                              {15, 8, end.c_str()},
                              {16, 8, t[4].c_str()},
                              {17, 3, &word},
                              {20, 8, t[5].c_str()},
                              {22, 3, &word},
                              {30, 3, &word}});
        // With `everyTenthWhole` only notices 10, 20 and so on go further. Leaving here skips the
        // draws for the lists, so the same seed gives later notices other texts in each form.
        if (form_ == NoticeForm::rowsOnly || (form_ == NoticeForm::everyTenthWhole && index % 10 != 0)) return id;
        // The owner tells whose a row is: the notice's own lists and those of its minutes (role 6,
        // kind 1) carry the notice id as owner, the tasks' rows (roles 7 and 8, kind 2) the task
        // id.
        for (uint32_t role = 0; role < S::kRoles; ++role) contacts(id, id, role, S::kContactsPerRole);
        accessories(id, id, 0, S::kAccessories);
        contacts(id, id, 6, S::kSummaryContacts);
        accessories(id, id, 1, S::kSummaryAccessories);
        for (int i = 0; i < S::kTasks; ++i) {
            uint32_t taskState = 1 + i % 3, taskValue = texts_.number();
            uint8_t byte10 = static_cast<uint8_t>(i);
            std::u16string tt[6];
            for (auto& s : tt) s = texts_.text();
            uint32_t task = add(1, {{1, 8, tt[0].c_str()},
                                    {2, 5, &id},
                                    {3, 5, &taskState},
                                    {4, 5, &taskValue},
                                    {5, 8, tt[1].c_str()},
                                    {6, 8, tt[2].c_str()},
                                    {7, 8, tt[3].c_str()},
                                    {8, 8, tt[4].c_str()},
                                    {9, 8, tt[5].c_str()},
                                    {10, 1, &byte10}});
            contacts(id, task, 7, S::kTaskContactsPerRole);
            contacts(id, task, 8, S::kTaskContactsPerRole);
            accessories(id, task, 2, S::kTaskAccessories);
        }
        return id;
    }

private:
    db::CDatabank* bank_;
    TextMaker& texts_;
    NoticeForm form_;
};

// Expects an empty directory, because notice `i` must get id `i`; readers ask for notices by the
// ids 1 to `notices`. A failure aborts the process and leaves the unfinished directory without its
// `complete` mark.
void generate(const std::string& directory, uint32_t notices, uint32_t seed, NoticeForm form) {
    CMeetingDatabase::setDataDirectory(directory);
    db::CDatabank* bank = CMeetingDatabase::getObject(RealisticDatabase::kUserId);
    if (!bank || bank->open() != 0) {
        std::fprintf(stderr, "realistic notices: cannot open a database in %s\n", directory.c_str());
        std::abort();
    }
    TextMaker texts(seed);
    Writer writer(bank, texts, form);
    for (uint32_t i = 1; i <= notices; ++i) {
        if (i % kNoticesPerTransaction == 1) bank->begin();
        if (writer.notice(i) != i) {
            std::fprintf(stderr, "realistic notices: notice %u did not get id %u\n", i, i);
            std::abort();
        }
        if (i % kNoticesPerTransaction == 0 || i == notices) bank->commit();
    }
    bank->close();
    CMeetingDatabase::setDataDirectory("");
}

}  // namespace

// Places the notices two hours apart, twelve a day, in months of 28 days so that each date exists.
// Index 1 gives 2020-01-01 02:00:00, index 336 (672 hours, 28 days) gives 2020-02-01 00:00:00, and
// index 4032 (336 days) starts 2021. The padded numbers make text order the same as time order.
std::u16string rowsOnlyStart(uint32_t index) {
    uint32_t hours = index * 2, days = hours / 24;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:00:00", 2020 + days / 336, 1 + days / 28 % 12, 1 + days % 28,
                  hours % 24);
    return std::u16string(text, text + std::strlen(text));
}

RealisticDatabase::RealisticDatabase(uint32_t notices, uint32_t seed, NoticeForm form) : notices_(notices) {
    const char* chosen = std::getenv("ZANDREL_BENCH_CACHE");
    const fs::path cache = chosen && *chosen ? chosen : "/tmp/zandrel-bench-cache";
    // Everything that changes the content belongs in this key, or a run would take another's data:
    // 200 whole notices give `realistic-v1-n200-s` and the seed.
    const std::string key = "realistic-v" + std::to_string(kFormat) + "-n" + std::to_string(notices) + "-s" +
                            std::to_string(seed) +
                            (form == NoticeForm::rowsOnly          ? "-rows"
                             : form == NoticeForm::everyTenthWhole ? "-tenth-whole"
                                                                   : "");
    directory_ = (cache / key).string();
    // Only the mark counts, not the directory itself.
    if (fs::exists(fs::path(directory_) / "complete")) return;

    // Made beside the cache entry and renamed into place whole, so that an interrupted run or a
    // second process never leaves a half-made entry that looks complete.
    std::error_code ec;
    // Errors of these steps are not checked one by one; the test for the mark at the end catches
    // an entry that did not come about.
    fs::create_directories(cache, ec);
    const std::string building = directory_ + ".building-" + std::to_string(getpid());
    fs::remove_all(building, ec);
    fs::create_directories(building, ec);
    std::fprintf(stderr, "realistic notices: generating %u notices in %s\n", notices, directory_.c_str());
    generate(building, notices, seed, form);
    // Written last, after `generate` has closed the bank. The temporary stream closes at the end
    // of this statement, so the mark is on file before the rename.
    std::ofstream(fs::path(building) / "complete") << notices << " notices, seed " << seed << "\n";
    fs::rename(building, directory_, ec);
    if (ec) fs::remove_all(building, ec);  // another process finished first
    // Passes whichever process made the entry. A directory of this name that has files but no mark
    // blocks the rename and ends here; it must be deleted by hand.
    if (!fs::exists(fs::path(directory_) / "complete")) {
        std::fprintf(stderr, "realistic notices: no complete database in %s\n", directory_.c_str());
        std::abort();
    }
}

bool RealisticDatabase::open() const {
    // The directory comes first, so that the bank is looked up in the cache entry and not in the
    // place set before.
    CMeetingDatabase::setDataDirectory(directory_);
    SetUserID(kUserId, u"bench.reader");
    return OpenDB() == 0;
}

void RealisticDatabase::close() const {
    // Closes the bank while the directory still names it, then clears the setting for whatever
    // opens next.
    CloseDB();
    CMeetingDatabase::setDataDirectory("");
}

}  // namespace zbench
