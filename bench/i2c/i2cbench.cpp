/*
 * Ties together the simulated bus, the display module and the server a program reaches them
 * through, and turns each served transaction into a line for the record. start() listens on a
 * socket in a new temporary folder, programEnvironment() gives its path, and stop() removes both.
 * Times are microseconds from an origin that must be the same here and in the server. Notes raised
 * during a transaction wait in heldNotes until its line is out.
 */
#include "i2cbench.h"

#include "trafficrecord.h"

#include <QDir>

#include <ctime>

I2cBench::I2cBench(QObject *parent) :
    QObject(parent), origin(monotonicNanoseconds()), library(defaultPreloadLibrary()), module(0)
{
    module.attachTo(&bus);
    server.addBus(displayBus, &bus);
    server.setTimeOrigin(origin);
    // The server emits this once the bus call has returned, so heldNotes is complete by then.
    connect(&server, &I2cBusServer::served, this, &I2cBench::served);
    // A note arises while a chip takes a transaction: it goes into the record
    // after the line of that transaction.
    connect(&module, &DisplayModule::note, this,
        [this](quint64 microseconds, const QString &side, const QString &text) {
            heldNotes.append(
                qMakePair(microseconds, QStringLiteral("note.") + side + QLatin1Char(' ') + text));
        });
}

I2cBench::~I2cBench()
{
    stop();
}

quint64 I2cBench::monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
}

QString I2cBench::defaultPreloadLibrary()
{
    return QStringLiteral(BENCH_I2C_DEFAULT_LIBRARY);
}

void I2cBench::setTimeOrigin(quint64 nanoseconds)
{
    origin = nanoseconds;
    server.setTimeOrigin(nanoseconds);
}

bool I2cBench::start(QString *error)
{
    directory.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bench-i2c-XXXXXX")));
    if (!directory->isValid()) {
        *error
            = QStringLiteral("cannot create a temporary folder: %1").arg(directory->errorString());
        return false;
    }
    return server.listen(directory->filePath(QStringLiteral("bus.sock")), error);
}

void I2cBench::stop()
{
    // The server goes first because it removes its socket file, which lies in the folder deleted
    // next.
    server.close();
    directory.reset();
}

QStringList I2cBench::programEnvironment() const
{
    // Without a folder, before start() or after stop(), the socket path is empty; the environment
    // has to be taken between the two.
    const QString socket = directory ? directory->filePath(QStringLiteral("bus.sock")) : QString();
    return QStringList {
        QStringLiteral("BENCH_I2C_SOCKET=") + socket,
        QStringLiteral("BENCH_I2C_BUSES=") + (busPresent ? QString::number(displayBus) : QString()),
    };
}

void I2cBench::served(quint64 microseconds, int busNumber, quint8 address, bool isRead, int error,
    const QByteArray &bytes)
{
    const QString result = TrafficRecord::resultWord(error);
    const QString hex = TrafficRecord::hexBytes(bytes);
    if (isRead) {
        emit event(microseconds, QStringLiteral("note.i2c"),
            QStringLiteral("read bus %1 address %2: %3%4")
                .arg(busNumber)
                .arg(address, 2, 16, QLatin1Char('0'))
                .arg(result, hex.isEmpty() ? QString() : QLatin1Char(' ') + hex));
    } else {
        emit event(microseconds, TrafficRecord::i2cChannel(busNumber, address),
            hex.isEmpty() ? result : result + QLatin1Char(' ') + hex);
    }
    // Copied and cleared before emitting, so that notes added by a slot neither disturb this loop
    // nor get lost.
    const auto notes = heldNotes;
    heldNotes.clear();
    for (const auto &held : notes) {
        // The channel name contains no space, so the first one ends it: "note.lcd some text"
        // splits into "note.lcd" and "some text".
        const int space = held.second.indexOf(QLatin1Char(' '));
        emit event(held.first, held.second.left(space), held.second.mid(space + 1));
    }
    module.checkForChange();
}
