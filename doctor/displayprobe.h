#ifndef DISPLAYPROBE_H
#define DISPLAYPROBE_H

#include <QString>

class Report;

// Whether the display module's chips answer on the I2C bus, asked without
// changing them: for each address, an SMBus "quick write", the address with
// the write bit and no byte after it. A chip acknowledges its address or not,
// and with no byte there is no command, register or data for it to take; the
// LCD controller and the backlight controllers treat the first byte of a
// write as a control or register byte, and none comes. A read is not used: it
// is not a transfer the LCD controller is documented to take.
namespace DisplayProbe {

enum Answer {
    Answered, // the chip acknowledged its address
    Silent, // nothing acknowledged (ENXIO, EREMOTEIO, EIO)
    HeldByDriver, // a kernel driver has the address (EBUSY)
    NotProbed, // the bus cannot make the transfer, or it could not be asked
};

// The LCD controller, and the backlight controller where the programs look
// for it and where version 5.0 of the module has it.
constexpr int lcdAddress = 0x3e;
constexpr int backlightAddress = 0x62;
constexpr int backlightV5Address = 0x30;

struct Answers {
    Answer lcd = NotProbed;
    Answer backlight = NotProbed;
    Answer backlightV5 = NotProbed;
    QString reason; // why nothing was probed, when so
};

// Probes the three addresses on the bus device at `path`, an i2c-dev node
// (the caller has made sure of it).
Answers probe(const QString &path);

// What the answers mean for the programs, as one line of the report.
void judge(Report *report, const Answers &answers);

} // namespace DisplayProbe

#endif // DISPLAYPROBE_H
