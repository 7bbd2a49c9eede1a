#ifndef I2CSIDE_H
#define I2CSIDE_H

#include "deviceside.h"
#include "displaymodule.h"
#include "i2cbus.h"
#include "i2cbusserver.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QCommandLineParser;
class TerminalView;

// The I2C side of the bench: bus 1 with the display module on it, served to
// the program through the preload library libbench-i2c.so, which makes
// /dev/i2c-1 exist for the program and hands every transaction to the bus
// server here. Transactions go into the record as i2c.BUS.ADDR (result word,
// then the bytes), reads as note.i2c, the chips' remarks as note.lcd and
// note.backlight (also shown on standard error at once).
class I2cSide : public DeviceSide {
    Q_OBJECT

public:
    static constexpr int displayBus = 1;

    struct Options {
        // false (no I2C option given): nothing is loaded into the program; like
        // every program of the bench, it finds none of the host's buses
        bool attached = true;
        bool busPresent = true; // false: the library is loaded, but there is no bus at all
        QString library; // the preload library
        bool live = false; // draw the display in the terminal
        QString snapshotPath; // what the display shows at the end
        QString picturePath; // the same as a PNG picture
        QString statePath; // the module's state, loaded before and saved after
        // Chips taken off the bus: address, transactions taken first (0: none)
        QMap<quint8, int> chipsLeaving;
    };

    explicit I2cSide(const Options &options, QObject *parent = nullptr);
    ~I2cSide() override;

    static void addOptions(QCommandLineParser *parser);
    static bool readOptions(const QCommandLineParser &parser, Options *options, QString *error);
    // The library built beside this bench.
    static QString defaultPreloadLibrary();

    // "i2c.1.3e"
    static QString channel(int bus, quint8 address);
    // "ok", "ENXIO", ...: the word that starts the payload of a transaction.
    static QString resultWord(int error);

    QStringList programEnvironment() const override;
    QStringList preloads() const override;
    bool start(Record *record, QString *error) override;
    bool stop(QString *error) override;
    bool takesProgramOutput() const override { return options.live; }
    void programOutput(const QByteArray &bytes) override;

    DisplayModule *display() { return &module; }

private:
    void served(quint64 microseconds, int bus, quint8 address, bool isRead, int error,
        const QByteArray &bytes);

    Options options;
    Record *record = nullptr;
    std::unique_ptr<QTemporaryDir> directory;
    I2cBus bus;
    DisplayModule module;
    I2cBusServer server;
    TerminalView *view = nullptr;
    struct HeldNote {
        quint64 microseconds;
        QString side;
        QString text;
    };
    QList<HeldNote> heldNotes;
    bool stateLoaded = false;
    bool busUsed = false;
};

#endif // I2CSIDE_H
