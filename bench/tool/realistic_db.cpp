// Prints the folder of the benchmarks' database of N realistic notices (made and cached on the
// first call), for the scripts that run the zandrel program on it.
// Usage: realistic_db N   (prints: FOLDER USER)
#include <cstdio>
#include <cstdlib>

#include "realistic_notices.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: realistic_db NOTICES\n");
        return 2;
    }
    zbench::RealisticDatabase database(static_cast<uint32_t>(std::atol(argv[1])));
    std::printf("%s %u\n", database.directory().c_str(), database.userId());
    return 0;
}
