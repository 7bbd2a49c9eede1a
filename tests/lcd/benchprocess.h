#ifndef BENCHPROCESS_H
#define BENCHPROCESS_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

// One run of a program under lcdbench, with its record and snapshot in a fresh
// folder. The program, the preload library and the emulator come from
// TargetProgram, so the same tests run the board's programs under qemu.
class BenchProcess {
public:
    struct Event {
        quint64 microseconds;
        QString channel;
        QString payload;
    };

    // program: a deliverable name ("lcdshow"), or a path given by the test.
    BenchProcess(const QString &program, const QStringList &benchOptions,
        const QStringList &programArguments = {});

    void start();
    bool finish(int milliseconds);

    QString filePath(const QString &name) const { return directory.filePath(name); }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    QByteArray standardOutput() const { return output; }
    QByteArray standardError() const { return errors; }
    QString snapshot() const;
    QVector<Event> record() const;
    // The i2c transactions of the record, as "3e ok 80 28".
    QStringList transactions() const;

    static QString lcdbench();

private:
    QTemporaryDir directory;
    QProcess process;
    QStringList arguments;
    QByteArray output;
    QByteArray errors;
};

#endif // BENCHPROCESS_H
