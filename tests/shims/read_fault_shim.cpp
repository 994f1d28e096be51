// Preloaded into a program whose reading of a file must fail part way, as a disk that answers
// EIO does: the nth getline on a stream (counted over the whole run) hands back the first half
// of its line, and the stream then reports an error with errno EIO, as stdio does when the
// read() under it fails after some bytes.
//   ZANDREL_FAIL_GETLINE=N   which call fails (1 = the first)
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "next_symbol.h"

namespace {
std::atomic<long> calls{0};
}  // namespace

namespace {

ssize_t failOnce(ssize_t n, char** line, FILE* stream) {
    static const long failing = [] {
        const char* n = std::getenv("ZANDREL_FAIL_GETLINE");
        return n ? std::atol(n) : 0L;
    }();
    if (calls.fetch_add(1) + 1 != failing || n <= 1) return n;
    n /= 2;
    (*line)[n] = '\0';
    stream->_flags |= _IO_ERR_SEEN;  // what ferror() reads
    errno = EIO;
    return n;
}

}  // namespace

// getline itself, and the call an optimised build makes of it (stdio's inline getline).
extern "C" ssize_t getline(char** line, size_t* room, FILE* stream) {
    static auto original = shim::next<ssize_t (*)(char**, size_t*, FILE*)>("getline");
    return failOnce(original(line, room, stream), line, stream);
}

extern "C" ssize_t __getdelim(char** line, size_t* room, int delimiter, FILE* stream) {
    static auto original = shim::next<ssize_t (*)(char**, size_t*, int, FILE*)>("__getdelim");
    return failOnce(original(line, room, delimiter, stream), line, stream);
}
