#ifndef GUETTEURBURSTS_H
#define GUETTEURBURSTS_H

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>

// What guetteur writes for each burst, in Qt's default message form.
inline QByteArray guetteurState(bool open)
{
    return QByteArray("<debug> etat ouverture port : ") + (open ? '1' : '0') + '\n';
}

inline QByteArray guetteurBurst(const QByteArray &burst)
{
    QByteArray hex;
    for (char byte : burst)
        hex += QByteArray::number(quint8(byte), 16).rightJustified(2, '0');
    // The raw form is QDebug's own rendering of a byte array.
    QString raw;
    QDebug(&raw) << burst;
    return "Octets lus : " + QByteArray::number(burst.size()) + "\nTrame reçue:  \"" + hex
        + "\"\nTrame reçue:  " + raw.trimmed().toUtf8() + '\n';
}

#endif // GUETTEURBURSTS_H
