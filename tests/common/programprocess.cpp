/*
 * Runs a target command as a child process: start() builds its environment and command line and
 * returns the process to its owner, and stop() ends it and empties that pointer. start() does not
 * wait, so a launch that fails shows only in the returned process.
 */
#include "programprocess.h"

namespace ProgramProcess {

// `launcher` is a command put in front of the program (and of its emulator).
std::unique_ptr<QProcess> start(const TargetProgram::Command &command, const QStringList &launcher,
    QProcess::ProcessChannelMode channels)
{
    std::unique_ptr<QProcess> process(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Split at the first '=' only: "A=b=c" sets A to "b=c".
    for (const QString &variable : command.environment)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    QStringList line = launcher;
    line << command.program << command.arguments;
    process->start(line.takeFirst(), line);
    return process;
}

void stop(std::unique_ptr<QProcess> &process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        // Waiting again after kill() lets the process be reaped before its QProcess is destroyed.
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace ProgramProcess
