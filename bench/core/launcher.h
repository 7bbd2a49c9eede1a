#ifndef BENCH_LAUNCHER_H
#define BENCH_LAUNCHER_H

#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

class DeviceSide;
class QCommandLineParser;
class QEventLoop;
class QSocketNotifier;
class QTimer;
class Record;

// Runs one program inside the bench: through bench-nsexec, which gives it a
// private /dev whatever the sides (so that the program never sees the host's
// /dev/ttyS0 or any other of its devices), optionally under an emulator, with
// the device sides serving while it runs.
class Launcher : public QObject {
    Q_OBJECT

public:
    struct Options {
        QStringList emulator; // --emulator "CMD ARGS"
        QStringList preloads; // --preload LIB (repeatable)
        QStringList programEnvironment; // --program-env NAME=VALUE (repeatable)
        QString recordPath; // --record FILE
        bool liveNotes = false; // --live
        int runForMilliseconds = 0; // --run-for SECONDS, 0 for no limit
        QString nsexecPath; // --nsexec PATH
        QString consolesPath; // --fake-consoles FILE (tests)
        QStringList command; // PROGRAM [ARGS...]
    };

    // How long a program has between SIGINT and SIGKILL.
    static constexpr int lingerMilliseconds = 2000;
    // The status of the launcher when bench-nsexec or a side could not set up.
    static constexpr int setupFailureStatus = 127;

    explicit Launcher(QObject *parent = nullptr);
    ~Launcher() override;

    static void addOptions(QCommandLineParser *parser);
    static bool readOptions(const QCommandLineParser &parser, Options *options, QString *error);

    void addSide(DeviceSide *side) { sides.append(side); }
    Record *record() const { return traffic; }

    // Starts the sides and the program, serves until the program ends and
    // returns the launcher's exit status: the program's own status; 0 when
    // --run-for stopped it; 128 + N when the bench passed signal N on to it
    // (or killed it, N = 9) and when a signal N ended it by itself.
    int run(const Options &options);

    // The full command line handed to QProcess (exposed for tests).
    static QStringList commandLine(
        const Options &options, const QStringList &namespaceArguments, QStringList *environment);

private slots:
    void stopProgram();
    void forwardSignal();
    void programFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    // The steps of run(). Each failure is told on standard error.
    bool startSides(const Options &options, Options *full, QStringList *namespaceArguments);
    void forwardSignals();
    bool startProgram(const Options &full, const QStringList &namespaceArguments, QEventLoop *loop);
    void stopSides();

    QList<DeviceSide *> sides;
    DeviceSide *outputTaker = nullptr; // the side that shows the program's output, if any
    Record *traffic;
    QProcess *program = nullptr;
    QString programName;
    QTimer *killTimer = nullptr;
    QSocketNotifier *signalNotifier = nullptr;
    bool stoppedByTimer = false;
    int lastSignal = 0;
    int status = 0;
};

#endif // BENCH_LAUNCHER_H
