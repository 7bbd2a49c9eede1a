/*
 * Keeps the registers of a simulated PWM LED driver and works out from them the light a person
 * would see. A write sets a register pointer and then stores values, and a read returns what the
 * pointer left by the last write selects. Colour, blinking and blink timing are computed from the
 * registers on each call and never cached, so a restored state counts at once.
 */
#include "backlightcontroller.h"

#include <QJsonArray>

namespace {

enum Register {
    Mode1 = 0x00,
    Mode2 = 0x01,
    Blue = 0x02,
    Green = 0x03,
    Red = 0x04,
    GroupDuty = 0x06,
    GroupPeriod = 0x07,
    Outputs = 0x08,
};

const quint8 sleepBit = 0x10;
const quint8 groupBlinkBit = 0x20;
const quint8 autoIncrementBit = 0x80;

} // namespace

BacklightController::BacklightController()
{
    // Power-on values: asleep, every output off, full group duty.
    const quint8 initial[registerCount] = { 0x11, 0x05, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00 };
    std::copy(initial, initial + registerCount, registers);
}

void BacklightController::write(quint64 microseconds, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const quint8 control = static_cast<quint8>(bytes.at(0));
    const bool autoIncrement = control & autoIncrementBit;
    // The pointer outlives the transaction, so a later read uses the register named here. Control
    // 0x82 selects register 2 with auto-increment; 0x0F selects 15, past the last register, which
    // the loop has to catch.
    pointer = control & 0x0F;
    for (int index = 1; index < bytes.size(); ++index) {
        if (pointer >= registerCount) {
            note(microseconds,
                QStringLiteral("write to register 0x%1, which does not exist: ignored")
                    .arg(pointer, 2, 16, QLatin1Char('0')));
        } else {
            registers[pointer] = static_cast<quint8>(bytes.at(index));
        }
        // Wraps from register 8 to 0. Without auto-increment every value goes to the same register
        // and the last one stays.
        if (autoIncrement)
            pointer = (pointer + 1) % registerCount;
    }
}

QByteArray BacklightController::read(quint64 microseconds, int length)
{
    Q_UNUSED(microseconds);
    QByteArray values;
    for (int index = 0; index < length; ++index)
        values.append(static_cast<char>(pointer < registerCount ? registers[pointer] : 0));
    return values;
}

quint8 BacklightController::channel(int led) const
{
    if (registers[Mode1] & sleepBit)
        return 0;
    // The lowest pair of bits belongs to LED 0: with 0x24 (binary 100100) LED 0 is in state 0, LED
    // 1 in state 1 and LED 2 in state 2.
    const int state = (registers[Outputs] >> (2 * led)) & 0x03;
    const quint8 duty = registers[Blue + led];
    switch (state) {
    case 0:
        return 0;
    case 1:
        return 0xFF;
    case 2:
        return duty;
    default:
        // Group dimming scales the channel; group blinking switches it on and off.
        if (registers[Mode2] & groupBlinkBit)
            return registers[GroupDuty] == 0 ? 0 : duty;
        // The product is an int and the division rounds down: duty 128 with group duty 128 gives
        // 16384 / 255 = 64. Group duty 255 leaves the duty as it is.
        return static_cast<quint8>(duty * registers[GroupDuty] / 255);
    }
}

BacklightController::Colour BacklightController::colour() const
{
    // LED numbers follow the registers, blue first, while Colour starts with red.
    return Colour { channel(2), channel(1), channel(0) };
}

bool BacklightController::blinking() const
{
    if (!(registers[Mode2] & groupBlinkBit) || registers[GroupDuty] == 0xFF
        || registers[GroupDuty] == 0)
        return false;
    if (registers[Mode1] & sleepBit)
        return false;
    // Only an LED under group control with a duty above 0 can be seen to blink.
    for (int led = 0; led < 3; ++led) {
        if (((registers[Outputs] >> (2 * led)) & 0x03) == 3 && registers[Blue + led] != 0)
            return true;
    }
    return false;
}

int BacklightController::blinkPeriodMilliseconds() const
{
    // Multiplies before dividing to keep the precision: register value 23 gives 24 * 1000 / 24 =
    // 1000 ms, and 0 gives 41 ms.
    return (registers[GroupPeriod] + 1) * 1000 / 24;
}

int BacklightController::blinkDuty() const
{
    return registers[GroupDuty];
}

QJsonObject BacklightController::saveState() const
{
    QJsonArray values;
    for (const quint8 value : registers)
        values.append(value);
    QJsonObject state;
    state.insert(QStringLiteral("registers"), values);
    state.insert(QStringLiteral("pointer"), pointer);
    return state;
}

void BacklightController::loadState(const QJsonObject &state)
{
    const QJsonArray values = state.value(QStringLiteral("registers")).toArray();
    if (values.size() == registerCount) {
        for (int index = 0; index < registerCount; ++index)
            registers[index] = static_cast<quint8>(values.at(index).toInt());
    }
    pointer = static_cast<quint8>(state.value(QStringLiteral("pointer")).toInt());
}
