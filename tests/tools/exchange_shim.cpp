// Preloaded into the zandrel program by the exchange tests to make a write lie:
//   ZANDREL_SHIM_DROP_COLUMN=T:N  an update of table T (notices or tasks) leaves column N out
//                                 and still reports success, as a write that did not take
#include <dlfcn.h>
#include <tessik/tessik.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shims/next_symbol.h"

namespace {

using shim::next;

// Which table a CTable is, by the name of its column 6.
bool isTable(VORLAN_PC_DATABASE::CTable* table, const char16_t* column6) { return table->getField(6).name == column6; }

}  // namespace

namespace VORLAN_PC_DATABASE {

int CTable::update(const stFilter& filter, std::vector<stFieldData> fields) {
    using Update = int (*)(CTable*, const stFilter&, std::vector<stFieldData>);
    static Update original = next<Update>(shim::kTableUpdate);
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
