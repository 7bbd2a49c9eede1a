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

// How long a relay in good health may take to do what a test waits for,
// counted from the test's own action or the relay's event that calls for it:
// a turn or two of its loop, a few milliseconds, with a margin for a loaded
// machine (sanitizers, tests side by side). A relay that never does it fails
// by name within that time. Qt's QTRY_ macros wait three times their bound
// before they fail, which a fault in the relay turned into ctest's timeout.
constexpr int soonMs = 3000;

// Waits, running the event loop, until `done()` holds, for `ms` at most, and
// looks at it every few milliseconds, however busy the loop: a state that
// holds only for a while is seen. Returns whether it held.
template <typename Done> bool waitUntil(Done done, int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    bool held = done();
    while (!held && elapsed.elapsed() < ms) {
        QTest::qWait(5);
        held = done();
    }
    return held;
}

// Waits, running the event loop, until `expr` holds, for `ms` at most.
#define VERIFY2_WITHIN(expr, message, ms)                                                          \
    do {                                                                                           \
        if (!waitUntil([&]() { return bool(expr); }, ms))                                          \
            QVERIFY2(expr, qPrintable(QStringLiteral("not within %1 ms: ").arg(ms) + (message)));  \
    } while (false)
#define VERIFY_WITHIN(expr, ms) VERIFY2_WITHIN(expr, QStringLiteral(#expr), ms)
#define VERIFY_SOON(expr) VERIFY_WITHIN(expr, soonMs)
// Waits until `actual` equals `expected`, for `ms` at most, then compares them.
#define COMPARE_WITHIN(actual, expected, ms)                                                       \
    do {                                                                                           \
        waitUntil([&]() { return bool((actual) == (expected)); }, ms);                             \
        QCOMPARE(actual, expected);                                                                \
    } while (false)
#define COMPARE_SOON(actual, expected) COMPARE_WITHIN(actual, expected, soonMs)

// How long a relay at work may go without any visible progress (a count that
// grows, a text that comes) before a wait for its work gives up, and the most
// such a wait lasts in all.
constexpr int quietMs = 4000;
constexpr int mostMs = 60000;
// Waits while `progress` moves, until `expr` holds; fails with `message`.
#define VERIFY_WHILE_PROGRESSING(expr, progress)                                                   \
    do {                                                                                           \
        qint64 quietFor = 0;                                                                       \
        if (!waitWhileProgressing([&]() { return bool(expr); }, [&]() { return progress; },        \
                quietMs, mostMs, &quietFor))                                                       \
            QVERIFY2(expr,                                                                         \
                qPrintable(QStringLiteral("nothing moved for %1: ").arg(seconds(quietFor))         \
                    + QStringLiteral(#expr)));                                                     \
    } while (false)
// Waits while `actual` changes, until it equals `expected`, then compares them.
#define COMPARE_WHILE_PROGRESSING(actual, expected)                                                \
    do {                                                                                           \
        waitWhileProgressing([&]() { return bool((actual) == (expected)); },                       \
            [&]() { return actual; }, quietMs, mostMs);                                            \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#endif // PROGRESSWAIT_H
