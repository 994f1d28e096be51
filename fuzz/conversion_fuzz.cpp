// Feeds arbitrary bytes as narrow texts and arbitrary 16-bit units as wide texts through the
// narrow text conversions and the exchange records. Aborts on a text over its bound, on the
// direct loops and iconv disagreeing, or on anything the sanitizers catch.
#include <zandrel/records.h>
#include <zandrel/server_records.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/narrow_text.h"
#include "exchange/exchange.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::u16string unitsOf(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t bound = (data[0] | data[1] << 8) % 1100;
    data += 2, size -= 2;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string units = unitsOf(data, size);

    std::u16string wide = zandrel::toWide(bytes);
    check(wide == zandrel::iconv_path::toWide(bytes));
    std::string narrow = zandrel::toNarrow(units, bound);
    check(narrow.size() <= bound);
    check(narrow == zandrel::iconv_path::toNarrow(units, bound));
    check(zandrel::toNarrow(wide, 1023) == zandrel::iconv_path::toNarrow(wide, 1023));

    // The same texts through the records, both ways round.
    stServerTask server;
    server.extraText1 = bytes;
    server.role7Contacts.push_back({1, 2, 3, 4, 5, bytes.substr(size / 2), bytes.substr(0, size / 2)});
    server.accessories.push_back({bytes, narrow, 6});
    stTask local;
    zandrel::taskFromServer(server, &local);
    local.texts[0] = units;
    stServerTask back;
    zandrel::taskToServer(local, &back);
    check(back.texts[0].size() <= 1023 && back.extraText1.size() <= 1023);
    check(back.role7Contacts.front().userName == back.role7Contacts.front().text7);
    return 0;
}
