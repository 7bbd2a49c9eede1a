#ifndef LCDSHOWPACE_H
#define LCDSHOWPACE_H

#include "benchsession.h"

#include <QString>
#include <QtTest>

// lcdshow's pace: its first texts, "sleep", five seconds of sleep, "sleep
// end", its last texts, then a scroll step every 250 ms for ever.
namespace lcdshowpace {

// Waits until lcdshow has scrolled `steps` times, each wait counted from its
// step before: its start (seconds under an emulator), its sleep, its scroll
// steps. On failure, `failure` says which step did not come.
inline bool waitForScrolling(BenchSession &run, int steps, QString *failure)
{
    const QString scroll = QStringLiteral("3e ok 80 1c");
    if (!QTest::qWaitFor([&]() { return run.standardOutput().contains("sleep\n"); }, 20000)) {
        *failure = QStringLiteral("lcdshow did not reach its sleep within 20 s of its start");
        return false;
    }
    if (!QTest::qWaitFor(
            [&]() { return run.standardOutput().contains("sleep end\n"); }, 5000 + 3000)) {
        *failure = QStringLiteral("lcdshow did not wake from its 5 s sleep within 8 s");
        return false;
    }
    if (!QTest::qWaitFor(
            [&]() { return run.transactions().count(scroll) >= steps; }, steps * 250 + 3000)) {
        *failure = QStringLiteral("lcdshow did not scroll %1 times within %2 ms of its sleep")
                       .arg(steps)
                       .arg(steps * 250 + 3000);
        return false;
    }
    return true;
}

} // namespace lcdshowpace

#endif // LCDSHOWPACE_H
