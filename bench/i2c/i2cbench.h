#ifndef I2CBENCH_H
#define I2CBENCH_H

#include "displaymodule.h"
#include "i2cbus.h"
#include "i2cbusserver.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The I2C side of the bench: bus 1 with the display module on it, served to the
// program through the preload library libbench-i2c.so.
//
// A launcher adds programEnvironment() to the program's environment and
// preloads() to its LD_PRELOAD, calls start() before starting the program and
// stop() after it ended, and writes event() into its record.
class I2cBench : public QObject {
    Q_OBJECT

public:
    static constexpr int displayBus = 1;

    explicit I2cBench(QObject *parent = nullptr);
    ~I2cBench() override;

    static quint64 monotonicNanoseconds();
    // The library built beside this bench.
    static QString defaultPreloadLibrary();

    // Microsecond 0 of the record, as CLOCK_MONOTONIC nanoseconds (default: construction).
    void setTimeOrigin(quint64 nanoseconds);
    void setPreloadLibrary(const QString &path) { library = path; }
    // Without the bus, /dev/i2c-1 does not exist for the program (it is still emulated:
    // the program never reaches a real device).
    void setBusPresent(bool present) { busPresent = present; }

    bool start(QString *error);
    void stop();

    QStringList programEnvironment() const;
    QStringList preloads() const { return QStringList { library }; }

    DisplayModule *display() { return &module; }

signals:
    // One line for the record: a transaction or a note of a chip.
    void event(quint64 microseconds, const QString &channel, const QString &payload);

private:
    void served(quint64 microseconds, int bus, quint8 address, bool isRead, int error,
        const QByteArray &bytes);

    quint64 origin;
    QString library;
    bool busPresent = true;
    std::unique_ptr<QTemporaryDir> directory;
    I2cBus bus;
    DisplayModule module;
    I2cBusServer server;
    QList<QPair<quint64, QString>> heldNotes;
};

#endif // I2CBENCH_H
