#ifndef PROGRAMPROCESS_H
#define PROGRAMPROCESS_H

#include "targetprogram.h"

#include <QProcess>

#include <memory>

// A program of the project run for a black-box test: started offscreen with
// the environment its command asks for, its error output passed through unless
// the test reads it.
namespace ProgramProcess {

std::unique_ptr<QProcess> start(const TargetProgram::Command &command,
    const QStringList &launcher = {},
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);

// Asks it to end, then ends it if it has not within five seconds.
void stop(std::unique_ptr<QProcess> &process);

} // namespace ProgramProcess

#endif // PROGRAMPROCESS_H
