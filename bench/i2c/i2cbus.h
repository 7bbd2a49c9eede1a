#ifndef I2CBUS_H
#define I2CBUS_H

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

class I2cChip;

// One simulated bus: the chips that answer at their addresses, and the bus
// itself, which carries one transaction at a time at 100 kHz.
class I2cBus {
public:
    static constexpr quint64 byteTime = 90; // µs per byte with its acknowledge, at 100 kHz

    void attach(I2cChip *chip);
    // The chip at `address` takes `transactions` more transactions (0: none),
    // then is off the bus: it no longer acknowledges, as if unplugged.
    void takeOffAfter(quint8 address, int transactions);

    // One write transaction started by the program at `microseconds`.
    // 0 when a chip acknowledged its address, ENXIO when none did.
    int write(quint8 address, quint64 microseconds, const QByteArray &bytes);
    int read(quint8 address, quint64 microseconds, int length, QByteArray *bytes);

private:
    quint64 occupy(quint64 microseconds, int byteCount);
    // The chip that acknowledges `address` for this transaction, or none.
    I2cChip *acknowledging(quint8 address);

    QMap<quint8, I2cChip *> chips;
    QMap<quint8, int> transactionsBeforeLeaving;
    quint64 freeAt = 0;
};

#endif // I2CBUS_H
