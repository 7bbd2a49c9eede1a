/*
 * Asks three I2C addresses for an acknowledgement and turns the answers into one report line.
 * probe() opens the bus, makes sure it can do a quick write and asks each address in turn; an
 * address it could not ask stays NotProbed. judge() touches no device: it works from the answers
 * alone, and rules out unprobed and held addresses before reading the rest as present or absent.
 */
#include "displayprobe.h"

#include "guidesections.h"
#include "report.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace DisplayProbe {

namespace {

    Answer quickWrite(int bus, int address)
    {
        // I2C_SLAVE fails with EBUSY when a kernel driver has claimed the address, where
        // I2C_SLAVE_FORCE would go through and disturb that driver.
        if (::ioctl(bus, I2C_SLAVE, static_cast<unsigned long>(address)) != 0)
            return errno == EBUSY ? HeldByDriver : NotProbed;
        i2c_smbus_ioctl_data request {};
        // In a quick transfer this direction bit is the whole message, which is why command stays
        // 0 and data may be null.
        request.read_write = I2C_SMBUS_WRITE;
        request.command = 0;
        request.size = I2C_SMBUS_QUICK;
        request.data = nullptr;
        if (::ioctl(bus, I2C_SMBUS, &request) == 0)
            return Answered;
        // Only these errors mean that no chip acknowledged. Another one, such as ETIMEDOUT, tells
        // nothing about the chip and must not be reported as an absence.
        return errno == ENXIO || errno == EREMOTEIO || errno == EIO ? Silent : NotProbed;
    }

    QString addressText(int address)
    {
        // Hex without a prefix, so 0x3e reads "3e" as in the fixed messages.
        return QString::number(address, 16);
    }

} // namespace

Answers probe(const QString &path)
{
    Answers answers;
    const int bus = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (bus < 0) {
        answers.reason = QStringLiteral("%1 cannot be opened: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return answers;
    }
    unsigned long functions = 0;
    // If the query itself fails, the second test is skipped. Either way the three answers keep
    // their NotProbed default and the reason reaches judge().
    if (::ioctl(bus, I2C_FUNCS, &functions) != 0 || !(functions & I2C_FUNC_SMBUS_QUICK)) {
        answers.reason = QStringLiteral(
            "the bus makes no quick write, and nothing else leaves the chips unchanged");
    } else {
        answers.lcd = quickWrite(bus, lcdAddress);
        answers.backlight = quickWrite(bus, backlightAddress);
        answers.backlightV5 = quickWrite(bus, backlightV5Address);
    }
    ::close(bus);
    return answers;
}

void judge(Report *report, const Answers &answers)
{
    const QString topic = QStringLiteral("display");
    // One unasked address of these two is enough to withhold a verdict, since a question not put
    // must not read as a missing chip.
    if (answers.lcd == NotProbed || answers.backlight == NotProbed) {
        report->doesNotApply(topic,
            QStringLiteral("not probed: %1")
                .arg(answers.reason.isEmpty() ? QStringLiteral("the bus refused the transfer")
                                              : answers.reason));
        return;
    }
    if (answers.lcd == HeldByDriver || answers.backlight == HeldByDriver) {
        report->fails(topic,
            QStringLiteral("a kernel driver holds %1")
                .arg(answers.lcd == HeldByDriver ? addressText(lcdAddress)
                                                 : addressText(backlightAddress)),
            QStringLiteral("remove the dtoverlay= line that loads a driver there, then reboot"),
            GuideSection::i2c);
        return;
    }
    const bool lcd = answers.lcd == Answered;
    const bool backlight = answers.backlight == Answered;
    const bool backlightV5 = answers.backlightV5 == Answered;
    // The address the programs use is tested before the version 5 one, so a module answering at
    // both 62 and 30 passes.
    if (lcd && backlight) {
        report->holds(
            topic, QStringLiteral("the LCD controller answers at 3e and the backlight at 62"));
    } else if (lcd && backlightV5) {
        report->fails(topic,
            QStringLiteral("the LCD controller answers at 3e, the backlight at 30 (a version 5 "
                           "module), where lcdshow and eclairage do not look"),
            QStringLiteral("a module whose backlight answers at 62"), GuideSection::i2c);
    } else if (lcd) {
        report->fails(topic,
            QStringLiteral("the LCD controller answers at 3e, no backlight at 62 or 30"),
            QStringLiteral("check the module's supply and wiring"), GuideSection::i2c);
    } else if (backlight || backlightV5) {
        report->fails(topic,
            QStringLiteral("a backlight answers at %1, no LCD controller at 3e")
                .arg(backlight ? addressText(backlightAddress) : addressText(backlightV5Address)),
            QStringLiteral("check the module's supply (many need 5 V: see the guide)"),
            GuideSection::i2c);
    } else {
        report->fails(topic, QStringLiteral("nothing answers at 3e, 62 or 30"),
            QStringLiteral("check the wiring (SDA pin 3, SCL pin 5) and the supply; without a "
                           "display, run atelier-doctor --only serial,relay"),
            GuideSection::i2c);
    }
}

} // namespace DisplayProbe
