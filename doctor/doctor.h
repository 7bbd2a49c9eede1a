#ifndef DOCTOR_H
#define DOCTOR_H

#include <QStringList>

class SystemView;
struct Identity;

// One run of every check asked for, in the order of the guide: the board and
// the system (always), then the serial line, I2C and the relay.
namespace Doctor {

enum Part { SerialLine = 1, I2cBus = 2, Relay = 4, AllParts = SerialLine | I2cBus | Relay };

struct Result {
    QStringList lines; // the report, as printed
    int failures = 0;
};

Result examine(const SystemView &view, const Identity &identity, int parts);

// "serial,i2c" as parts; 0 for a word that names none.
int partsOf(const QString &list);

} // namespace Doctor

#endif // DOCTOR_H
