#ifndef BACKLIGHTCONTROLLER_H
#define BACKLIGHTCONTROLLER_H

#include "i2cchip.h"

#include <QJsonObject>

// The module's backlight controller: a PWM LED driver with registers 0x00 to 0x08.
//   0x00 mode 1 (bit 4: sleep, oscillator off, LEDs dark)
//   0x01 mode 2 (bit 5: the group control blinks rather than dims)
//   0x02 blue, 0x03 green, 0x04 red, 0x05 unused channel (PWM duty, 0 to 255)
//   0x06 group duty, 0x07 group period ((value + 1) / 24 s when blinking)
//   0x08 output state, two bits per LED: off, on, PWM, PWM with group control
// A write is a register number (bit 7: auto-increment) followed by values.
class BacklightController : public I2cChip {
public:
    static constexpr quint8 defaultAddress = 0x62;
    static constexpr int registerCount = 9;

    struct Colour {
        quint8 red;
        quint8 green;
        quint8 blue;
        bool operator==(const Colour &other) const
        {
            return red == other.red && green == other.green && blue == other.blue;
        }
    };

    BacklightController();

    quint8 address() const override { return defaultAddress; }
    void write(quint64 microseconds, const QByteArray &bytes) override;
    QByteArray read(quint64 microseconds, int length) override;

    quint8 registerValue(int index) const { return registers[index]; }
    // The colour a person sees while the light is on.
    Colour colour() const;
    bool blinking() const;
    // Blink period in milliseconds and the share of it the light is on, in 1/256.
    int blinkPeriodMilliseconds() const;
    int blinkDuty() const;

    QJsonObject saveState() const;
    void loadState(const QJsonObject &state);

private:
    quint8 channel(int led) const;

    quint8 registers[registerCount];
    quint8 pointer = 0;
};

#endif // BACKLIGHTCONTROLLER_H
