#include "benchsession.h"
#include "guetteurbursts.h"

#include <QtTest>

// guetteur's 30 s of silence: monitoring ends, and what comes later is not read.
class tst_GuetteurSilence : public QObject {
    Q_OBJECT

private slots:
    void silenceEndsMonitoring();
};

void tst_GuetteurSilence::silenceEndsMonitoring()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript("wait 31500\nsend 7E 00 0A"), "--run-for", "80" }));
    const QByteArray expected = guetteurState(true) + guetteurState(false);
    QTRY_COMPARE_WITH_TIMEOUT(bench.standardError(), expected, 45000);

    qint64 opened = -1, closed = -1;
    for (const BenchSession::Event &event : bench.events()) {
        if (event.channel == QLatin1String("note.serial")
            && event.payload.startsWith("line opened"))
            opened = event.microseconds;
        if (event.channel == QLatin1String("note.serial")
            && event.payload == QLatin1String("line closed"))
            closed = event.microseconds;
    }
    QVERIFY(opened >= 0 && closed >= 0);
    QVERIFY2(closed - opened >= 30000000, qPrintable(QString::number(closed - opened)));

    // The late bytes find the line closed, and nothing more is printed.
    QTRY_VERIFY_WITH_TIMEOUT(
        !bench.notesOf(QStringLiteral("serial")).filter("bytes dropped").isEmpty(), 15000);
    QTest::qWait(300);
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.process().state(), QProcess::Running);
    bench.stop();
}

QTEST_GUILESS_MAIN(tst_GuetteurSilence)
#include "tst_guetteur_silence.moc"
