#ifndef BENCHSESSION_H
#define BENCHSESSION_H

#include "targetprogram.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One program run through benchrun, for the black-box tests: the program is
// found with TargetProgram (so the same tests run the armhf build under an
// emulator), its output is collected, and the traffic record is read back.
// startWithDisplay() runs it against the I2C bus with the display module and
// keeps the display's final snapshot.
class BenchSession {
public:
    struct Event {
        qint64 microseconds = 0;
        QString channel;
        QString payload;
        QByteArray bytes() const; // the payload read as hex bytes
    };

    // One API frame the program wrote on the line, and when its first byte arrived.
    struct Frame {
        qint64 microseconds = 0;
        QByteArray bytes;
    };

    BenchSession();
    ~BenchSession();

    // Writes a byte script into the session's folder and returns its path.
    QString writeScript(const QString &text);

    // Starts `benchrun BENCH-OPTIONS -- PROGRAM ARGS`. PROGRAM is a deliverable
    // ("relevex") or a path to another program of the target build.
    bool start(
        const QString &program, const QStringList &benchOptions, const QStringList &arguments = {});
    // The same with the display module on I2C bus 1 (the target build's preload
    // library, a snapshot kept in the session's folder) and no serial line.
    bool startWithDisplay(
        const QString &program, const QStringList &benchOptions, const QStringList &arguments = {});
    // Starts `benchrun BENCH-OPTIONS -- COMMAND...` for a host command (a shell,
    // a system tool), never under the emulator.
    bool startHostCommand(const QStringList &benchOptions, const QStringList &command);
    // Starts a program of the target build (TargetProgram) with a list of consoles
    // of the session's shown as /proc/consoles: `consoles`, in the kernel's
    // format, and when `lineIsConsole` also the program's /dev/ttyS0 (its
    // numbers are known only inside the bench, so a shell adds them there).
    // The list stays in the session's folder as "consoles".
    bool startWithConsoles(
        const QByteArray &consoles, bool lineIsConsole, const TargetProgram::Command &command);
    QProcess &process() { return bench; }

    // Everything written so far (collected as it arrives).
    QByteArray standardOutput();
    QByteArray standardError();
    // Wait until the output holds at least `size` bytes, and no longer: a
    // test compares the output as soon as it is as long as expected, so that
    // more output than expected fails at once. False after `milliseconds`.
    bool waitForStandardOutput(int size, int milliseconds);
    bool waitForStandardError(int size, int milliseconds);
    // The same, or until the error output ends with `ending`, the last words
    // the program is expected to write: output that comes out shorter than
    // expected (bytes joined that should not be) then fails at once too.
    bool waitForStandardError(int size, const QByteArray &ending, int milliseconds);
    // Waits for the run to end by itself; false after `milliseconds`, or when
    // benchrun itself crashed.
    bool waitForFinished(int milliseconds);
    int exitCode() const { return bench.exitCode(); }
    // True when the program was still running at the end of --run-for and the
    // bench stopped it (benchrun then exits 0), rather than ending by itself.
    bool stoppedAfterRunTime();
    // Stops the program as a user at the terminal would, and waits for it.
    // Tests that wait for a program's own events stop it this way rather than
    // with --run-for, whose time counts from the bench's start.
    void stop();
    // True when stop() found the program still running: the interrupt the
    // bench passed on ended it (benchrun then exits 128 + SIGINT).
    bool stoppedWhileRunning();

    QString filePath(const QString &name) const { return folder.filePath(name); }
    QString recordPath() const;
    QList<Event> events();
    // The events of the device sides: the record without the launcher's own notes.
    QList<Event> deviceEvents();
    // The I2C transactions on bus 1, as "3e ok 80 28".
    QStringList transactions();
    // What the display showed at the end (startWithDisplay).
    QString snapshot() const;
    // Concatenated bytes of one channel ("serial.tx", "serial.rx").
    QByteArray bytesOf(const QString &channel);
    QStringList notesOf(const QString &side);
    // Waits until `side` has noted something that starts with `note` ("line
    // opened", "line closed"); false after `milliseconds`.
    bool waitForNote(const QString &side, const QString &note, int milliseconds);
    // What the program wrote on the line, cut into API frames by their length
    // field; a last piece too short for its length (or for a length at all)
    // comes last, as it is.
    QList<Frame> framesWritten();

    static QString benchrun();

private:
    bool startBench(const QStringList &line);

    QTemporaryDir folder;
    QProcess bench;
    QByteArray output;
    QByteArray errors;
};

#endif // BENCHSESSION_H
