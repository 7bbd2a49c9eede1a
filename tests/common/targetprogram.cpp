/*
 * Turns a program's name or its folder and file into an absolute path in the target build, then
 * into a command ready for QProcess. The environment is read anew at each call, so a change to the
 * variables takes effect at the next lookup.
 */
#include "targetprogram.h"

#include "programcommand.h"

#include <QDir>
#include <QProcessEnvironment>

namespace TargetProgram {

static QString targetBinaryDir()
{
    const QString dir
        = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ATELIER_TARGET_BIN_DIR"));
    return dir.isEmpty() ? QStringLiteral(ATELIER_BINARY_DIR) : dir;
}

QString path(const QString &name)
{
    // A deliverable lies in a folder of its own name, hence the name twice: "relevex" gives
    // relevex/relevex.
    return QDir(targetBinaryDir()).absoluteFilePath(name + QLatin1Char('/') + name);
}

QStringList emulator()
{
    const QString line
        = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ATELIER_TARGET_EMULATOR"));
    QStringList words = line.split(QLatin1Char(' '));
    // Splitting an empty value gives one empty word, and doubled spaces give more; without this an
    // unset emulator would count as a command.
    words.removeAll(QString());
    return words;
}

QString builtFile(const QString &folder, const QString &fileName)
{
    return QDir(targetBinaryDir()).absoluteFilePath(folder + QLatin1Char('/') + fileName);
}

static Command commandFor(
    const QString &programPath, const QStringList &arguments, const QStringList &programEnvironment)
{
    Command result;
    // The line holds at least the program's path, so takeFirst() below has something to take.
    QStringList line = ProgramCommand::line(emulator(), QStringList { programPath } + arguments,
        programEnvironment, &result.environment);
    result.program = line.takeFirst();
    result.arguments = line;
    return result;
}

Command command(
    const QString &name, const QStringList &arguments, const QStringList &programEnvironment)
{
    return commandFor(path(name), arguments, programEnvironment);
}

Command commandIn(const QString &folder, const QString &fileName, const QStringList &arguments,
    const QStringList &programEnvironment)
{
    return commandFor(builtFile(folder, fileName), arguments, programEnvironment);
}

} // namespace TargetProgram
