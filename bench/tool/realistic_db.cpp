// Prints the folder of the benchmarks' database of N realistic notices (made and cached on the
// first call), for the scripts that run the zandrel program on it and that make the benchmarks'
// databases beforehand, natively and side by side (bench/run.sh).
// Usage: realistic_db N [whole|rows|tenth-whole]   (prints: FOLDER USER)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "realistic_notices.h"

int main(int argc, char** argv) {
    using zbench::NoticeForm;
    const char* form = argc > 2 ? argv[2] : "whole";
    const NoticeForm chosen = std::strcmp(form, "rows") == 0          ? NoticeForm::rowsOnly
                              : std::strcmp(form, "tenth-whole") == 0 ? NoticeForm::everyTenthWhole
                                                                      : NoticeForm::whole;
    if (argc < 2 || argc > 3 || std::atol(argv[1]) <= 0 ||
        (chosen == NoticeForm::whole && std::strcmp(form, "whole") != 0)) {
        std::fprintf(stderr, "usage: realistic_db NOTICES [whole|rows|tenth-whole]\n");
        return 2;
    }
    zbench::RealisticDatabase database(static_cast<uint32_t>(std::atol(argv[1])), 1, chosen);
    std::printf("%s %u\n", database.directory().c_str(), database.userId());
    return 0;
}
