/*
 * Runs the checks in sequence on one shared Examination, whose report gathers their lines and
 * failures.
 */
#include "doctor.h"

#include "examination.h"
#include "i2ccheck.h"
#include "relaycheck.h"
#include "serialcheck.h"
#include "systemcheck.h"

namespace Doctor {

Result examine(const SystemView &view, const Identity &identity, int parts)
{
    Examination examination(view, identity);
    checkBoard(&examination);
    // Equality, not a bit test: "serial,i2c" gives 3 and skips this check, while naming all three
    // parts gives 7 and runs it.
    if (parts == AllParts)
        checkSystem(&examination);
    if (parts & SerialLine)
        checkSerial(&examination);
    if (parts & I2cBus)
        checkI2c(&examination);
    if (parts & Relay)
        checkRelay(&examination);
    return { examination.report.lines(), examination.report.failures() };
}

int partsOf(const QString &list)
{
    int parts = 0;
    // An empty list splits into one empty word, which gives 0.
    for (const QString &word : list.split(QLatin1Char(','))) {
        if (word == QLatin1String("serial"))
            parts |= SerialLine;
        else if (word == QLatin1String("i2c"))
            parts |= I2cBus;
        else if (word == QLatin1String("relay"))
            parts |= Relay;
        else
            return 0;
    }
    return parts;
}

} // namespace Doctor
