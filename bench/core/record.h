#ifndef BENCH_RECORD_H
#define BENCH_RECORD_H

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>

// The traffic record of one bench run: one event a line,
//   MICROSECONDS CHANNEL PAYLOAD
// with the time counted on CLOCK_MONOTONIC from the bench's start, never
// decreasing from one line to the next. Device sides write bytes (upper-case
// hex, one space apart) or notes (free text, channel "note.SIDE"). A side that
// knows when its event happened (the I2C side takes the program's own time of
// each transaction) passes that time; an event that comes in later than one
// already written takes the time of that one. Lines are flushed as they are
// written so that the record can be followed while the program runs. Safe to
// use from any thread.
class Record {
public:
    // How a note reaches standard error besides the record.
    enum class Echo {
        WhenLive, // only with setLiveNotes(true)
        Always, // remarks a person must see even without the live view
    };

    Record();

    // Opens FILE for the record; without a file, events are only echoed (if asked).
    bool open(const QString &path, QString *error);
    // Also print notes on standard error as they happen (the bench's live view).
    void setLiveNotes(bool live) { liveNotes = live; }

    // CLOCK_MONOTONIC nanoseconds that count as microsecond 0.
    quint64 originNanoseconds() const { return origin; }
    qint64 microseconds() const;

    // `at` is the time of the event in the record's microseconds; -1 for now.
    void bytes(const QString &channel, const QByteArray &data, qint64 at = -1);
    void note(const QString &side, const QString &text, qint64 at = -1, Echo echo = Echo::WhenLive);
    // Any other event; the payload must be one line (e.g. "ok 80 01" on i2c.1.3e).
    void event(const QString &channel, const QString &payload, qint64 at = -1);

    static quint64 monotonicNanoseconds();
    static QString hex(const QByteArray &data);

private:
    quint64 origin;
    QFile file;
    QMutex mutex;
    qint64 last = 0;
    bool liveNotes = false;
};

#endif // BENCH_RECORD_H
