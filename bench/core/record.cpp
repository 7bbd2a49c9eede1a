/*
 * Writes timed events to a text file, one per line. bytes() and note() format their payload and
 * pass it to event(), which takes the lock, settles the time and writes.
 */
#include "record.h"

#include <QMutexLocker>

#include <cstdio>
#include <ctime>

Record::Record() : origin(monotonicNanoseconds()) { }

quint64 Record::monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
}

qint64 Record::microseconds() const
{
    return qint64((monotonicNanoseconds() - origin) / 1000);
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
    return QString::fromLatin1(data.toHex(' ').toUpper());
}

void Record::bytes(const QString &channel, const QByteArray &data, qint64 at)
{
    event(channel, hex(data), at);
}

void Record::note(const QString &side, const QString &rawText, qint64 at, Echo echo)
{
    // One event a line, whatever the text holds.
    QString text = rawText;
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
    // The record gets the note first; the echo below does not depend on a record file being open.
    event(QStringLiteral("note.") + side, text, at);
    if (liveNotes || echo == Echo::Always) {
        const QByteArray shown = QStringLiteral("[%1] %2\n").arg(side, text).toUtf8();
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
        std::fflush(stderr);
    }
}

void Record::event(const QString &channel, const QString &payload, qint64 at)
{
    // The lock covers both `last` and the file, so lines from several threads neither mix nor go
    // back in time.
    QMutexLocker locker(&mutex);
    if (!file.isOpen())
        return;
    // A negative time means now. Times never decrease: an event at 1500 after one at 2000 is
    // written as 2000.
    last = qMax(last, at < 0 ? microseconds() : at);
    const QByteArray text = QStringLiteral("%1 %2 %3\n").arg(last).arg(channel, payload).toUtf8();
    file.write(text);
    // Flushed per event, so lines already written do not wait in the buffer.
    file.flush();
}
