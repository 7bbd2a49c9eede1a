/*
 * Simulates a character display controller that takes timed byte writes and ignores what arrives
 * while it is busy. write() unpacks a transaction into instruction and data bytes with their
 * arrival times; execute() drops those before busyUntil and passes the rest to instruction() or
 * writeData(), which change the state and set the next busyUntil. Both memories share one address
 * counter, and inCharacterMemory tells which of them it points into. The visible picture is not
 * stored but worked out on request from ddram, shift and the counter.
 */
#include "lcdcontroller.h"

#include "characterrom.h"

#include <cstring>

namespace {

// I2C at 100 kHz: 9 clocks per byte, address byte included.
const quint64 byteTime = 90;

QString hexByte(quint8 value)
{
    return QStringLiteral("0x")
        + QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// Names an instruction by its highest set bit, tested in the same order as in instruction(); if
// the two differed, notes would name something other than what was executed. 0x38 has 0x20 as its
// highest bit, so it is a function set.
QString describe(quint8 code, bool isData)
{
    if (isData)
        return QStringLiteral("data %1").arg(hexByte(code));
    if (code & 0x80)
        return QStringLiteral("set display address %1").arg(hexByte(code));
    if (code & 0x40)
        return QStringLiteral("set character address %1").arg(hexByte(code));
    if (code & 0x20)
        return QStringLiteral("function set %1").arg(hexByte(code));
    if (code & 0x10)
        return QStringLiteral("shift %1").arg(hexByte(code));
    if (code & 0x08)
        return QStringLiteral("display control %1").arg(hexByte(code));
    if (code & 0x04)
        return QStringLiteral("entry mode %1").arg(hexByte(code));
    if (code & 0x02)
        return QStringLiteral("home %1").arg(hexByte(code));
    if (code & 0x01)
        return QStringLiteral("clear %1").arg(hexByte(code));
    return QStringLiteral("instruction 0x00");
}

} // namespace

LcdController::LcdController(quint64 poweredAt)
{
    // State after the internal reset: cleared, one line, display off, increment.
    std::memset(ddram, 0x20, sizeof ddram);
    std::memset(cgram, 0, sizeof cgram);
    busyUntil = poweredAt + powerUpTime;
}

void LcdController::write(quint64 microseconds, const QByteArray &bytes)
{
    int index = 0;
    while (index < bytes.size()) {
        // Bit 0x40 of a control byte selects data, bit 0x80 says that one byte follows and then
        // another control byte. Without 0x80 all remaining bytes are of the one kind. So 80 01 40
        // 41 is the instruction 0x01, then the data byte 0x41.
        const quint8 control = static_cast<quint8>(bytes.at(index++));
        const bool isData = control & 0x40;
        if (control & 0x80) {
            if (index < bytes.size()) {
                // A byte counts from the moment it has fully arrived: the address byte, the index
                // bytes before it and itself make index + 2. In 80 01 40 41 the 0x01 at index 1
                // arrives after 3 * 90 = 270 us, the 0x41 at index 3 after 450 us.
                execute(microseconds + byteTime * (index + 2), static_cast<quint8>(bytes.at(index)),
                    isData);
                ++index;
            }
            continue;
        }
        for (; index < bytes.size(); ++index)
            execute(microseconds + byteTime * (index + 2), static_cast<quint8>(bytes.at(index)),
                isData);
    }
}

QByteArray LcdController::read(quint64 microseconds, int length)
{
    // Busy flag and address counter, as an instruction-register read gives them.
    const quint8 status = static_cast<quint8>((microseconds < busyUntil ? 0x80 : 0) | counter);
    // All bytes of the answer repeat the one status. The counter stays within seven bits, which
    // leaves 0x80 for the busy flag.
    return QByteArray(length, static_cast<char>(status));
}

void LcdController::execute(quint64 microseconds, quint8 byte, bool isData)
{
    // An ignored byte changes neither the counter nor busyUntil, and later bytes of the same
    // transaction are still tried. A byte exactly at busyUntil is accepted.
    if (microseconds < busyUntil) {
        const QString previous = executedAny
            ? QStringLiteral("while %1 was still executing").arg(describe(lastCode, lastWasData))
            : QStringLiteral("during the controller's power-up");
        note(microseconds,
            QStringLiteral("instruction too early: %1 came %2 (%3 us early); ignored")
                .arg(describe(byte, isData), previous)
                .arg(busyUntil - microseconds));
        return;
    }
    executedAny = true;
    lastCode = byte;
    lastWasData = isData;
    if (isData)
        writeData(microseconds, byte);
    else
        instruction(microseconds, byte);
}

void LcdController::instruction(quint64 microseconds, quint8 code)
{
    // The highest set bit picks the instruction and lower bits are its parameters, so the tests
    // must run from 0x80 down. 0x0C stops at 0x08: display on, cursor and blinking off. 0x00
    // matches nothing and just takes instructionTime.
    quint64 duration = instructionTime;
    if (code & 0x80) {
        counter = code & 0x7F;
        inCharacterMemory = false;
        // The counter keeps such an address; writeData() loses bytes there until the counter steps
        // into a valid range.
        if (!validDisplayAddress(counter))
            note(microseconds,
                QStringLiteral("display address %1 is outside display memory")
                    .arg(hexByte(counter)));
    } else if (code & 0x40) {
        counter = code & 0x3F;
        inCharacterMemory = true;
    } else if (code & 0x20) {
        twoLines = code & 0x08;
        tallFontSwitch = code & 0x04;
        ++functionSets;
        // The first two function sets have durations of their own; from the third on the normal
        // time applies.
        if (functionSets == 1)
            duration = firstFunctionSetTime;
        else if (functionSets == 2)
            duration = secondFunctionSetTime;
        // Moving by 0 wraps shift into the width that goes with the new line mode.
        moveShift(0);
    } else if (code & 0x10) {
        const bool right = code & 0x04;
        if (code & 0x08) {
            moveShift(right ? 1 : -1);
        } else {
            if (inCharacterMemory)
                counter = (counter + (right ? 1 : -1)) & 0x3F;
            else
                counter = nextDisplayAddress(counter, right);
        }
    } else if (code & 0x08) {
        displaySwitch = code & 0x04;
        cursorSwitch = code & 0x02;
        blinkSwitch = code & 0x01;
    } else if (code & 0x04) {
        increment = code & 0x02;
        entryShift = code & 0x01;
    } else if (code & 0x02) {
        counter = 0;
        inCharacterMemory = false;
        shift = 0;
        duration = clearOrHomeTime;
    } else if (code & 0x01) {
        std::memset(ddram, 0x20, sizeof ddram);
        counter = 0;
        inCharacterMemory = false;
        shift = 0;
        increment = true;
        duration = clearOrHomeTime;
    }
    busyUntil = microseconds + duration;
}

void LcdController::writeData(quint64 microseconds, quint8 value)
{
    busyUntil = microseconds + dataWriteTime;
    if (inCharacterMemory) {
        cgram[counter & 0x3F] = value;
        // The mask wraps the 64 bytes both ways: 0x3F + 1 gives 0, and 0 - 1 gives 0x3F.
        counter = (counter + (increment ? 1 : -1)) & 0x3F;
        return;
    }
    if (validDisplayAddress(counter))
        ddram[counter] = value;
    else
        note(microseconds,
            QStringLiteral("data %1 at address %2, outside display memory: lost")
                .arg(hexByte(value), hexByte(counter)));
    // The counter moves on even when the byte was lost. With entryShift the picture moves against
    // it, so the cursor keeps its column while the text slides.
    counter = nextDisplayAddress(counter, increment);
    if (entryShift)
        moveShift(increment ? -1 : 1);
}

bool LcdController::validDisplayAddress(quint8 address) const
{
    if (twoLines)
        return address < 0x28 || (address >= 0x40 && address < 0x68);
    return address < 0x50;
}

quint8 LcdController::nextDisplayAddress(quint8 address, bool forward) const
{
    // The end of one line leads to the start of the other, 0x27 to 0x40 and 0x67 to 0x00, and
    // backward likewise. Addresses outside the lines are simply counted on, within seven bits.
    if (twoLines) {
        if (forward)
            return address == 0x27 ? 0x40 : address == 0x67 ? 0x00 : (address + 1) & 0x7F;
        return address == 0x40 ? 0x27 : address == 0x00 ? 0x67 : (address - 1) & 0x7F;
    }
    if (forward)
        return address == 0x4F ? 0x00 : (address + 1) & 0x7F;
    return address == 0x00 ? 0x4F : (address - 1) & 0x7F;
}

void LcdController::moveShift(int by)
{
    const int width = memoryWidth();
    // In C++ % keeps the sign, so width is added before the second %. With a width of 40, one step
    // left from 0 gives -1 + 40 = 39, and shift stays within 0 to width - 1.
    shift = ((shift + by) % width + width) % width;
}

QByteArray LcdController::visibleCodes(int line) const
{
    QByteArray codes(visibleColumns, ' ');
    // Display off, the second line in one-line mode and a line other than 0 or 1 all give a full
    // row of blanks.
    if (!displaySwitch || (!twoLines && line != 0) || line < 0 || line > 1)
        return codes;
    const int width = memoryWidth();
    const int base = line == 0 ? 0x00 : 0x40;
    for (int column = 0; column < visibleColumns; ++column) {
        // A positive shift moves the text right: with shift 1, column 1 shows the line's first
        // address and column 0 its last.
        const int offset = ((column - shift) % width + width) % width;
        codes[column] = static_cast<char>(ddram[base + offset]);
    }
    return codes;
}

int LcdController::cursorColumn(int line) const
{
    // -1 means no cursor position on this line. The cursor and blink switches are not consulted
    // here.
    if (!displaySwitch || inCharacterMemory || !validDisplayAddress(counter))
        return -1;
    const int base = twoLines && counter >= 0x40 ? 0x40 : 0x00;
    if ((base == 0x40) != (line == 1))
        return -1;
    const int width = memoryWidth();
    const int column = ((counter - base + shift) % width + width) % width;
    return column < visibleColumns ? column : -1;
}

QString LcdController::visibleText(int line) const
{
    QString text;
    for (const char code : visibleCodes(line))
        text += glyph(static_cast<quint8>(code));
    return text;
}

QString LcdController::glyph(quint8 code)
{
    // Custom characters: codes 0 to 7, mirrored at 8 to 15.
    if (code < 0x10)
        return QString(QChar(0x2460 + (code & 0x07)));
    if (code < 0x20 || (code >= 0x80 && code <= 0xA0) || code == 0xFE)
        return QStringLiteral(" ");
    if (code == 0x5C)
        return QString(QChar(0x00A5));
    if (code == 0x7E)
        return QString(QChar(0x2192));
    if (code == 0x7F)
        return QString(QChar(0x2190));
    if (code < 0x80)
        return QString(QLatin1Char(static_cast<char>(code)));
    // 0xB1 gives 0xFF61 + 0x10 = 0xFF71.
    if (code <= 0xDF) // half-width katakana, in JIS X 0201 order
        return QString(QChar(0xFF61 + (code - 0xA1)));
    static const char16_t upper[32] = {
        0x03B1,
        0x00E4,
        0x03B2,
        0x03B5,
        0x03BC,
        0x03C3,
        0x03C1,
        0x0067,
        0x221A,
        0x00B9,
        0x006A,
        0x02E3,
        0x00A2,
        0x00A3,
        0x00F1,
        0x00F6,
        0x0070,
        0x0071,
        0x03B8,
        0x221E,
        0x03A9,
        0x00FC,
        0x03A3,
        0x03C0,
        0x0078,
        0x0079,
        0x5343,
        0x4E07,
        0x5186,
        0x00F7,
        0x0020,
        0x2588,
    };
    return QString(QChar(upper[code - 0xE0]));
}

QByteArray LcdController::customCharacter(int slot) const
{
    // Eight bytes per slot. The mask makes code 9 the same as slot 1, bytes 8 to 15 of cgram.
    return QByteArray(reinterpret_cast<const char *>(cgram + (slot & 0x07) * 8), 8);
}

QByteArray LcdController::characterPattern(quint8 code) const
{
    if (code >= 0x10)
        return CharacterRom::pattern(code);
    // Only the low five bits of each byte are dots.
    QByteArray rows = customCharacter(code);
    for (char &row : rows)
        row = static_cast<char>(row & 0x1F);
    return rows;
}

// busyUntil and the last code are left out: loadState() starts idle, and execute() records a new
// last code before a byte can be too early again.
QJsonObject LcdController::saveState() const
{
    QJsonObject state;
    state.insert(QStringLiteral("ddram"),
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(ddram), sizeof ddram).toHex()));
    state.insert(QStringLiteral("cgram"),
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(cgram), sizeof cgram).toHex()));
    state.insert(QStringLiteral("counter"), counter);
    state.insert(QStringLiteral("inCharacterMemory"), inCharacterMemory);
    state.insert(QStringLiteral("increment"), increment);
    state.insert(QStringLiteral("entryShift"), entryShift);
    state.insert(QStringLiteral("display"), displaySwitch);
    state.insert(QStringLiteral("cursor"), cursorSwitch);
    state.insert(QStringLiteral("blink"), blinkSwitch);
    state.insert(QStringLiteral("twoLines"), twoLines);
    state.insert(QStringLiteral("tallFont"), tallFontSwitch);
    state.insert(QStringLiteral("shift"), shift);
    state.insert(QStringLiteral("functionSets"), functionSets);
    state.insert(QStringLiteral("executedAny"), executedAny);
    return state;
}

void LcdController::loadState(const QJsonObject &state)
{
    const QByteArray display
        = QByteArray::fromHex(state.value(QStringLiteral("ddram")).toString().toLatin1());
    const QByteArray characters
        = QByteArray::fromHex(state.value(QStringLiteral("cgram")).toString().toLatin1());
    // Missing or wrongly sized contents leave that memory as it was instead of filling it in part.
    if (display.size() == int(sizeof ddram))
        std::memcpy(ddram, display.constData(), sizeof ddram);
    if (characters.size() == int(sizeof cgram))
        std::memcpy(cgram, characters.constData(), sizeof cgram);
    // Keys that are missing give 0 or false, except increment, which falls back to true as after
    // power-up.
    counter = static_cast<quint8>(state.value(QStringLiteral("counter")).toInt() & 0x7F);
    inCharacterMemory = state.value(QStringLiteral("inCharacterMemory")).toBool();
    increment = state.value(QStringLiteral("increment")).toBool(true);
    entryShift = state.value(QStringLiteral("entryShift")).toBool();
    displaySwitch = state.value(QStringLiteral("display")).toBool();
    cursorSwitch = state.value(QStringLiteral("cursor")).toBool();
    blinkSwitch = state.value(QStringLiteral("blink")).toBool();
    twoLines = state.value(QStringLiteral("twoLines")).toBool();
    tallFontSwitch = state.value(QStringLiteral("tallFont")).toBool();
    functionSets = state.value(QStringLiteral("functionSets")).toInt();
    executedAny = state.value(QStringLiteral("executedAny")).toBool();
    shift = state.value(QStringLiteral("shift")).toInt();
    // Wraps a stored shift into range; twoLines has to be restored before this, as the width goes
    // with it.
    moveShift(0);
    // A module that kept its state has long been powered.
    busyUntil = 0;
}
