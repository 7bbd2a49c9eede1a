/*
 * Puts the program's variables either into the command line or into the caller's list, never both.
 */
#include "programcommand.h"

#include <QProcessEnvironment>

namespace ProgramCommand {

QStringList line(const QStringList &emulator, const QStringList &command,
    const QStringList &programEnvironment, QStringList *environment)
{
    environment->clear();
    if (emulator.isEmpty()) {
        *environment = programEnvironment;
        return command;
    }
    QStringList result = emulator;
    // Emulator options must precede the program: qemu-arm with A=1 gives "qemu-arm -E A=1
    // PROGRAM".
    for (const QString &variable : programEnvironment)
        result << QStringLiteral("-E") << variable;
    return result << command;
}

void addVariables(QProcessEnvironment *environment, const QStringList &variables)
{
    for (const QString &variable : variables) {
        // Splits at the first equals sign: "A=b=c" sets A to "b=c". A later duplicate wins.
        const int equals = variable.indexOf(QLatin1Char('='));
        environment->insert(variable.left(equals), variable.mid(equals + 1));
    }
}

} // namespace ProgramCommand
