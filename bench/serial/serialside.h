#ifndef BENCH_SERIALSIDE_H
#define BENCH_SERIALSIDE_H

#include "bytescript.h"
#include "deviceside.h"

class PseudoTerminal;
class QCommandLineParser;
class QTimer;
class Uart;
class XbeeModule;

// The serial side of the bench: /dev/ttyS0 in the program's namespace is the
// slave of a fresh pseudo-terminal; on the master side an XBee module answers,
// or a timed script plays bytes to the line. Traffic goes into the record as
// serial.tx (written by the program) and serial.rx (sent to it), notes as
// note.serial (the line) and note.xbee (the module's decoded view).
class SerialSide : public DeviceSide {
    Q_OBJECT

public:
    struct Options {
        bool device = true; // false: no /dev/ttyS0 at all
        quint8 channel = 0x0C;
        bool mute = false;
        QString scriptPath; // play this instead of answering
    };

    explicit SerialSide(const Options &options, QObject *parent = nullptr);

    static void addOptions(QCommandLineParser *parser);
    static bool readOptions(const QCommandLineParser &parser, Options *options, QString *error);

    QStringList namespaceArguments() const override;
    bool start(Record *record, QString *error) override;
    bool stop(QString *error) override;

private slots:
    void playNextStep();

private:
    Options options;
    Record *record = nullptr;
    PseudoTerminal *line = nullptr;
    Uart *uart = nullptr;
    XbeeModule *module = nullptr;
    ByteScript script;
    int nextStep = 0;
    bool scriptStarted = false;
    QTimer *pause = nullptr;
};

#endif // BENCH_SERIALSIDE_H
