#ifndef TRAFFICRECORD_H
#define TRAFFICRECORD_H

#include <QByteArray>
#include <QFile>
#include <QString>

// The bench's record: one event a line, "MICROSECONDS CHANNEL PAYLOAD", with
// MICROSECONDS since the bench started and never decreasing.
class TrafficRecord {
public:
    bool open(const QString &path, QString *error);
    bool isOpen() const { return file.isOpen(); }
    void write(quint64 microseconds, const QString &channel, const QString &payload);

    // "80 28": upper-case hexadecimal bytes separated by single spaces.
    static QString hexBytes(const QByteArray &bytes);
    // "i2c.1.3e"
    static QString i2cChannel(int bus, quint8 address);
    // "ok", "ENXIO", ...: the word that starts the payload of a transaction.
    static QString resultWord(int error);

private:
    QFile file;
    quint64 last = 0;
};

#endif // TRAFFICRECORD_H
