/*
 * Reruns the test program on one suite under a chosen locale. runSuiteInChild puts a mark into the
 * child's environment; leaveChildSuitesOut finds it there and keeps the filter as passed, while
 * without the mark it excludes the InChild suites.
 */
#include "support/exchange_child.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace ztest {
namespace {

constexpr char kChildMark[] = "ZTEST_IN_CHILD";

bool isLocaleVariable(const char* entry) {
    return std::strncmp(entry, "LC_", 3) == 0 || std::strncmp(entry, "LANG=", 5) == 0 ||
           std::strncmp(entry, "LANGUAGE=", 9) == 0 || std::strncmp(entry, kChildMark, sizeof kChildMark - 1) == 0;
}

}  // namespace

void leaveChildSuitesOut() {
    if (std::getenv(kChildMark)) return;
    std::string filter = GTEST_FLAG_GET(filter);
    // Exclusions follow the first '-': "*" becomes "*-InChild*.*", while "A.*-A.b" becomes
    // "A.*-A.b:InChild*.*".
    filter += filter.find('-') == std::string::npos ? "-InChild*.*" : ":InChild*.*";
    GTEST_FLAG_SET(filter, filter);
}

bool localeInstalled(const std::string& locale) {
    locale_t loc = newlocale(LC_CTYPE_MASK, locale.c_str(), static_cast<locale_t>(0));
    if (!loc) return false;
    freelocale(loc);
    return true;
}

int runSuiteInChild(const std::string& suite, const std::string& locale) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!isLocaleVariable(*e)) env.emplace_back(*e);
    env.push_back("LC_ALL=" + locale);
    env.push_back(std::string(kChildMark) + "=1");
    std::vector<char*> envp;
    // Pointers are taken once env is complete, since growing it could move the strings.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // In the spawned process /proc/self is that process itself, which still runs this program's
    // image until the exec.
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + suite + ".*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ztest
