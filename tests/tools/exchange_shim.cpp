// Preloaded into the zandrel program by the exchange tests, to widen a race and to make a write
// lie, each at a named call:
//   ZANDREL_SHIM_PAUSE_DIR=D      the first get on the contacts table writes D/paused and waits
//                                 until D/go exists (another program changes the data meanwhile)
//   ZANDREL_SHIM_DROP_COLUMN=T:N  an update of table T (notices or tasks) leaves column N out
//                                 and still reports success, as a write that did not take
#include <dlfcn.h>
#include <tessik/tessik.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class Fn>
Fn next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) std::abort();  // the component's symbol changed its name: the shim must follow
    return reinterpret_cast<Fn>(found);
}

// Which table a CTable is, by the name of its column 6.
bool isTable(VORLAN_PC_DATABASE::CTable* table, const char16_t* column6) { return table->getField(6).name == column6; }

void pauseOnce(const char* dir) {
    static bool paused = false;
    if (paused) return;
    paused = true;
    std::string base(dir);
    if (std::FILE* mark = std::fopen((base + "/paused").c_str(), "w")) std::fclose(mark);
    const timespec tick{0, 1000000};
    while (access((base + "/go").c_str(), F_OK) != 0) nanosleep(&tick, nullptr);
}

}  // namespace

namespace VORLAN_PC_DATABASE {

int CTable::get(const std::vector<uint32_t>& columns, const stFilter& filter, CTessikRecordSet& rows) {
    using Get = int (*)(CTable*, const std::vector<uint32_t>&, const stFilter&, CTessikRecordSet&);
    static Get original =
        next<Get>("_ZN18VORLAN_PC_DATABASE6CTable3getERKSt6vectorIjSaIjEERKNS_8stFilterER16CTessikRecordSet");
    if (const char* dir = std::getenv("ZANDREL_SHIM_PAUSE_DIR"); dir && isTable(this, u"user_name")) pauseOnce(dir);
    return original(this, columns, filter, rows);
}

int CTable::update(const stFilter& filter, std::vector<stFieldData> fields) {
    using Update = int (*)(CTable*, const stFilter&, std::vector<stFieldData>);
    static Update original =
        next<Update>("_ZN18VORLAN_PC_DATABASE6CTable6updateERKNS_8stFilterESt6vectorINS_11stFieldDataESaIS5_EE");
    // "notices:N" or "tasks:N": the table by the name of its column 6.
    const char* drop = std::getenv("ZANDREL_SHIM_DROP_COLUMN");
    std::string table = drop ? std::string(drop).substr(0, std::string(drop).find(':')) : "";
    if (drop && isTable(this, table == "tasks" ? u"text_b" : u"created_at")) {
        uint32_t dropped = static_cast<uint32_t>(std::atoi(std::strchr(drop, ':') ? std::strchr(drop, ':') + 1 : drop));
        std::erase_if(fields, [&](const stFieldData& field) { return field.column == dropped; });
        if (fields.empty()) return 0;
    }
    return original(this, filter, std::move(fields));
}

}  // namespace VORLAN_PC_DATABASE
