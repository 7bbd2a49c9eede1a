#ifndef BENCH_DEVICESIDE_H
#define BENCH_DEVICESIDE_H

#include <QByteArray>
#include <QObject>
#include <QStringList>

class Record;

// One simulated device of the bench (the serial line, the I2C bus, ...), as
// the launcher sees it. The launcher asks every side what the program needs
// (environment, preloads, how the namespace must look), starts the sides,
// runs the program, and stops the sides once the program has ended. A side
// serves from the launcher's event loop (or its own threads) and writes its
// traffic and notes into the shared record.
class DeviceSide : public QObject {
    Q_OBJECT

public:
    explicit DeviceSide(QObject *parent = nullptr) : QObject(parent) { }

    // NAME=VALUE pairs for the program only (never for an emulator).
    virtual QStringList programEnvironment() const { return {}; }
    // Libraries to preload into the program.
    virtual QStringList preloads() const { return {}; }
    // Arguments for bench-nsexec, e.g. {"--tty", "/dev/pts/4"}. Empty when the
    // side does not care; the launcher then runs the program without /dev/ttyS0.
    virtual QStringList namespaceArguments() const { return {}; }

    // Called before the program starts. False (with `error` set) stops the run.
    virtual bool start(Record *record, QString *error) = 0;
    // Called after the program has ended, once the events it left behind
    // have been served. False (with `error` set) when the side could not
    // finish its work (a file it had to write); the run then fails.
    virtual bool stop(QString *error)
    {
        (void)error;
        return true;
    }

    // A side that shows the program's standard output itself (a live view
    // that keeps its picture below the output) says so here; the launcher
    // then hands it every chunk the program writes, and what is left at the
    // end before stop().
    virtual bool takesProgramOutput() const { return false; }
    virtual void programOutput(const QByteArray &bytes) { (void)bytes; }
};

#endif // BENCH_DEVICESIDE_H
