#ifndef BENCHSESSION_H
#define BENCHSESSION_H

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One program run through benchrun, for the black-box tests: the program is
// found with TargetProgram (so the same tests run the armhf build under an
// emulator), its output is collected, and the traffic record is read back.
class BenchSession
{
public:
    struct Event {
        qint64 microseconds = 0;
        QString channel;
        QString payload;
        QByteArray bytes() const; // the payload read as hex bytes
    };

    BenchSession();
    ~BenchSession();

    // Writes a byte script into the session's folder and returns its path.
    QString writeScript(const QString &text);

    // Starts `benchrun BENCH-OPTIONS -- PROGRAM ARGS`.
    bool start(
        const QString &program, const QStringList &benchOptions, const QStringList &arguments = {});
    // Starts `benchrun BENCH-OPTIONS -- COMMAND...` for a host command (a shell,
    // a system tool), never under the emulator.
    bool startHostCommand(const QStringList &benchOptions, const QStringList &command);
    QProcess &process() { return bench; }

    // Everything written so far (collected as it arrives).
    QByteArray standardOutput();
    QByteArray standardError();
    // Waits for the run to end by itself; false after `milliseconds`.
    bool waitForFinished(int milliseconds);
    // Stops the program as a user at the terminal would, and waits for it.
    void stop();

    QString recordPath() const;
    QList<Event> events();
    // Concatenated bytes of one channel ("serial.tx", "serial.rx").
    QByteArray bytesOf(const QString &channel);
    QStringList notesOf(const QString &side);

    static QString benchrun();

private:
    bool startBench(const QStringList &line);

    QTemporaryDir folder;
    QProcess bench;
    QByteArray output;
    QByteArray errors;
};

#endif // BENCHSESSION_H
