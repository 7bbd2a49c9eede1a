/*
 * Turns the I2C options into a simulated bus that the program can reach, and what happens on it
 * into record lines and end-of-run files. The constructor wires bus, module and server together;
 * start() loads a saved state and then opens the socket, after which the server's signals drive
 * the work. Notes raised during a transaction collect in heldNotes until served() has recorded
 * that transaction. stop() closes the server before it writes snapshot, picture and state.
 */
#include "i2cside.h"

#include "benchfiles.h"
#include "displaypicture.h"
#include "optionfile.h"
#include "record.h"
#include "terminalview.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>

namespace {
// Names without their leading dashes, shared by addOptions() and readOptions(). Messages and help
// texts spell them out again by hand, so a renamed option has to be changed there too.
const QString displayOption = QStringLiteral("lcd");
const QString liveOption = QStringLiteral("lcd-live");
const QString snapshotOption = QStringLiteral("lcd-snapshot");
const QString pictureOption = QStringLiteral("lcd-picture");
const QString stateOption = QStringLiteral("lcd-state");
const QString noBusOption = QStringLiteral("no-i2c-bus");
const QString libraryOption = QStringLiteral("i2c-library");
const QString absentOption = QStringLiteral("i2c-absent");
const QString absentAfterOption = QStringLiteral("i2c-absent-after");

// "0x3e" or "3e": one of the display module's two chips.
bool readChipAddress(const QString &text, quint8 *address, QString *error)
{
    bool ok = false;
    // Base 16 takes the text with or without 0x. The full uint is compared, before the cast to
    // quint8: 13e is refused here, while a cast first would have turned it into 3e.
    const uint value = text.toUInt(&ok, 16);
    if (!ok
        || (value != LcdController::defaultAddress
            && value != BacklightController::defaultAddress)) {
        *error = QStringLiteral("no chip at %1 to take off the bus: the display module has 0x%2 "
                                "and 0x%3")
                     .arg(text)
                     .arg(LcdController::defaultAddress, 2, 16, QLatin1Char('0'))
                     .arg(BacklightController::defaultAddress, 2, 16, QLatin1Char('0'));
        return false;
    }
    *address = quint8(value);
    return true;
}

// --i2c-absent ADDR (off the bus from the start) and --i2c-absent-after ADDR:N.
bool readChipsLeaving(const QCommandLineParser &parser, QMap<quint8, int> *chips, QString *error)
{
    for (const QString &text : parser.values(absentOption)) {
        quint8 address = 0;
        if (!readChipAddress(text, &address, error))
            return false;
        chips->insert(address, 0);
    }
    for (const QString &text : parser.values(absentAfterOption)) {
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        // 0x3e:3 splits into the address 0x3e and the count 3. Without a colon ok stays false; a
        // count that is negative, no number or too large for int is refused as well. 0 means the
        // same as --i2c-absent.
        const int transactions = colon < 0 ? -1 : text.mid(colon + 1).toInt(&ok);
        if (!ok || transactions < 0) {
            *error = QStringLiteral("--i2c-absent-after takes ADDR:N (N transactions before the "
                                    "chip leaves the bus), not %1")
                         .arg(text);
            return false;
        }
        quint8 address = 0;
        if (!readChipAddress(text.left(colon), &address, error))
            return false;
        // insert() replaces an earlier entry, so the last count given for an address wins, also
        // over an --i2c-absent for the same chip, because those were read first.
        chips->insert(address, transactions);
    }
    return true;
}

// QSaveFile puts the new contents in place only in commit(), so a failed or short write leaves an
// existing file at path as it was.
bool saveFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size()
        && file.commit();
}
} // namespace

I2cSide::I2cSide(const Options &options, QObject *parent) :
    DeviceSide(parent), options(options), module(0)
{
    module.attachTo(&bus);
    for (auto chip = options.chipsLeaving.cbegin(); chip != options.chipsLeaving.cend(); ++chip)
        bus.takeOffAfter(chip.key(), chip.value());
    server.addBus(displayBus, &bus);
    connect(&server, &I2cBusServer::served, this, &I2cSide::served);
    // The module powers up as the program starts (the last one started before
    // the bus is used: a shell may exec it), unless it kept its state.
    connect(&server, &I2cBusServer::programStarted, this, [this](quint64 microseconds) {
        // start() sets stateLoaded before the server listens, so a restored module gets no new
        // power-up time. The first transaction sets busUsed, so a program started later leaves the
        // time alone.
        if (!stateLoaded && !busUsed)
            module.lcd().setPoweredAt(microseconds);
    });
    // A note arises while a chip takes a transaction: it goes into the record
    // after the line of that transaction.
    connect(&module, &DisplayModule::note, this,
        [this](quint64 microseconds, const QString &side, const QString &text) {
            heldNotes.append({ microseconds, side, text });
        });
}

I2cSide::~I2cSide()
{
    // Covers a side that is destroyed without stop(); after stop() this is a second close.
    server.close();
}

void I2cSide::addOptions(QCommandLineParser *parser)
{
    parser->addOptions({
        { displayOption, QStringLiteral("Attach the 16x2 RGB display module to I2C bus 1.") },
        { liveOption,
            QStringLiteral("Draw the display in the terminal while the program runs "
                           "(implies --lcd).") },
        { snapshotOption,
            QStringLiteral("Write what the display shows at the end to FILE (implies --lcd)."),
            QStringLiteral("FILE") },
        { pictureOption,
            QStringLiteral("Draw the display as it looks at the end into FILE, a PNG picture "
                           "(implies --lcd)."),
            QStringLiteral("FILE") },
        { stateOption,
            QStringLiteral("Load the display module's state from FILE if it exists, save it "
                           "there at the end (implies --lcd)."),
            QStringLiteral("FILE") },
        { noBusOption,
            QStringLiteral("Load the I2C library but give the program no I2C bus at all.") },
        { libraryOption, QStringLiteral("The I2C preload library to load into the program."),
            QStringLiteral("LIB"), defaultPreloadLibrary() },
        { absentOption,
            QStringLiteral("Take the display module's chip at ADDR (0x3e or 0x62) off the bus: "
                           "it does not acknowledge (implies --lcd)."),
            QStringLiteral("ADDR") },
        { absentAfterOption,
            QStringLiteral("Let the chip at ADDR take N transactions, then take it off the bus "
                           "(implies --lcd)."),
            QStringLiteral("ADDR:N") },
    });
}

bool I2cSide::readOptions(const QCommandLineParser &parser, Options *options, QString *error)
{
    options->attached = false;
    // attached defaults to true, so it is cleared first and then set by any one of these options.
    // The default value of --i2c-library does not count as set, so it attaches nothing by itself.
    for (const QString &name : { displayOption, liveOption, snapshotOption, pictureOption,
             stateOption, noBusOption, libraryOption, absentOption, absentAfterOption })
        options->attached = options->attached || parser.isSet(name);
    options->busPresent = !parser.isSet(noBusOption);
    options->library = parser.value(libraryOption);
    options->live = parser.isSet(liveOption);
    options->snapshotPath = parser.value(snapshotOption);
    options->picturePath = parser.value(pictureOption);
    options->statePath = parser.value(stateOption);
    // Written at the end: a path that cannot take them is told before the run.
    const struct {
        QString option;
        QString path;
        QString what;
    } outputs[] = {
        { snapshotOption, options->snapshotPath, QStringLiteral("write the snapshot") },
        { pictureOption, options->picturePath, QStringLiteral("write the picture") },
        { stateOption, options->statePath, QStringLiteral("save the display module's state") },
    };
    for (const auto &output : outputs) {
        if (!output.path.isEmpty()
            && !OptionFile::writable(
                QStringLiteral("--") + output.option, output.path, output.what, error))
            return false;
    }
    if (parser.isSet(noBusOption) && parser.isSet(displayOption)) {
        *error = QStringLiteral("--lcd and --no-i2c-bus exclude each other");
        return false;
    }
    if (!readChipsLeaving(parser, &options->chipsLeaving, error))
        return false;
    // Has to follow readChipsLeaving(), which fills chipsLeaving.
    if (parser.isSet(noBusOption) && !options->chipsLeaving.isEmpty()) {
        *error = QStringLiteral("--no-i2c-bus has no chip to take off the bus");
        return false;
    }
    return true;
}

QString I2cSide::defaultPreloadLibrary()
{
    return BenchFiles::i2cLibrary();
}

QString I2cSide::channel(int bus, quint8 address)
{
    // The address is padded to two hex digits: address 8 on bus 1 gives i2c.1.08.
    return QStringLiteral("i2c.%1.%2").arg(bus).arg(address, 2, 16, QLatin1Char('0'));
}

QString I2cSide::resultWord(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("ok");
    case ENXIO:
        return QStringLiteral("ENXIO");
    case ENOENT:
        return QStringLiteral("ENOENT");
    case EINVAL:
        return QStringLiteral("EINVAL");
    case EIO:
        return QStringLiteral("EIO");
    case EMSGSIZE:
        return QStringLiteral("EMSGSIZE");
    default:
        // An error without a name above keeps its number: 110 gives E110.
        return QStringLiteral("E%1").arg(error);
    }
}

QStringList I2cSide::preloads() const
{
    if (!options.attached)
        return {};
    // Loaded even when busPresent is false; programEnvironment() then hands it an empty bus list.
    return { options.library };
}

QStringList I2cSide::programEnvironment() const
{
    if (!options.attached)
        return {};
    // start() creates the folder and stop() removes it, so the socket path is empty unless this is
    // called between the two. The file name must match the one start() listens on.
    const QString socket = directory ? directory->filePath(QStringLiteral("bus.sock")) : QString();
    return QStringList {
        QStringLiteral("BENCH_I2C_SOCKET=") + socket,
        QStringLiteral("BENCH_I2C_BUSES=")
            + (options.busPresent ? QString::number(displayBus) : QString()),
    };
}

bool I2cSide::start(Record *record, QString *error)
{
    this->record = record;
    if (!options.attached)
        return true;
    if (!QFile::exists(options.library)) {
        *error = QStringLiteral("no I2C preload library at %1").arg(options.library);
        return false;
    }
    // A state file that does not exist yet is no error: the module starts fresh and stop() creates
    // the file. One that exists but cannot be loaded ends the start.
    if (!options.statePath.isEmpty() && QFile::exists(options.statePath)) {
        QFile state(options.statePath);
        if (!state.open(QIODevice::ReadOnly) || !module.loadState(state.readAll())) {
            *error = QStringLiteral("cannot read the display module's state %1")
                         .arg(options.statePath);
            return false;
        }
        stateLoaded = true;
    }
    directory.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bench-i2c-XXXXXX")));
    if (!directory->isValid()) {
        *error
            = QStringLiteral("cannot create a temporary folder: %1").arg(directory->errorString());
        return false;
    }
    // Set before listen(), so that the first program to connect is already timed from the record's
    // origin.
    server.setTimeOrigin(record->originNanoseconds());
    if (!server.listen(directory->filePath(QStringLiteral("bus.sock")), error))
        return false;
    if (options.live) {
        view = new TerminalView(&module, stdout, this);
        connect(&module, &DisplayModule::changed, view, &TerminalView::displayChanged);
        // Called once by hand for the display as it is now, possibly a restored one; the signal
        // connected above covers what changes later.
        view->displayChanged();
    }
    return true;
}

void I2cSide::programOutput(const QByteArray &bytes)
{
    if (view)
        view->programOutput(bytes);
}

bool I2cSide::stop(QString *error)
{
    if (!options.attached)
        return true;
    // The server closes first, so that no transaction changes the module while the files below are
    // written; then the folder of its socket goes. The first file that fails ends the function,
    // and later ones are not attempted.
    server.close();
    directory.reset();
    if (view)
        view->finish();
    if (!options.snapshotPath.isEmpty()
        && !saveFile(options.snapshotPath, module.snapshot().toUtf8())) {
        *error = QStringLiteral("--lcd-snapshot %1: cannot write the snapshot")
                     .arg(options.snapshotPath);
        return false;
    }
    if (!options.picturePath.isEmpty() && !DisplayPicture::save(module, options.picturePath)) {
        *error
            = QStringLiteral("--lcd-picture %1: cannot write the picture").arg(options.picturePath);
        return false;
    }
    if (!options.statePath.isEmpty() && !saveFile(options.statePath, module.saveState())) {
        *error = QStringLiteral("--lcd-state %1: cannot save the display module's state")
                     .arg(options.statePath);
        return false;
    }
    return true;
}

void I2cSide::served(quint64 microseconds, int busNumber, quint8 address, bool isRead, int error,
    const QByteArray &bytes)
{
    // Set for failed transactions too.
    busUsed = true;
    const qint64 at = qint64(microseconds);
    const QString result = resultWord(error);
    const QString hex = Record::hex(bytes);
    if (isRead) {
        record->note(QStringLiteral("i2c"),
            QStringLiteral("read bus %1 address %2: %3%4")
                .arg(busNumber)
                .arg(address, 2, 16, QLatin1Char('0'))
                .arg(result, hex.isEmpty() ? QString() : QLatin1Char(' ') + hex),
            at);
    } else {
        record->event(channel(busNumber, address),
            hex.isEmpty() ? result : result + QLatin1Char(' ') + hex, at);
    }
    // The list is copied and emptied before the loop, so a note that arrives while these are
    // recorded waits for the next transaction and does not alter the list being walked.
    const QList<HeldNote> notes = heldNotes;
    heldNotes.clear();
    for (const HeldNote &held : notes)
        record->note(held.side, held.text, qint64(held.microseconds), Record::Echo::Always);
    // Comes last, so that whatever a change sets off, such as the live view, follows the record
    // lines of the transaction that caused it.
    module.checkForChange();
}
