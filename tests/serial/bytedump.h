#ifndef BYTEDUMP_H
#define BYTEDUMP_H

#include <QByteArray>

// Bytes as the programs trace them: "0x%02X " for each, unsigned, upper-case,
// a space after every byte, the last one included.
inline QByteArray byteDump(const QByteArray &bytes)
{
    QByteArray text;
    for (char byte : bytes)
        text += QByteArray("0x")
            + QByteArray::number(quint8(byte), 16).rightJustified(2, '0').toUpper() + ' ';
    return text;
}

#endif // BYTEDUMP_H
