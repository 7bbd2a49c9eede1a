#ifndef RELEVEXPACE_H
#define RELEVEXPACE_H

#include "benchsession.h"

#include <QList>
#include <QString>
#include <QtTest>

// relevex's pace: a record, half a second of sleep, the next record. The
// frames are timed by the bench as their first byte reaches the line.
namespace relevexpace {

// The sleep alone; the record's own time only adds to it.
constexpr qint64 shortestGapMicroseconds = 450000;
// Four periods: far above what a busy machine adds to half a second, far
// below a program that sends every few seconds.
constexpr qint64 longestGapMicroseconds = 2000000;
// How long the test waits for the next frame, counted from the moment it saw
// the previous one; past that, the record's own times tell the gap exactly.
constexpr int nextFrameMilliseconds = 4000;

// Waits until `count()` reaches `wanted` records, each within
// nextFrameMilliseconds of the previous one, the first of the program's start
// (its first step, seen by the caller). On failure, `failure` says which
// record did not come.
template <typename Count> bool waitForRecords(Count count, int wanted, QString *failure)
{
    for (int record = 1; record <= wanted; ++record) {
        if (!QTest::qWaitFor([&]() { return count() >= record; }, nextFrameMilliseconds)) {
            *failure = record == 1
                ? QStringLiteral("no record within %1 s of the program's start")
                      .arg(nextFrameMilliseconds / 1000)
                : QStringLiteral("record %1 did not follow record %2 within %3 s: relevex sends "
                                 "less often than twice a second")
                      .arg(record)
                      .arg(record - 1)
                      .arg(nextFrameMilliseconds / 1000);
            return false;
        }
    }
    return true;
}

// The same for whole frames on the line: a frame counts once its last byte is
// there. The program's start is its opening of the line, which may take
// `startMilliseconds` (perhaps under an emulator); it sends its first record
// right after.
inline bool waitForFrames(BenchSession &bench, int wanted, int startMilliseconds, QString *failure)
{
    if (!bench.waitForNote(
            QStringLiteral("serial"), QStringLiteral("line opened"), startMilliseconds)) {
        *failure = QStringLiteral("relevex did not open the line within %1 s")
                       .arg(startMilliseconds / 1000);
        return false;
    }
    const auto complete = [&bench]() {
        int frames = 0;
        for (const BenchSession::Frame &frame : bench.framesWritten()) {
            const QByteArray &bytes = frame.bytes;
            if (bytes.size() >= 3
                && bytes.size() == 4 + ((quint8(bytes.at(1)) << 8) | quint8(bytes.at(2))))
                ++frames;
        }
        return frames;
    };
    return waitForRecords(complete, wanted, failure);
}

// Empty when every gap between two frames lies within the bounds above; else
// the first gap that does not, in seconds.
inline QString gapOutsideThePace(const QList<BenchSession::Frame> &frames)
{
    for (int i = 1; i < frames.size(); ++i) {
        const qint64 gap = frames.at(i).microseconds - frames.at(i - 1).microseconds;
        if (gap < shortestGapMicroseconds || gap > longestGapMicroseconds)
            return QStringLiteral("frame %1 came %2 s after frame %3, outside %4 s to %5 s")
                .arg(i + 1)
                .arg(double(gap) / 1e6, 0, 'f', 3)
                .arg(i)
                .arg(double(shortestGapMicroseconds) / 1e6, 0, 'f', 2)
                .arg(double(longestGapMicroseconds) / 1e6, 0, 'f', 2);
    }
    return QString();
}

} // namespace relevexpace

#endif // RELEVEXPACE_H
