#ifndef TARGETPROGRAM_H
#define TARGETPROGRAM_H

#include <QString>
#include <QStringList>

// Locates a program of the project for a black-box test.
//
// By default a program is the one built in this build tree, run directly.
// Setting ATELIER_TARGET_BIN_DIR runs the programs of another build instead
// (program "relevex" is then $ATELIER_TARGET_BIN_DIR/relevex/relevex), and
// ATELIER_TARGET_EMULATOR (a command line, e.g. "qemu-arm-static -L /") is put
// in front of each of them. Probes and preload libraries meant for the program
// (not for the emulator) are looked up the same way.
namespace TargetProgram {

// Absolute path of the deliverable `name`, e.g. path("relevex").
QString path(const QString &name);

// The emulator command line, empty when programs run natively.
QStringList emulator();

// Path of a file (a probe program, a preload library) built in folder `folder`
// of the tree with file name `fileName`, taken from the target build when
// ATELIER_TARGET_BIN_DIR is set.
QString builtFile(const QString &folder, const QString &fileName);

// The program and arguments to hand to QProcess: emulator first when there is
// one. Environment variables meant for the program alone go in
// `programEnvironment`; how they reach it is ProgramCommand's rule
// (bench/core/programcommand.h): what comes back in `environment` is for the
// caller to add to the child's environment.
struct Command {
    QString program;
    QStringList arguments;
    QStringList environment;
};
Command command(const QString &name, const QStringList &arguments = {},
    const QStringList &programEnvironment = {});

// The same for a program of the tree that is not a deliverable, built in folder
// `folder` with file name `fileName` (e.g. "tests/greetings", "coucou-linked").
Command commandIn(const QString &folder, const QString &fileName, const QStringList &arguments,
    const QStringList &programEnvironment = {});

} // namespace TargetProgram

#endif // TARGETPROGRAM_H
