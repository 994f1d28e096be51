// Preloaded into the zandrel program by its tests: makes the task table's updates fail, and on
// request the log impossible to open and the task table unreadable after such a failure, so
// that a test can see what the program says when a write reports nothing.
//   ZANDREL_SHIM_FAIL_TASK_UPDATE=1  every update of the task table returns 1
//   ZANDREL_SHIM_FAIL_TASK_ERASE=1   every erase of the task table returns 1
//   ZANDREL_SHIM_LOSE_LOG=1          opening a file named Zandrel.log fails with EACCES
//   ZANDREL_SHIM_FAIL_READ_BACK=1    after a failed update or erase, every get of the task table
//                                    returns 1
#include <dlfcn.h>
#include <fcntl.h>
#include <tessik/tessik.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "shims/next_symbol.h"
#include "tessik/core/write_plan.h"

namespace {

bool asked(const char* name) { return std::getenv(name) != nullptr; }

bool namesTable(const VORLAN_PC_DATABASE::stFilter& filter, uint32_t table) {
    if (!filter.groups) return false;
    for (const auto& group : *filter.groups)
        for (const auto& condition : group.conditions)
            if (condition.table == table) return true;
    return false;
}

bool writeFailed = false;

bool isLog(const char* path) {
    std::size_t n = path ? std::strlen(path) : 0;
    return n >= 11 && std::strcmp(path + n - 11, "Zandrel.log") == 0 && asked("ZANDREL_SHIM_LOSE_LOG");
}

using shim::next;

}  // namespace

namespace VORLAN_PC_DATABASE {

int CTable::update(const stFilter& filter, std::vector<stFieldData> fields) {
    using Update = int (*)(CTable*, const stFilter&, std::vector<stFieldData>);
    static Update original = next<Update>(shim::kTableUpdate);
    if (asked("ZANDREL_SHIM_FAIL_TASK_UPDATE") && namesTable(filter, 1)) {
        writeFailed = true;
        return 1;
    }
    return original(this, filter, std::move(fields));
}

int CTable::erase(const stFilter& filter) {
    using Erase = int (*)(CTable*, const stFilter&);
    static Erase original = next<Erase>("_ZN18VORLAN_PC_DATABASE6CTable5eraseERKNS_8stFilterE");
    if (asked("ZANDREL_SHIM_FAIL_TASK_ERASE") && namesTable(filter, 1)) {
        writeFailed = true;
        return 1;
    }
    return original(this, filter);
}

int CTable::get(const std::vector<uint32_t>& columns, const stFilter& filter, CTessikRecordSet& rows) {
    using Get = int (*)(CTable*, const std::vector<uint32_t>&, const stFilter&, CTessikRecordSet&);
    static Get original =
        next<Get>("_ZN18VORLAN_PC_DATABASE6CTable3getERKSt6vectorIjSaIjEERKNS_8stFilterER16CTessikRecordSet");
    if (writeFailed && asked("ZANDREL_SHIM_FAIL_READ_BACK") && namesTable(filter, 1)) return 1;
    return original(this, columns, filter, rows);
}

// The task table's reads among several fail as its gets do.
int CDatabank::getMany(std::vector<stRead>& reads) {
    using GetMany = int (*)(CDatabank*, std::vector<stRead>&);
    static GetMany original = next<GetMany>("_ZN18VORLAN_PC_DATABASE9CDatabank7getManyERSt6vectorINS_6stReadESaIS2_EE");
    const int rc = original(this, reads);
    if (rc == 0 && writeFailed && asked("ZANDREL_SHIM_FAIL_READ_BACK"))
        for (stRead& read : reads)
            if (read.table == 1 && namesTable(read.filter, 1)) read.result = 1;
    return rc;
}

}  // namespace VORLAN_PC_DATABASE

// A writer's plan, while a failure is asked for, as the table calls one by one, so that the
// calls above meet each step.
void tessik_detail::runPlan(VORLAN_PC_DATABASE::CDatabank* bank, std::span<PlanStep> steps) {
    using Run = void (*)(VORLAN_PC_DATABASE::CDatabank*, std::span<PlanStep>);
    static Run original = next<Run>(
        "_ZN13tessik_detail7runPlanEPN18VORLAN_PC_DATABASE9CDatabankESt4spanINS_8PlanStepELm18446744073709551615EE");
    if (!asked("ZANDREL_SHIM_FAIL_TASK_UPDATE") && !asked("ZANDREL_SHIM_FAIL_TASK_ERASE")) return original(bank, steps);
    using OneByOne = void (*)(VORLAN_PC_DATABASE::CDatabank*, std::span<PlanStep>);
    static OneByOne oneByOne = next<OneByOne>(
        "_ZN13tessik_detail15runPlanOneByOneEPN18VORLAN_PC_DATABASE9CDatabankESt4spanINS_"
        "8PlanStepELm18446744073709551615EE");
    oneByOne(bank, steps);
}

namespace {

// The file is opened as asked unless it is the log and the log is to be lost.
template <class Open>
int openUnlessLog(const char* path, int flags, va_list args, Open open) {
    if (isLog(path)) {
        errno = EACCES;
        return -1;
    }
    mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
    return open(mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static auto original = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    int fd = openUnlessLog(path, flags, args, [&](mode_t mode) { return original(path, flags, mode); });
    va_end(args);
    return fd;
}

// Large-file opens are the same call on a 64-bit system.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char* path, int flags, ...) {
    static auto original = next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    int fd = openUnlessLog(path, flags, args, [&](mode_t mode) { return original(dir, path, flags, mode); });
    va_end(args);
    return fd;
}

}  // extern "C"
