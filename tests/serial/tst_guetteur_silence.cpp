#include "benchsession.h"
#include "boundedwait.h"
#include "guetteurbursts.h"

#include <QtTest>

// guetteur's 30 s of silence: monitoring ends, and what comes later is not read.
class tst_GuetteurSilence : public QObject {
    Q_OBJECT

private slots:
    void silenceEndsMonitoring();
};

// The time of the last note of the serial side that begins with `text`, -1 before there is one.
static qint64 lineNote(BenchSession &bench, const QString &text)
{
    qint64 at = -1;
    for (const BenchSession::Event &event : bench.events()) {
        if (event.channel == QLatin1String("note.serial") && event.payload.startsWith(text))
            at = event.microseconds;
    }
    return at;
}

void tst_GuetteurSilence::silenceEndsMonitoring()
{
    // Every time here counts from guetteur's own open of the line (the
    // script's clock too), not from the start of the bench or the program.
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript("wait 31500\nsend 7E 00 0A"), "--run-for", "120" }));
    // Its start-up may take seconds under an emulator.
    WAIT_VERIFY(lineNote(bench, QStringLiteral("line opened")) >= 0, 20000);
    const qint64 opened = lineNote(bench, QStringLiteral("line opened"));

    // It closes the line after 30 s of silence, and says so once it has.
    WAIT_VERIFY(lineNote(bench, QStringLiteral("line closed")) >= 0, 30000 + 10000);
    const qint64 closed = lineNote(bench, QStringLiteral("line closed"));
    QVERIFY2(closed - opened >= 30000000, qPrintable(QString::number(closed - opened)));
    // One open, its own: nothing opened the line before it to look at it
    // (an open raises the modem lines), so the 30 s count from that one.
    QCOMPARE(
        bench.notesOf(QStringLiteral("serial")).filter(QStringLiteral("line opened")).size(), 1);
    const QByteArray expected = guetteurState(true) + guetteurState(false);
    bench.waitForStandardError(expected.size(), 2000);
    QCOMPARE(bench.standardError(), expected);

    // The late bytes, 31.5 s after the open, find the line closed, and nothing
    // more is printed: what it wrote up to its end, once they were dropped,
    // is still just the two states, and it was idling when it was stopped.
    WAIT_VERIFY(!bench.notesOf(QStringLiteral("serial")).filter("bytes dropped").isEmpty(),
        int(31500 - (closed - opened) / 1000) + 5000);
    QTest::qWait(300);
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), qPrintable(bench.notesOf("bench").join(", ")));
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.standardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_GuetteurSilence)
#include "tst_guetteur_silence.moc"
