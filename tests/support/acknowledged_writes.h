// A writer in a child process that reports each add and commit the component acknowledged,
// and what the parent finds of them afterwards: for tests that kill the writer or the server.
#pragma once

#include <tessik/tessik.h>

#include <sys/types.h>
#include <chrono>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ctest {

// What the writer reports once add or commit returned 0.
struct Ack {
    uint32_t transaction;  // 0: a single add, identified by person
    uint32_t person;
    uint32_t rows;
};

// Runs in the child until it is killed, writing acknowledgements to `out`. Single contacts
// carry notice 0; the rows of transaction t carry notice t and, as owner, how many rows it has.
// persons and transactions count up from base. With goOn, a failed open or begin is tried
// again (the server may be away); else the child exits.
[[noreturn]] void writeUntilKilled(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t base, int out, bool goOn);

// Starts writer(out) in a child process writing to a pipe; returns the child (-1 on failure)
// and puts the pipe's reading end in *in. writer must not return.
pid_t startWriter(const std::function<void(int out)>& writer, int* in);

// Starts writeUntilKilled(bank, base, out, goOn) as startWriter does.
pid_t startWriter(VORLAN_PC_DATABASE::CDatabank* bank, uint32_t base, bool goOn, int* in);

// Kills the writer with SIGKILL, reads the acknowledgements it wrote before it died and closes
// `in`. Empty when that signal ended it; else what did ("it exited with 1 on its own").
std::string killWriter(pid_t child, int in, std::string& pending, std::vector<Ack>& acks);

// Reads acknowledgements until the deadline, or until the writer is gone when deadline is null.
void collect(int in, std::string& pending, std::vector<Ack>& acks,
             const std::chrono::steady_clock::time_point* deadline);

// The writer's contacts as the open bank holds them.
struct Written {
    std::map<uint32_t, uint32_t> present;                     // person -> notice
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> found;  // transaction -> rows found, rows it has
};
Written readWritten(VORLAN_PC_DATABASE::CDatabank* bank);

}  // namespace ctest
