#ifndef BENCH_PROGRAMCOMMAND_H
#define BENCH_PROGRAMCOMMAND_H

#include <QStringList>

class QProcessEnvironment;

// How a program of the board is started, natively or under an emulator
// (qemu-user). The variables meant for the program alone ("LD_PRELOAD=...",
// "NAME=VALUE") go to the emulator as -E NAME=VALUE, so that they do not apply
// to the emulator itself: a preload library must wrap the program's calls,
// not qemu's. Without an emulator the line is the command as it is, and the
// variables come back in `environment`, for the caller to add to the
// program's environment (addVariables()).
namespace ProgramCommand {

QStringList line(const QStringList &emulator, const QStringList &command,
    const QStringList &programEnvironment, QStringList *environment);

// Adds NAME=VALUE variables to `environment`.
void addVariables(QProcessEnvironment *environment, const QStringList &variables);

} // namespace ProgramCommand

#endif // BENCH_PROGRAMCOMMAND_H
