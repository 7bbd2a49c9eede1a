#include "aideversion.h"

#include "versionatelier.h"

#include <cstdio>
#include <cstring>

bool repondreAideVersion(int argc, char *argv[], const char *programme, const char *usage)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (atelier) %s\n", programme, VERSION_ATELIER);
    } else {
        return false;
    }
    std::fflush(stdout);
    return true;
}

const char *versionAtelier()
{
    return VERSION_ATELIER;
}
