/*
 * Passes transactions to the chip at their address and keeps the time of the bus. A chip is given
 * the moment its transaction gets the bus, which may be later than the moment the program asked
 * for it.
 */
#include "i2cbus.h"

#include "i2cchip.h"

#include <cerrno>

void I2cBus::attach(I2cChip *chip)
{
    chips.insert(chip->address(), chip);
}

void I2cBus::takeOffAfter(quint8 address, int transactions)
{
    transactionsBeforeLeaving.insert(address, qMax(transactions, 0));
}

I2cChip *I2cBus::acknowledging(quint8 address)
{
    const auto leaving = transactionsBeforeLeaving.find(address);
    if (leaving != transactionsBeforeLeaving.end()) {
        // The count stays at 0, so the chip remains off. Starting from 2, two transactions pass
        // and the third finds no chip.
        if (*leaving == 0)
            return nullptr;
        --*leaving;
    }
    return chips.value(address);
}

quint64 I2cBus::occupy(quint64 microseconds, int byteCount)
{
    // A transaction waits for the previous one to leave the bus.
    const quint64 start = qMax(microseconds, freeAt);
    // The extra byte is the address: two bytes sent at 1000 hold a free bus until 1000 + 90 * 3 =
    // 1270, and a request made at 1100 starts at 1270.
    freeAt = start + byteTime * quint64(byteCount + 1);
    return start;
}

int I2cBus::write(quint8 address, quint64 microseconds, const QByteArray &bytes)
{
    I2cChip *chip = acknowledging(address);
    if (!chip) {
        occupy(microseconds, 0);
        return ENXIO;
    }
    chip->write(occupy(microseconds, bytes.size()), bytes);
    return 0;
}

int I2cBus::read(quint8 address, quint64 microseconds, int length, QByteArray *bytes)
{
    I2cChip *chip = acknowledging(address);
    if (!chip) {
        occupy(microseconds, 0);
        return ENXIO;
    }
    *bytes = chip->read(occupy(microseconds, length), length);
    return 0;
}
