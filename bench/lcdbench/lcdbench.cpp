/*
 * Runs a program under the bench and turns its end into an exit status. The executable has two
 * roles: run() sets up the bench, then starts this same executable again with a private flag, and
 * that second process becomes the program through exec. While the event loop runs, bench events go
 * to the record, signals go through a pipe to the program, and timers may stop it. The snapshot
 * and the state are written only after the program has ended and the bench has stopped. Status 2
 * stands for a failure of the bench itself, though a program may return 2 as well.
 */
#include "lcdbench.h"

#include "i2cbench.h"
#include "terminalview.h"
#include "trafficrecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char childLaunchFlag[] = "--lcdbench-exec";
int signalPipe[2] = { -1, -1 };

// Runs as a signal handler, so it does only what is async-signal-safe: one write() to the pipe.
// The event loop does the rest when the read end wakes its notifier.
void forwardSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

void complain(const QString &text)
{
    fprintf(stderr, "lcdbench: %s\n", qPrintable(text));
}

} // namespace

bool LcdBench::isChildLaunch(int argc, char **argv)
{
    // More than two arguments means argv[2], the command that launchChild() runs, is there.
    return argc > 2 && std::strcmp(argv[1], childLaunchFlag) == 0;
}

void LcdBench::launchChild(int argc, char **argv)
{
    (void)argc;
    // Asked for before the parent is checked: a bench that dies after this call triggers the
    // signal, one that died earlier is left to the check. The setting survives the exec of an
    // ordinary program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The bench may already be gone.
    if (getppid() == 1)
        _exit(127);
    // Skips the executable's name and the flag. The call returns only on failure, and 127 is the
    // shell's status for a command that cannot be run.
    execvp(argv[2], argv + 2);
    fprintf(stderr, "lcdbench: cannot run %s: %s\n", argv[2], strerror(errno));
    _exit(127);
}

int LcdBench::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs PROGRAM with a simulated I2C bus 1 carrying a 16x2 RGB display module."));
    parser.addHelpOption();
    const QCommandLineOption recordOption(QStringLiteral("record"),
        QStringLiteral("Write every transaction to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption liveOption(QStringLiteral("live"),
        QStringLiteral("Draw the display in the terminal while the program runs."));
    const QCommandLineOption snapshotOption(QStringLiteral("snapshot"),
        QStringLiteral("Write what the display shows at the end to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption stateOption(QStringLiteral("state"),
        QStringLiteral("Load the module's state from FILE if it exists, save it there at the end."),
        QStringLiteral("FILE"));
    const QCommandLineOption noBusOption(
        QStringLiteral("no-bus"), QStringLiteral("Give the program no I2C bus at all."));
    const QCommandLineOption libraryOption(QStringLiteral("i2c-library"),
        QStringLiteral("The preload library to load into the program."), QStringLiteral("LIB"),
        I2cBench::defaultPreloadLibrary());
    const QCommandLineOption emulatorOption(QStringLiteral("emulator"),
        QStringLiteral("Run PROGRAM under this emulator command."), QStringLiteral("CMD"));
    const QCommandLineOption preloadOption(QStringLiteral("preload"),
        QStringLiteral("One more library to preload into the program."), QStringLiteral("LIB"));
    const QCommandLineOption environmentOption(QStringLiteral("program-env"),
        QStringLiteral("A variable for the program only."), QStringLiteral("NAME=VALUE"));
    const QCommandLineOption runForOption(QStringLiteral("run-for"),
        QStringLiteral("Interrupt the program after SECONDS."), QStringLiteral("SECONDS"));
    parser.addOptions({ recordOption, liveOption, snapshotOption, stateOption, noBusOption,
        libraryOption, emulatorOption, preloadOption, environmentOption, runForOption });
    parser.addPositionalArgument(QStringLiteral("program"),
        QStringLiteral("The program and its arguments."), QStringLiteral("-- PROGRAM [ARGS...]"));
    // Unlike process(), parse() returns on errors and leaves the help option to the code below. It
    // takes the first string for the program name, which the caller has removed.
    if (!parser.parse(QStringList { QStringLiteral("lcdbench") } + arguments)) {
        complain(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList program = parser.positionalArguments();
    if (program.isEmpty()) {
        complain(QStringLiteral("no program given (lcdbench [options] -- PROGRAM [ARGS...])"));
        return 2;
    }
    // Negative means no limit. Zero is accepted and interrupts the program as soon as the loop
    // handles timers.
    double runFor = -1;
    if (parser.isSet(runForOption)) {
        bool valid = false;
        runFor = parser.value(runForOption).toDouble(&valid);
        if (!valid || runFor < 0) {
            complain(QStringLiteral("--run-for wants a number of seconds, not %1")
                         .arg(parser.value(runForOption)));
            return 2;
        }
    }

    I2cBench bench;
    bench.setPreloadLibrary(parser.value(libraryOption));
    bench.setBusPresent(!parser.isSet(noBusOption));
    // Checked here because the dynamic linker merely warns about a library it cannot preload and
    // runs the program without it.
    if (!QFile::exists(parser.value(libraryOption))) {
        complain(QStringLiteral("no preload library at %1").arg(parser.value(libraryOption)));
        return 2;
    }

    const QString statePath = parser.value(stateOption);
    // A missing file is no error: the run starts without a loaded state and creates the file at
    // the end.
    if (!statePath.isEmpty() && QFile::exists(statePath)) {
        QFile state(statePath);
        if (!state.open(QIODevice::ReadOnly) || !bench.display()->loadState(state.readAll())) {
            complain(QStringLiteral("cannot read the module state %1").arg(statePath));
            return 2;
        }
    }

    TrafficRecord record;
    QString error;
    if (parser.isSet(recordOption) && !record.open(parser.value(recordOption), &error)) {
        complain(error);
        return 2;
    }
    // Connected before start(), so that events of the start are caught too. Without --record the
    // write does nothing, but notes still reach stderr, with the five characters of "note." cut
    // off.
    connect(&bench, &I2cBench::event, this,
        [&record](quint64 microseconds, const QString &channel, const QString &payload) {
            record.write(microseconds, channel, payload);
            // What a chip noticed is worth telling at once; reads are only recorded.
            if (channel.startsWith(QLatin1String("note.")) && channel != QLatin1String("note.i2c"))
                complain(channel.mid(5) + QStringLiteral(": ") + payload);
        });
    if (!bench.start(&error)) {
        complain(error);
        return 2;
    }

    // Order decides here: a later variable replaces an earlier one of the same name, so
    // --program-env can override the bench's variables, but not LD_PRELOAD, which comes last. The
    // bench's own libraries precede those of --preload and so win the symbol lookup.
    QStringList environment = bench.programEnvironment();
    environment += parser.values(environmentOption);
    const QStringList preloads = bench.preloads() + parser.values(preloadOption);
    environment << QStringLiteral("LD_PRELOAD=") + preloads.join(QLatin1Char(':'));

    // Splitting an empty value gives one empty string; removing it makes an empty list mean "no
    // emulator". Repeated spaces vanish too, and quotes have no effect, so an argument cannot
    // contain a space.
    QStringList command = parser.value(emulatorOption).split(QLatin1Char(' '));
    command.removeAll(QString());
    QProcess process;
    if (command.isEmpty()) {
        QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
        for (const QString &variable : environment) {
            // The first equals sign separates, so "A=b=c" sets A to "b=c".
            const int equals = variable.indexOf(QLatin1Char('='));
            processEnvironment.insert(variable.left(equals), variable.mid(equals + 1));
        }
        process.setProcessEnvironment(processEnvironment);
    } else {
        // The variables are for the program, not for the emulator.
        for (const QString &variable : environment)
            command << QStringLiteral("-E") << variable;
    }
    command += program;

    const bool live = parser.isSet(liveOption);
    TerminalView view(bench.display(), stdout);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Only the live view needs the program's output in hand, to place it above the picture; stderr
    // bypasses the view.
    if (live) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&process, &QProcess::readyReadStandardOutput, this,
            [&] { view.programOutput(process.readAllStandardOutput()); });
        connect(bench.display(), &DisplayModule::changed, &view, &TerminalView::displayChanged);
        view.displayChanged();
    } else {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }

    // Interrupts of the bench go to the program, which then ends as it would alone.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        complain(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return 2;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    connect(&signalNotifier, &QSocketNotifier::activated, this, [&] {
        unsigned char number = 0;
        // Whichever signal arrived, the program gets SIGINT. The process id must be positive, as
        // kill() with 0 would signal the bench's whole process group.
        if (::read(signalPipe[0], &number, 1) == 1 && process.processId() > 0)
            ::kill(pid_t(process.processId()), SIGINT);
    });
    // Installed once the pipe exists, so the handler always has a descriptor to write to.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = forwardSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    // Stopping has two stages: SIGINT first, then SIGKILL if the program is still there 2000 ms
    // later. With --run-for 1.5 they come at about 1500 and 3500 ms.
    bool stoppedByBench = false;
    QTimer interrupt;
    QTimer kill;
    interrupt.setSingleShot(true);
    interrupt.setTimerType(Qt::PreciseTimer);
    kill.setSingleShot(true);
    connect(&interrupt, &QTimer::timeout, this, [&] {
        stoppedByBench = true;
        if (process.processId() > 0)
            ::kill(pid_t(process.processId()), SIGINT);
        kill.start(2000);
    });
    connect(&kill, &QTimer::timeout, this, [&] { process.kill(); });

    int status = 0;
    QEventLoop loop;
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [&](int exitCode, QProcess::ExitStatus exitStatus) {
            // A stop by --run-for counts as success, however the program ended. Otherwise a signal
            // gives the shell's convention: signal 11 becomes 139.
            if (stoppedByBench)
                status = 0;
            else if (exitStatus == QProcess::CrashExit) {
                // For a process ended by a signal, QProcess gives the signal number.
                status = 128 + exitCode;
                complain(QStringLiteral("%1 ended by signal %2").arg(program.first()).arg(exitCode));
            } else
                status = exitCode;
            loop.quit();
        });
    // QProcess emits no finished() when a start fails, so the loop must be ended here. This
    // concerns the relaunch of lcdbench; a PROGRAM that cannot be run is reported by launchChild()
    // and arrives as a normal exit with 127.
    connect(&process, &QProcess::errorOccurred, this, [&](QProcess::ProcessError processError) {
        if (processError == QProcess::FailedToStart) {
            complain(
                QStringLiteral("cannot start %1: %2").arg(command.first(), process.errorString()));
            status = 127;
            loop.quit();
        }
    });

    process.start(QCoreApplication::applicationFilePath(),
        QStringList { QString::fromLatin1(childLaunchFlag) } + command);
    if (runFor >= 0)
        interrupt.start(int(runFor * 1000));
    loop.exec();
    // Transactions already in the socket are served before the bench closes.
    QCoreApplication::processEvents();

    // The program has ended, so there is nothing to forward to: from here on an interrupt ends the
    // bench itself.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    if (live) {
        // Takes output not yet delivered by a signal, before finish() prints the last picture.
        view.programOutput(process.readAllStandardOutput());
        view.finish();
    }
    bench.stop();

    if (parser.isSet(snapshotOption)) {
        // QSaveFile replaces the target only on commit(), so a failed write leaves an older
        // snapshot whole. The failure hides the program's status and returns before the state is
        // saved.
        QSaveFile snapshot(parser.value(snapshotOption));
        if (!snapshot.open(QIODevice::WriteOnly)
            || snapshot.write(bench.display()->snapshot().toUtf8()) < 0 || !snapshot.commit()) {
            complain(
                QStringLiteral("cannot write the snapshot %1").arg(parser.value(snapshotOption)));
            return 2;
        }
    }
    if (!statePath.isEmpty()) {
        QSaveFile state(statePath);
        if (!state.open(QIODevice::WriteOnly) || state.write(bench.display()->saveState()) < 0
            || !state.commit()) {
            complain(QStringLiteral("cannot save the module state %1").arg(statePath));
            return 2;
        }
    }
    return status;
}
