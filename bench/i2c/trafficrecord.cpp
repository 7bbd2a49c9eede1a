/*
 * Writes bench events as lines of text and builds the words those lines are made of. The static
 * helpers touch no state; write() shares the open file and the last time written.
 */
#include "trafficrecord.h"

#include <cerrno>

bool TrafficRecord::open(const QString &path, QString *error)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the record %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void TrafficRecord::write(quint64 microseconds, const QString &channel, const QString &payload)
{
    if (!file.isOpen())
        return;
    // An event stamped earlier than its predecessor takes the predecessor's time: after 500, a 480
    // is written as 500.
    last = qMax(last, microseconds);
    QString line = QString::number(last) + QLatin1Char(' ') + channel;
    if (!payload.isEmpty())
        line += QLatin1Char(' ') + payload;
    line += QLatin1Char('\n');
    file.write(line.toUtf8());
    // Readers look at the record while the program still runs.
    file.flush();
}

QString TrafficRecord::hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString TrafficRecord::i2cChannel(int bus, quint8 address)
{
    // Two digits at least, zero-padded: address 8 on bus 1 gives "i2c.1.08".
    return QStringLiteral("i2c.%1.%2").arg(bus).arg(address, 2, 16, QLatin1Char('0'));
}

QString TrafficRecord::resultWord(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("ok");
    case ENXIO:
        return QStringLiteral("ENXIO");
    case ENOENT:
        return QStringLiteral("ENOENT");
    case EINVAL:
        return QStringLiteral("EINVAL");
    case EIO:
        return QStringLiteral("EIO");
    case EMSGSIZE:
        return QStringLiteral("EMSGSIZE");
    default:
        // Other errors keep their number, so 110 gives "E110".
        return QStringLiteral("E%1").arg(error);
    }
}
