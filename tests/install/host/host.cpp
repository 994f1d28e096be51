// A host that knows the library only through its installed headers and libraries. It checks
// that the header it was built with names the version the installed package says (argv[1]).
#include <zandrel/version.h>
#include <zandrel/zandrel.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], ZANDREL_VERSION_STRING) != 0) {
        std::printf("built with version %s, installed %s\n", ZANDREL_VERSION_STRING, argv[1]);
        return 1;
    }
    SetUserID(42, u"host");
    if (OpenDB() != 0) {
        std::puts("OpenDB failed");
        return 1;
    }
    uint32_t id = 0;
    GetUserID(&id);
    int closed = CloseDB();
    std::printf("user %u opened and closed (%d)\n", id, closed);
    return id == 42 && closed == 0 ? 0 : 1;
}
