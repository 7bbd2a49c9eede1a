/*
 * Starts the bench launcher as a separate process around ordinary system programs and looks at its
 * exit status, its messages and the time it takes. No display or board program takes part, so a
 * failure here concerns the launcher alone.
 */
#include "benchprocess.h"

#include <QElapsedTimer>
#include <QtTest>

// The launcher itself: what it returns, and how it stops a program that never ends.
class tst_lcdbench : public QObject
{
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void runForStopsAfterTheTimeGiven();
};

void tst_lcdbench::exitStatus_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("program's own status") << QStringList{ "/bin/sh", "-c", "exit 3" } << 3 << QByteArray();
    // The shell sends the signal to itself ($$). A death by signal is reported as 128 plus its
    // number, here 143, as shells do.
    QTest::newRow("ended by a signal") << QStringList{ "/bin/sh", "-c", "kill -TERM $$" } << 128 + 15
                                       << QByteArray("ended by signal 15");
    QTest::newRow("no such program") << QStringList{ "/nonexistent/program" } << 127
                                     << QByteArray("cannot run /nonexistent/program");
}

void tst_lcdbench::exitStatus()
{
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QByteArray, message);

    QProcess bench;
    bench.start(BenchProcess::lcdbench(), QStringList{ "--" } + command);
    QVERIFY(bench.waitForFinished(30000));
    // The launcher has to exit normally even when its program was killed; the signal may show only
    // in the status.
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bench.exitCode(), status);
    const QByteArray errors = bench.readAllStandardError();
    if (message.isEmpty())
        QCOMPARE(errors, QByteArray());
    else
        QVERIFY2(errors.contains(message), errors.constData());
}

void tst_lcdbench::runForStopsAfterTheTimeGiven()
{
    QProcess bench;
    QElapsedTimer clock;
    // Started before the bench, so the measured time includes its start-up and can only exceed the
    // 800 ms.
    clock.start();
    // sleep ends on the interrupt, which is the planned end: status 0.
    bench.start(BenchProcess::lcdbench(), { "--run-for", "0.8", "--", "/bin/sleep", "30" });
    // The limit lies below the 30 s of sleep, so a bench that merely waited for its program would
    // fail here.
    QVERIFY(bench.waitForFinished(20000));
    QVERIFY2(clock.elapsed() >= 800, "not before the time given");
    QCOMPARE(bench.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_lcdbench)
#include "tst_lcdbench.moc"
