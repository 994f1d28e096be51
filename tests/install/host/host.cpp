// A host that knows the library only through its installed header and library.
#include <zandrel/zandrel.h>

#include <cstdio>

int main() {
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
