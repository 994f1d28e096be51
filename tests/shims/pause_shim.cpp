// Preloaded into a program by the tests that must stop it at one moment of its work, so that
// another process can act right there: before the nth call of a named function the program says
// it got there and waits until the test lets it go. It pauses once; later calls run on.
//   ZANDREL_PAUSE_AT=NAME[:N]  where to stop (N defaults to 1):
//       get.COLUMN              CTable::get of the table whose column 0 is COLUMN (get.task_id),
//                               or CDatabank::getMany of reads that include that table
//       sqlite3_backup_init     the engine starting a copy between two files
//       usleep                  the engine backing off, as it does while another program holds
//                               the lock it waits for
//       renameat2               a file written whole (a backup, a data bank copied in) about to
//                               be given its name
//       PQsendQueryPrepared     a statement with values sent to a server (:N counts them all)
//   ZANDREL_PAUSE_DIR=DIR      two FIFOs the test made there: the program writes one byte to
//                               DIR/reached, then reads DIR/go until the test closes its end.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <tessik/tessik.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "next_symbol.h"

namespace {

using shim::next;

struct Target {
    std::string name;
    int nth = 1;
};

const Target& target() {
    static const Target parsed = [] {
        Target t;
        const char* at = std::getenv("ZANDREL_PAUSE_AT");
        if (!at) return t;
        t.name = at;
        if (std::size_t colon = t.name.find(':'); colon != std::string::npos) {
            t.nth = std::atoi(t.name.c_str() + colon + 1);
            t.name.resize(colon);
        }
        return t;
    }();
    return parsed;
}

std::atomic<int> seen{0};

void rendezvous() {
    const char* dir = std::getenv("ZANDREL_PAUSE_DIR");
    if (!dir) std::abort();
    std::string base = dir;
    // Raw calls: the program may be inside the C library's own sleep or lock code.
    int fd = ::open((base + "/reached").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "r", 1) != 1) std::abort();
    ::close(fd);
    fd = ::open((base + "/go").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::close(fd);
}

// Pauses when this is the nth call of the named kind.
void arrive(const std::string& name) {
    if (name != target().name) return;
    if (seen.fetch_add(1) + 1 == target().nth) rendezvous();
}

}  // namespace

namespace VORLAN_PC_DATABASE {

int CTable::get(const std::vector<uint32_t>& columns, const stFilter& filter, CTessikRecordSet& rows) {
    using Get = int (*)(CTable*, const std::vector<uint32_t>&, const stFilter&, CTessikRecordSet&);
    static Get original =
        next<Get>("_ZN18VORLAN_PC_DATABASE6CTable3getERKSt6vectorIjSaIjEERKNS_8stFilterER16CTessikRecordSet");
    if (target().name.rfind("get.", 0) == 0) {
        std::u16string column = getField(0).name;
        arrive("get." + std::string(column.begin(), column.end()));
    }
    return original(this, columns, filter, rows);
}

int CDatabank::getMany(std::vector<stRead>& reads) {
    using GetMany = int (*)(CDatabank*, std::vector<stRead>&);
    static GetMany original = next<GetMany>("_ZN18VORLAN_PC_DATABASE9CDatabank7getManyERSt6vectorINS_6stReadESaIS2_EE");
    if (target().name.rfind("get.", 0) == 0)
        for (const stRead& read : reads)
            if (CTable* table = this->table(static_cast<int>(read.table))) {
                std::u16string column = table->getField(0).name;
                arrive("get." + std::string(column.begin(), column.end()));
            }
    return original(this, reads);
}

}  // namespace VORLAN_PC_DATABASE

extern "C" {

sqlite3_backup* sqlite3_backup_init(sqlite3* to, const char* toName, sqlite3* from, const char* fromName) {
    static auto original =
        next<sqlite3_backup* (*)(sqlite3*, const char*, sqlite3*, const char*)>("sqlite3_backup_init");
    arrive("sqlite3_backup_init");
    return original(to, toName, from, fromName);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    static auto original = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    arrive("renameat2");
    return original(fromFolder, from, toFolder, to, flags);
}

// libpq's own declaration, with its connection left opaque: the shim links no libpq of its own.
int PQsendQueryPrepared(void* conn, const char* name, int count, const char* const* values, const int* lengths,
                        const int* formats, int resultFormat) {
    static auto original =
        next<int (*)(void*, const char*, int, const char* const*, const int*, const int*, int)>("PQsendQueryPrepared");
    arrive("PQsendQueryPrepared");
    return original(conn, name, count, values, lengths, formats, resultFormat);
}

int usleep(useconds_t microseconds) {
    static auto original = next<int (*)(useconds_t)>("usleep");
    arrive("usleep");
    return original(microseconds);
}

}  // extern "C"
