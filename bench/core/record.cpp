#include "record.h"

#include <QMutexLocker>

#include <cstdio>

Record::Record()
{
    clock.start();
}

bool Record::open(const QString &path, QString *error)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the record %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString Record::hex(const QByteArray &data)
{
    QString text;
    text.reserve(data.size() * 3);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += QStringLiteral("%1").arg(quint8(data.at(i)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

void Record::bytes(const QString &channel, const QByteArray &data)
{
    event(channel, hex(data));
}

void Record::note(const QString &side, const QString &rawText)
{
    // One event a line, whatever the text holds.
    QString text = rawText;
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    event(QStringLiteral("note.") + side, text);
    if (liveNotes) {
        const QByteArray shown = QStringLiteral("[%1] %2\n").arg(side, text).toUtf8();
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
        std::fflush(stderr);
    }
}

void Record::event(const QString &channel, const QString &payload)
{
    QMutexLocker locker(&mutex);
    if (!file.isOpen())
        return;
    const QByteArray text
        = QStringLiteral("%1 %2 %3\n").arg(microseconds()).arg(channel, payload).toUtf8();
    file.write(text);
    file.flush();
}
