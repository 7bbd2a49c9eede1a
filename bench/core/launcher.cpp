/*
 * Runs one program through the namespace helper and turns the way it ended into an exit status.
 * run() starts the sides first, because their arguments, preloads and variables go into the
 * command line, then catches signals, starts the process and serves from an event loop until it
 * finishes. Signals reach that loop through a pipe, and a forwarded signal or the end of the run
 * time also starts the kill timer. programFinished() settles `status` from `stoppedByTimer` and
 * `lastSignal`, and stopSides() can still replace it with the set-up failure status.
 */
#include "launcher.h"

#include "benchfiles.h"
#include "deviceside.h"
#include "optionfile.h"
#include "programcommand.h"
#include "record.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by onSignal() and read by forwardSignal(). It is at file scope because a signal handler
// is given no object to work on.
int signalPipe[2] = { -1, -1 };

extern "C" void onSignal(int number)
{
    // Only write() is called here, as few functions may be used inside a signal handler. The
    // number fits in one byte, and the real work waits for the event loop.
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

QStringList splitWords(const QString &line)
{
    QStringList words = line.split(QLatin1Char(' '));
    // Repeated spaces leave empty words, which would become empty arguments. There is no quoting,
    // so an emulator argument cannot itself hold a space.
    words.removeAll(QString());
    return words;
}

void complain(const QString &text)
{
    std::fprintf(stderr, "benchrun: %s\n", qPrintable(text));
}

} // namespace

Launcher::Launcher(QObject *parent) : QObject(parent), traffic(new Record) { }

Launcher::~Launcher()
{
    // Children of the launcher are destroyed after this body, by QObject's destructor, so a side's
    // own destructor must not use the record.
    delete traffic;
}

void Launcher::addOptions(QCommandLineParser *parser)
{
    parser->addOptions({
        { QStringLiteral("emulator"),
            QStringLiteral("Run PROGRAM under this emulator command line; program variables "
                           "are then passed to it as -E NAME=VALUE."),
            QStringLiteral("CMD ARGS") },
        { QStringLiteral("preload"), QStringLiteral("Preload LIB into the program (repeatable)."),
            QStringLiteral("LIB") },
        { QStringLiteral("program-env"),
            QStringLiteral("Set a variable for the program only (repeatable)."),
            QStringLiteral("NAME=VALUE") },
        { QStringLiteral("record"), QStringLiteral("Write the traffic record to FILE."),
            QStringLiteral("FILE") },
        { QStringLiteral("live"),
            QStringLiteral("Show the device models' notes on standard "
                           "error while the program runs.") },
        { QStringLiteral("run-for"),
            QStringLiteral("Stop the program with SIGINT after SECONDS (SIGKILL if it lingers)."),
            QStringLiteral("SECONDS") },
        { QStringLiteral("nsexec"), QStringLiteral("The namespace helper to use."),
            QStringLiteral("PATH"), BenchFiles::nsexec() },
        { QStringLiteral("fake-consoles"),
            QStringLiteral("For tests: the program sees FILE as the kernel's list of consoles "
                           "(/proc/consoles)."),
            QStringLiteral("FILE") },
    });
    parser->addPositionalArgument(QStringLiteral("PROGRAM"), QStringLiteral("The program to run."),
        QStringLiteral("-- PROGRAM [ARGS...]"));
}

bool Launcher::readOptions(const QCommandLineParser &parser, Options *options, QString *error)
{
    options->emulator = splitWords(parser.value(QStringLiteral("emulator")));
    options->preloads = parser.values(QStringLiteral("preload"));
    options->programEnvironment = parser.values(QStringLiteral("program-env"));
    for (const QString &variable : options->programEnvironment) {
        // Position -1 means no equals sign and 0 an empty name, so "A" and "=1" are refused, while
        // "A=" passes and gives an empty value.
        if (variable.indexOf(QLatin1Char('=')) <= 0) {
            *error = QStringLiteral("--program-env wants NAME=VALUE, not \"%1\"").arg(variable);
            return false;
        }
    }
    options->recordPath = parser.value(QStringLiteral("record"));
    if (!options->recordPath.isEmpty()
        && !OptionFile::writable(QStringLiteral("--record"), options->recordPath,
            QStringLiteral("write the record"), error))
        return false;
    options->liveNotes = parser.isSet(QStringLiteral("live"));
    if (parser.isSet(QStringLiteral("run-for"))) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("run-for")).toDouble(&ok);
        if (!ok || seconds <= 0) {
            *error = QStringLiteral("--run-for wants a positive number of seconds");
            return false;
        }
        // 0 stands for no limit, so a tiny time is raised to 1: 0.0004 seconds would otherwise be
        // cut to 0 and let the program run on.
        options->runForMilliseconds = qMax(1, int(seconds * 1000));
    }
    options->nsexecPath = parser.value(QStringLiteral("nsexec"));
    options->consolesPath = parser.value(QStringLiteral("fake-consoles"));
    if (!options->consolesPath.isEmpty()
        && !OptionFile::readable(QStringLiteral("--fake-consoles"), options->consolesPath,
            QStringLiteral("read the list of consoles"), error))
        return false;
    options->command = parser.positionalArguments();
    if (options->command.isEmpty()) {
        *error
            = QStringLiteral("no program given (usage: benchrun [options] -- PROGRAM [ARGS...])");
        return false;
    }
    return true;
}

QStringList Launcher::commandLine(
    const Options &options, const QStringList &namespaceArguments, QStringList *environment)
{
    QStringList variables = options.programEnvironment;
    // Two libraries a.so and b.so give LD_PRELOAD=a.so:b.so. It is added last, so in a native run
    // it replaces an LD_PRELOAD set with --program-env.
    if (!options.preloads.isEmpty())
        variables << QStringLiteral("LD_PRELOAD=") + options.preloads.join(QLatin1Char(':'));

    // The order is the helper, its options, "--", then the emulator or program. A side giving
    // --tty /dev/pts/4 leads to: bench-nsexec --tty /dev/pts/4 -- PROGRAM.
    QStringList line;
    line << options.nsexecPath;
    // Without a side that brings a line, the program gets no /dev/ttyS0 at all.
    if (!namespaceArguments.contains(QStringLiteral("--tty")))
        line << QStringLiteral("--no-tty");
    if (!options.consolesPath.isEmpty())
        line << QStringLiteral("--consoles") << options.consolesPath;
    line << namespaceArguments;
    line << QStringLiteral("--");
    line << ProgramCommand::line(options.emulator, options.command, variables, environment);
    return line;
}

int Launcher::run(const Options &options)
{
    Options full;
    QStringList namespaceArguments;
    if (!startSides(options, &full, &namespaceArguments))
        return setupFailureStatus;
    // Handlers go in before the program starts, so that a signal arriving meanwhile waits in the
    // pipe instead of ending the bench. The loop is entered only after a successful start, since
    // it is the program's end that quits it.
    forwardSignals();
    QEventLoop loop;
    if (startProgram(full, namespaceArguments, &loop))
        loop.exec();
    stopSides();
    return status;
}

bool Launcher::startSides(const Options &options, Options *full, QStringList *namespaceArguments)
{
    QString error;
    if (!options.recordPath.isEmpty() && !traffic->open(options.recordPath, &error)) {
        complain(error);
        return false;
    }
    // Set before the sides start, so that notes they write while starting are shown too.
    traffic->setLiveNotes(options.liveNotes);

    // A side is asked for its namespace arguments only after its start() succeeded, so they may
    // depend on what it set up there. Preloads and variables are gathered in a second pass, once
    // all the sides are running.
    for (DeviceSide *side : qAsConst(sides)) {
        if (!side->start(traffic, &error)) {
            complain(error);
            return false;
        }
        *namespaceArguments << side->namespaceArguments();
    }
    *full = options;
    for (DeviceSide *side : qAsConst(sides)) {
        full->preloads << side->preloads();
        full->programEnvironment << side->programEnvironment();
        // There is one taker: if several sides ask for the output, the last one added gets it.
        if (side->takesProgramOutput())
            outputTaker = side;
    }
    return true;
}

void Launcher::forwardSignals()
{
    // Close-on-exec keeps the pipe out of the program. Non-blocking keeps the handler from hanging
    // on a full pipe and lets the read loop in forwardSignal() end on an empty one. If the pipe
    // cannot be made, signals keep their former effect.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, &Launcher::forwardSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : { SIGINT, SIGTERM, SIGHUP })
        sigaction(number, &action, nullptr);
}

bool Launcher::startProgram(
    const Options &full, const QStringList &namespaceArguments, QEventLoop *loop)
{
    QStringList variables;
    QStringList line = commandLine(full, namespaceArguments, &variables);

    program = new QProcess(this);
    // Only standard output is captured for a taker. Otherwise the program writes straight to the
    // bench's own output and error channels.
    if (outputTaker) {
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(program, &QProcess::readyReadStandardOutput, outputTaker,
            [this]() { outputTaker->programOutput(program->readAllStandardOutput()); });
    } else {
        program->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    program->setInputChannelMode(QProcess::ForwardedInputChannel);
    // An environment set on a QProcess replaces the inherited one, so it starts as a copy of the
    // bench's own. Under an emulator `variables` is empty, as they are already in the command
    // line.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ProgramCommand::addVariables(&environment, variables);
    program->setProcessEnvironment(environment);
    connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &Launcher::programFinished);
    // This slot and programFinished() run on the same signal, so `status` is settled by the time
    // exec() returns.
    connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), loop,
        &QEventLoop::quit);

    // Created before the start because stopProgram() and forwardSignal() use it without checking
    // for null.
    killTimer = new QTimer(this);
    killTimer->setSingleShot(true);
    // Coarse timers may fire early; a run time is a lower bound.
    killTimer->setTimerType(Qt::PreciseTimer);
    connect(killTimer, &QTimer::timeout, this, [this]() {
        if (program->state() != QProcess::NotRunning) {
            lastSignal = SIGKILL;
            program->kill();
        }
    });
    if (full.runForMilliseconds > 0) {
        QTimer::singleShot(full.runForMilliseconds, Qt::PreciseTimer, this, [this]() {
            stoppedByTimer = true;
            stopProgram();
        });
    }

    traffic->note(QStringLiteral("bench"),
        QStringLiteral("starting %1").arg(full.command.join(QLatin1Char(' '))));
    programName = full.command.first();
    const QString executable = line.takeFirst();
    program->start(executable, line);
    // This tells only whether the helper itself could be executed. A failure of the program behind
    // it shows up later, as an exit status.
    if (!program->waitForStarted(10000)) {
        complain(QStringLiteral("cannot start %1: %2").arg(executable, program->errorString()));
        status = setupFailureStatus;
        return false;
    }
    return true;
}

void Launcher::stopSides()
{
    // What the program left in the sides' sockets before it ended is served
    // before the sides stop.
    QCoreApplication::processEvents();
    if (outputTaker)
        outputTaker->programOutput(program->readAllStandardOutput());
    QString error;
    // A failing side does not keep the others from being stopped, but its failure replaces the
    // program's status with 127.
    for (DeviceSide *side : qAsConst(sides)) {
        if (!side->stop(&error)) {
            complain(error);
            status = setupFailureStatus;
        }
    }
}

// Asks the program to end and gives it 2000 ms before the kill timer acts. programFinished() stops
// that timer if the program ends in time.
void Launcher::stopProgram()
{
    if (!program || program->state() == QProcess::NotRunning)
        return;
    lastSignal = SIGINT;
    ::kill(pid_t(program->processId()), SIGINT);
    killTimer->start(lingerMilliseconds);
}

void Launcher::forwardSignal()
{
    unsigned char number = 0;
    // One wake-up may stand for several signals, so the pipe is read until empty. Each signal
    // passed on restarts the wait before SIGKILL; those read while no program runs are dropped.
    while (::read(signalPipe[0], &number, 1) == 1) {
        if (program && program->state() != QProcess::NotRunning) {
            lastSignal = number;
            ::kill(pid_t(program->processId()), number);
            killTimer->start(lingerMilliseconds);
        }
    }
}

void Launcher::programFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    killTimer->stop();
    // Tested first, so a run ended by --run-for gives 0 even if SIGKILL was needed. A program that
    // catches a forwarded signal and exits normally keeps its own status; one that dies of
    // SIGTERM, 15, gives 143.
    if (stoppedByTimer) {
        status = 0;
        traffic->note(
            QStringLiteral("bench"), QStringLiteral("program stopped after its run time"));
    } else if (exitStatus == QProcess::CrashExit) {
        // For a process ended by a signal, QProcess gives the signal number.
        const int number = exitCode > 0 ? exitCode : lastSignal;
        status = 128 + number;
        traffic->note(QStringLiteral("bench"), QStringLiteral("program ended by a signal"));
        // 0 means the bench sent no signal, so the death is unexpected and worth telling the user.
        if (lastSignal == 0) {
            complain(QStringLiteral("%1 ended by signal %2").arg(programName).arg(number));
        }
    } else {
        status = exitCode;
        traffic->note(
            QStringLiteral("bench"), QStringLiteral("program ended with status %1").arg(exitCode));
    }
}
