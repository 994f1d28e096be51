// Processes that open the same new user's file at the same moment (a host started twice, a
// host and the command-line tool) all succeed, and share one sound database afterwards.
#include <sys/wait.h>
#include <tessik/maintenance.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/component_bank.h"

namespace {

using namespace ctest;

constexpr int kProcesses = 6;
constexpr int kRounds = 20;

// In a child: waits for the start, opens the bank, adds one row. Exits with the open's result,
// or 200 when the open succeeded and the add failed.
[[noreturn]] void openAndAdd(uint32_t user, uint32_t person, int start) {
    char byte = 0;
    if (read(start, &byte, 1) != 0) _exit(201);  // the parent closes its end for all at once
    db::CDatabank* bank = CMeetingDatabase::getObject(user);
    const int rc = bank->open();
    if (rc != 0) _exit(rc);
    _exit(addContact(bank, {person, 1, 1, 0, u"first", u""}) != 0 ? 0 : 200);
}

TEST(FirstOpen, ProcessesOpeningANewUsersFileAtOnceAllSucceed) {
    ztest::TempDir dir;
    CMeetingDatabase::setDataDirectory(dir.path());
    std::vector<std::string> failures;
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t user = 500 + static_cast<uint32_t>(round);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                openAndAdd(user, static_cast<uint32_t>(p + 1), start[0]);
            }
            children.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        for (size_t p = 0; p < children.size(); ++p) {
            int status = 0;
            ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failures.push_back("user " + std::to_string(user) + ", process " + std::to_string(p) + ": " +
                                   (WIFEXITED(status) ? "result " + std::to_string(WEXITSTATUS(status))
                                                      : "signal " + std::to_string(WTERMSIG(status))));
        }
        db::CDatabank* bank = CMeetingDatabase::getObject(user);
        ASSERT_EQ(bank->open(), 0);
        EXPECT_EQ(idsWhere(*bank->table(kContacts), nullptr).size(), static_cast<size_t>(kProcesses)) << user;
        std::vector<std::string> problems;
        EXPECT_EQ(VORLAN_PC_DATABASE::maintenance::integrityCheck(bank, problems), 0);
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
        EXPECT_EQ(bank->close(), 0);
    }
    std::string shown;
    for (const std::string& f : failures) shown += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds * kProcesses << " opens failed:\n" << shown;
    CMeetingDatabase::setDataDirectory("");
}

}  // namespace
