/*
 * Connects the pseudo-terminal, the paced sender and the XBee model, and writes what passes
 * between them into the record. readOptions() fills the options that start() later acts on. Bytes
 * from the program go to the record and then to the module, whose answers return through the Uart.
 * With a script, the module is muted and playNextStep() feeds the Uart instead, moved along by the
 * Uart's idle signal and the pause timer. stop() ends the pause and collects the last bytes
 * written.
 */
#include "serialside.h"

#include "optionfile.h"
#include "pseudoterminal.h"
#include "record.h"
#include "uart.h"
#include "xbeemodule.h"

#include <QCommandLineParser>
#include <QTimer>

namespace {
const QString lineSide = QStringLiteral("serial");
const QString moduleSide = QStringLiteral("xbee");
} // namespace

SerialSide::SerialSide(const Options &options, QObject *parent) :
    DeviceSide(parent), options(options)
{
}

void SerialSide::addOptions(QCommandLineParser *parser)
{
    parser->addOptions({
        { QStringLiteral("no-serial-device"),
            QStringLiteral("Run the program with no /dev/ttyS0 at all.") },
        { QStringLiteral("xbee-channel"),
            QStringLiteral("The channel the XBee module answers to CH (default 0x0C)."),
            QStringLiteral("VALUE") },
        { QStringLiteral("xbee-mute"),
            QStringLiteral("The XBee module decodes what it receives but never answers.") },
        { QStringLiteral("serial-script"),
            QStringLiteral("Play this timed byte script to the line instead of answering."),
            QStringLiteral("FILE") },
    });
}

bool SerialSide::readOptions(const QCommandLineParser &parser, Options *options, QString *error)
{
    options->device = !parser.isSet(QStringLiteral("no-serial-device"));
    options->mute = parser.isSet(QStringLiteral("xbee-mute"));
    options->scriptPath = parser.value(QStringLiteral("serial-script"));
    // Only the path is checked here; the script is loaded in start().
    if (!options->scriptPath.isEmpty()
        && !OptionFile::readable(QStringLiteral("--serial-script"), options->scriptPath,
            QStringLiteral("read the script"), error))
        return false;
    if (parser.isSet(QStringLiteral("xbee-channel"))) {
        bool ok = false;
        // Base 0 follows the C prefixes, so 0x0C and 12 both give channel 12.
        const uint value = parser.value(QStringLiteral("xbee-channel")).toUInt(&ok, 0);
        // The bound comes before the narrowing to quint8, which would turn 0x100 into 0.
        if (!ok || value > 0xFF) {
            *error = QStringLiteral("--xbee-channel wants a byte value, e.g. 0x0C");
            return false;
        }
        options->channel = quint8(value);
    }
    return true;
}

QStringList SerialSide::namespaceArguments() const
{
    // The slave's path exists only once start() has opened the line, so before that the list is
    // empty.
    if (!options.device || !line)
        return {};
    return { QStringLiteral("--tty"), line->slavePath() };
}

bool SerialSide::start(Record *record, QString *error)
{
    this->record = record;
    if (!options.device)
        return true;
    if (!options.scriptPath.isEmpty() && !ByteScript::load(options.scriptPath, &script, error))
        return false;

    line = new PseudoTerminal(this);
    if (!line->open(error))
        return false;
    uart = new Uart(line, this);
    module = new XbeeModule(this);
    module->setChannel(options.channel);
    // With a script the module still decodes what the program writes, but only the script's bytes
    // go out on the line.
    module->setMute(options.mute || !options.scriptPath.isEmpty());
    pause = new QTimer(this);
    pause->setSingleShot(true);
    pause->setTimerType(Qt::PreciseTimer);
    connect(pause, &QTimer::timeout, this, &SerialSide::playNextStep);

    connect(line, &PseudoTerminal::received, this, [this](const QByteArray &bytes) {
        // Recorded before the module sees them, so the bytes stand in the record ahead of the
        // notes and answers they cause.
        this->record->bytes(QStringLiteral("serial.tx"), bytes);
        module->feed(bytes);
    });
    connect(line, &PseudoTerminal::lineOpened, this, [this]() {
        // Stamped with the last moment the line was seen closed: the program
        // is timed from its open, which this never comes after.
        const quint64 origin = this->record->originNanoseconds();
        // The last closed look can predate the record's origin. Without the clamp the unsigned
        // subtraction below would wrap around; with it the offset is 0. Dividing by 1000 turns
        // nanoseconds into microseconds.
        const quint64 closed = qMax(line->lastSeenClosed(), origin);
        this->record->note(lineSide,
            QStringLiteral("line opened, %1 baud, %2 bits a character")
                .arg(line->baudRate())
                .arg(line->bitsPerCharacter()),
            qint64((closed - origin) / 1000));
        // The script starts at the first open only; closing and reopening the line does not rewind
        // it.
        if (!script.steps.isEmpty() && !scriptStarted) {
            scriptStarted = true;
            this->record->note(lineSide, QStringLiteral("script started"));
            // Deferred to the event loop, so the terminal finishes its current look, including
            // handing over bytes already read, before the first step runs.
            QTimer::singleShot(0, this, &SerialSide::playNextStep);
        }
    });
    connect(line, &PseudoTerminal::lineClosed, this,
        [this]() { this->record->note(lineSide, QStringLiteral("line closed")); });
    connect(uart, &Uart::delivered, this, [this](const QByteArray &bytes) {
        this->record->bytes(QStringLiteral("serial.rx"), bytes);
    });
    connect(uart, &Uart::dropped, this, [this](const QByteArray &bytes) {
        this->record->note(lineSide,
            QStringLiteral("%1 bytes dropped, nobody reading the line: %2")
                .arg(bytes.size())
                .arg(Record::hex(bytes)));
    });
    connect(uart, &Uart::idle, this, [this]() {
        // The idle signal can arrive from within uart->send(), called by playNextStep() itself.
        // Going through the event loop keeps the steps from nesting.
        if (scriptStarted && nextStep < script.steps.size() && !pause->isActive())
            QTimer::singleShot(0, this, &SerialSide::playNextStep);
    });
    connect(module, &XbeeModule::note, this,
        [this](const QString &text) { this->record->note(moduleSide, text); });
    connect(module, &XbeeModule::answer, uart, &Uart::send);

    record->note(lineSide, QStringLiteral("/dev/ttyS0 is %1").arg(line->slavePath()));
    return true;
}

// Called at the script's start, on idle and when a pause ends. For "send 7E", "wait 250", "send
// 55", the first byte leaves, idle starts the 250 ms pause, and its timeout sends the last byte. A
// call that comes too early returns without using up a step.
void SerialSide::playNextStep()
{
    // Each step waits for the bytes before it to have left the line.
    if (!uart->isIdle() || pause->isActive())
        return;
    if (nextStep >= script.steps.size())
        return;
    // The index advances before the step is carried out, because sending may signal idle at once
    // and that handler compares nextStep with the script's size.
    const ByteScript::Step step = script.steps.at(nextStep++);
    if (step.bytes.isEmpty()) {
        pause->start(step.waitMilliseconds);
    } else {
        uart->send(step.bytes);
    }
    if (nextStep == script.steps.size())
        record->note(lineSide, QStringLiteral("script: last step started"));
}

bool SerialSide::stop(QString *error)
{
    (void)error;
    // Both pointers are null when the device is disabled. The pause is stopped first, so its
    // timeout cannot start another step.
    if (pause)
        pause->stop();
    if (line)
        line->drain();
    return true;
}
