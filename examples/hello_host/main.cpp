// The smallest host: names a user, opens that user's meeting database and says what it did.
#include <tessik/tessik.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "";
    if (!folder.empty()) CMeetingDatabase::setDataDirectory(folder);
    const uint32_t user = 7;
    int named = SetUserID(user, u"demo");
    std::printf("SetUserID(%u, \"demo\") -> %d\n", user, named);
    int opened = OpenDB();
    auto* bank = CMeetingDatabase::getObject(user);
    std::printf("OpenDB() -> %d: database %s\n", opened, bank ? bank->path().c_str() : "(no data directory)");
    int closed = CloseDB();
    std::printf("CloseDB() -> %d\n", closed);
    return opened == 0 && closed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
