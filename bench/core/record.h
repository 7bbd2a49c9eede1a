#ifndef BENCH_RECORD_H
#define BENCH_RECORD_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QString>

// The traffic record of one bench run: one event a line,
//   MICROSECONDS CHANNEL PAYLOAD
// with the time counted on a monotonic clock from the bench's start. Device
// sides write bytes (upper-case hex, one space apart) or notes (free text,
// channel "note.SIDE"). Lines are flushed as they are written so that the
// record can be followed while the program runs. Safe to use from any thread.
class Record
{
public:
    Record();

    // Opens FILE for the record; without a file, events are only echoed (if asked).
    bool open(const QString &path, QString *error);
    // Also print notes on standard error as they happen (the bench's live view).
    void setLiveNotes(bool live) { liveNotes = live; }

    qint64 microseconds() const { return clock.nsecsElapsed() / 1000; }
    void bytes(const QString &channel, const QByteArray &data);
    void note(const QString &side, const QString &text);
    // Any other event; the payload must be one line (e.g. "ok 3E 80 01" on i2c.1.3e).
    void event(const QString &channel, const QString &payload);

    static QString hex(const QByteArray &data);

private:
    QElapsedTimer clock;
    QFile file;
    QMutex mutex;
    bool liveNotes = false;
};

#endif // BENCH_RECORD_H
