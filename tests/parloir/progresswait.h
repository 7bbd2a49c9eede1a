#ifndef PROGRESSWAIT_H
#define PROGRESSWAIT_H

#include <QElapsedTimer>
#include <QString>
#include <QTest>

// Waits, running the event loop, until `done()` holds, for as long as
// something moves: gives up once `progress()` has returned the same value for
// `quietMs`, or after `mostMs` in all. A relay that is slow but working keeps
// the wait going, one that has stopped ends it soon, whatever the machine's
// load. Returns whether `done()` held; `quietFor`, if given, receives how long
// nothing had moved when the wait ended.
template <typename Done, typename Progress>
bool waitWhileProgressing(
    Done done, Progress progress, int quietMs, int mostMs, qint64 *quietFor = nullptr)
{
    QElapsedTimer all;
    QElapsedTimer quiet;
    all.start();
    quiet.start();
    auto last = progress();
    bool held = done();
    while (!held && quiet.elapsed() < quietMs && all.elapsed() < mostMs) {
        QTest::qWait(10);
        const auto now = progress();
        if (now != last) {
            last = now;
            quiet.restart();
        }
        held = done();
    }
    if (quietFor)
        *quietFor = quiet.elapsed();
    return held;
}

// A byte count for a failure message: "588 KB", "9.1 MB".
inline QString amount(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

// A duration for a failure message: "3.1 s".
inline QString seconds(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
}

#endif // PROGRESSWAIT_H
