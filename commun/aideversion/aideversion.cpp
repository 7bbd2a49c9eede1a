/*
 * Answers --help and --version on standard output when one of them is the sole argument, returning
 * true if it did. Another function reports an unknown option on standard error.
 */
#include "aideversion.h"

#include "versionatelier.h"

#include <cstdio>
#include <cstring>

bool repondreVersion(int argc, char *argv[], const char *programme)
{
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0)
        return false;
    std::printf("%s (atelier) %s\n", programme, VERSION_ATELIER);
    std::fflush(stdout);
    return true;
}

bool repondreAideVersion(int argc, char *argv[], const char *programme, const char *usage)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        std::fflush(stdout);
        return true;
    }
    // With no help request, the result is whatever the version check decides.
    return repondreVersion(argc, argv, programme);
}

int optionInconnue(const char *programme, const char *option, const char *usage)
{
    // The usage text is passed as an argument, so percent signs in it print unchanged.
    std::fprintf(stderr, "%s: unknown option, or an option without its value: %s\n%s", programme,
        option, usage);
    return 2;
}

const char *versionAtelier()
{
    return VERSION_ATELIER;
}
