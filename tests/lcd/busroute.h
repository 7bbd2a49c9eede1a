#ifndef BUSROUTE_H
#define BUSROUTE_H

#include "displaymodule.h"
#include "i2cbus.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Routes the driver's open, ioctl, write, read and close on /dev/i2c-1 into an
// in-process bus carrying the display module (the test links with
// -Wl,--wrap=open,... so only the driver's own calls come here).
// Every other path and descriptor goes to the C library.
struct BusRoute {
    struct Transfer {
        quint8 address;
        quint64 microseconds;
        QByteArray bytes;
        int error;
        // "3e 80 28": address and bytes, lower-case hex.
        QString text() const;
    };
    struct Opening {
        QString path;
        int flags;
    };
    struct Binding {
        int fd;
        unsigned long request;
        unsigned long address;
    };

    BusRoute();
    ~BusRoute();

    quint64 now() const;
    QStringList transferTexts(quint8 address = 0) const;

    bool busPresent = true;
    quint64 origin;
    I2cBus bus;
    DisplayModule module;
    QVector<Transfer> transfers;
    QVector<Opening> openings;
    QVector<Binding> bindings;
};

#endif // BUSROUTE_H
