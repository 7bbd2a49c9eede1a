/*
 * Turns the environment and the command line into a root folder and a set of parts, runs one
 * examination on them and prints its lines. Arguments are read from left to right, and a wrong one
 * ends the run with status 2 before anything is examined. Otherwise the exit status comes from the
 * report's count of failures.
 */
#include "doctor.h"
#include "systemview.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// atelier-doctor [--root DIR] [--only PARTS]: checks a board's set-up against
// what the programs need, changing nothing (docs/man/atelier-doctor.1).
namespace {

const char usage[] = "usage: atelier-doctor [--root DIR] [--only serial,i2c,relay]\n"
                     "       atelier-doctor --help | --version\n";

// Writes to stderr, so standard output stays free for the report, and returns the exit status for
// main to pass on.
int usageError(const char *reason, const char *word)
{
    std::fprintf(stderr, "atelier-doctor: %s%s\n%s", reason, word, usage);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *fromEnvironment = std::getenv("ATELIER_DOCTOR_ROOT");
    // An empty variable counts as unset. A --root option read later replaces this value.
    QString root = fromEnvironment && *fromEnvironment ? QString::fromLocal8Bit(fromEnvironment)
                                                       : QStringLiteral("/");
    int parts = Doctor::AllParts;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        // Answered as soon as it is met: "--help --bogus" prints the help and returns 0, while
        // "--bogus --help" is a usage error.
        if (std::strcmp(argument, "--help") == 0) {
            std::printf("%s\n"
                        "Checks this board's set-up for the atelier programs: the board, the "
                        "system,\nthe serial line /dev/ttyS0, I2C bus 1 and the relay. Changes "
                        "nothing.\n\n"
                        "  --root DIR     read the files below DIR instead of / "
                        "(also ATELIER_DOCTOR_ROOT)\n"
                        "  --only PARTS   check only these parts: serial, i2c, relay, "
                        "comma-separated\n"
                        "  --help         show this help\n"
                        "  --version      show the version\n\n"
                        "Exit status: 0 when every check holds, 1 when one fails, 2 for a wrong "
                        "command line.\n",
                usage);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("atelier-doctor %s\n", ATELIER_VERSION);
            return 0;
        }
        const bool rootOption = std::strcmp(argument, "--root") == 0;
        const bool onlyOption = std::strcmp(argument, "--only") == 0;
        if (!rootOption && !onlyOption)
            return usageError("unknown argument: ", argument);
        if (index + 1 >= argc)
            return usageError("no value after ", argument);
        // The next word is the value whatever it looks like: "--root --only" sets the root to
        // "--only", which the test after the loop refuses.
        const QString value = QString::fromLocal8Bit(argv[++index]);
        if (rootOption) {
            root = value;
        } else {
            parts = Doctor::partsOf(value);
            if (parts == 0)
                return usageError("--only takes serial, i2c and relay, not: ", argv[index]);
        }
    }
    // Tested after the loop so that it covers the environment's value as well as the option's.
    if (root.isEmpty() || !root.startsWith(QLatin1Char('/')))
        return usageError("--root needs an absolute folder: ", qPrintable(root));

    const Doctor::Result result
        = Doctor::examine(SystemView(root), Identity::ofThisProcess(), parts);
    std::printf("atelier-doctor %s%s\n", ATELIER_VERSION,
        root == QLatin1String("/") ? "" : qPrintable(QStringLiteral(", the system below ") + root));
    for (const QString &line : result.lines)
        std::printf("%s\n", line.toLocal8Bit().constData());
    return result.failures == 0 ? 0 : 1;
}
