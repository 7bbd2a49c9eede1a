#ifndef LCDBENCH_H
#define LCDBENCH_H

#include <QObject>
#include <QProcess>
#include <QStringList>

// Runs one program against the bench's I2C bus with the display module on bus 1:
//   lcdbench [--record FILE] [--live] [--snapshot FILE] [--state FILE] [--no-bus]
//            [--i2c-library LIB] [--emulator CMD] [--preload LIB] [--program-env N=V]
//            [--run-for S] -- PROGRAM [ARGS...]
class LcdBench : public QObject {
    Q_OBJECT

public:
    // The program is started through lcdbench itself with this first argument, so
    // that it dies with the bench (PR_SET_PDEATHSIG) rather than running on alone.
    static bool isChildLaunch(int argc, char **argv);
    [[noreturn]] static void launchChild(int argc, char **argv);

    // Parses the arguments (without the program name), runs, returns the exit status.
    int run(const QStringList &arguments);
};

#endif // LCDBENCH_H
