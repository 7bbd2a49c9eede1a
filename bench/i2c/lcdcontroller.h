#ifndef LCDCONTROLLER_H
#define LCDCONTROLLER_H

#include "i2cchip.h"

#include <QJsonObject>
#include <QString>

// An HD44780-compatible LCD controller behind an I2C control byte (bit 7: one
// more control byte follows the next byte; bit 6: data rather than instruction).
// It keeps display memory, character-generator memory, the address counter and
// the mode switches, and refuses an instruction that arrives while the previous
// one is still executing, as the real controller does.
class LcdController : public I2cChip {
public:
    static constexpr quint8 defaultAddress = 0x3E;
    static constexpr int visibleColumns = 16;

    // Execution times from the HD44780 data sheet (270 kHz oscillator), in µs.
    static constexpr quint64 clearOrHomeTime = 1520;
    static constexpr quint64 instructionTime = 37;
    static constexpr quint64 dataWriteTime = 41;
    static constexpr quint64 powerUpTime = 40000;
    static constexpr quint64 firstFunctionSetTime = 4100;
    static constexpr quint64 secondFunctionSetTime = 100;

    explicit LcdController(quint64 poweredAt = 0);
    // When the power came: the controller is busy with its internal reset for
    // powerUpTime after that.
    void setPoweredAt(quint64 microseconds) { busyUntil = microseconds + powerUpTime; }

    quint8 address() const override { return defaultAddress; }
    void write(quint64 microseconds, const QByteArray &bytes) override;
    QByteArray read(quint64 microseconds, int length) override;

    // What the glass shows: 16 characters per line, display codes, blank when off.
    QByteArray visibleCodes(int line) const;
    // The same as text, with the character set of the controller's ROM (code A00).
    QString visibleText(int line) const;
    static QString glyph(quint8 code);

    bool displayOn() const { return displaySwitch; }
    bool cursorShown() const { return cursorSwitch; }
    bool cursorBlinking() const { return blinkSwitch; }
    bool twoLineMode() const { return twoLines; }
    bool tallFont() const { return tallFontSwitch; }
    bool incrementing() const { return increment; }
    bool shiftsOnEntry() const { return entryShift; }
    int displayShift() const { return shift; }
    quint8 addressCounter() const { return counter; }
    bool addressingCharacterMemory() const { return inCharacterMemory; }
    quint8 displayMemory(quint8 address) const { return ddram[address & 0x7F]; }
    QByteArray customCharacter(int slot) const;
    // The dots the glass shows for a code, eight rows of five (see CharacterRom):
    // codes 0 to 7 from character-generator memory, 8 to 15 as their mirrors, the
    // others from the ROM.
    QByteArray characterPattern(quint8 code) const;
    // The visible column of the cursor on `line`, or -1 when it is not on the glass.
    int cursorColumn(int line) const;

    QJsonObject saveState() const;
    void loadState(const QJsonObject &state);

private:
    void execute(quint64 microseconds, quint8 byte, bool isData);
    void instruction(quint64 microseconds, quint8 code);
    void writeData(quint64 microseconds, quint8 value);
    bool validDisplayAddress(quint8 address) const;
    quint8 nextDisplayAddress(quint8 address, bool forward) const;
    int memoryWidth() const { return twoLines ? 40 : 80; }
    void moveShift(int by);

    quint8 ddram[128];
    quint8 cgram[64];
    quint8 counter = 0;
    bool inCharacterMemory = false;
    bool increment = true;
    bool entryShift = false;
    bool displaySwitch = false;
    bool cursorSwitch = false;
    bool blinkSwitch = false;
    bool twoLines = false;
    bool tallFontSwitch = false;
    int shift = 0;

    quint64 busyUntil = 0;
    quint8 lastCode = 0;
    bool lastWasData = false;
    bool executedAny = false;
    int functionSets = 0;
};

#endif // LCDCONTROLLER_H
