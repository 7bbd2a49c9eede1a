#include "benchsession.h"
#include "guetteurbursts.h"

#include <QtTest>

// guetteur through the bench: bursts played to the line by a script.
class tst_Guetteur : public QObject {
    Q_OBJECT

private slots:
    void printsEachBurst_data();
    void printsEachBurst();
    void rawFormOfTheExample();
    void longStreamWaitsForItsPause();
    void noDevice();
};

void tst_Guetteur::printsEachBurst_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<QByteArray>>("bursts");

    // guetteur ends a burst at a pause of over 100 ms. Its reads cannot be
    // seen from the line, so the pauses keep far from that on either side: a
    // busy bench may stretch a short pause, a busy program read a long one late.
    QTest::newRow("one burst") << "send 7E 00 0A"
                               << QList<QByteArray> { QByteArray::fromHex("7E000A") };
    QTest::newRow("two bursts apart") << "send 7E 00 0A\nwait 1000\nsend 7E 00 04 08 52 43 48 1A"
                                      << QList<QByteArray> { QByteArray::fromHex("7E000A"),
                                             QByteArray::fromHex("7E0004085243481A") };
    QTest::newRow("short pauses join frames into one burst")
        << "send 7E 00 0A\nwait 10\nsend 41 42\nwait 10\nsend 43"
        << QList<QByteArray> { QByteArray::fromHex("7E000A414243") };
    QTest::newRow("a long pause splits a frame")
        << "send 7E 00 06 88\nwait 1000\nsend 52 43 48 00 0C 8E"
        << QList<QByteArray> { QByteArray::fromHex("7E000688"),
               QByteArray::fromHex("524348000C8E") };
    QTest::newRow("zero, quote, backslash and high bytes")
        << "send 00 22 5C 7F 80 FE FF 41"
        << QList<QByteArray> { QByteArray::fromHex("00225C7F80FEFF41") };
}

void tst_Guetteur::printsEachBurst()
{
    QFETCH(QString, script);
    QFETCH(QList<QByteArray>, bursts);
    // One more burst, a second after the row's own, closes what it printed:
    // its lines must come right after the row's, with nothing between.
    const QByteArray closing = QByteArray::fromHex("46494E");
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript(script + "\nwait 1000\nsend 46 49 4E"), "--run-for",
            "60" }));
    QByteArray expected = guetteurState(true);
    for (const QByteArray &burst : bursts)
        expected += guetteurBurst(burst);
    expected += guetteurBurst(closing);

    bench.waitForStandardError(expected.size(), 15000);
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.standardOutput(), QByteArray());
    QCOMPARE(bench.process().state(), QProcess::Running);
    bench.stop();
}

void tst_Guetteur::rawFormOfTheExample()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript("send 7E 00 0A"), "--run-for", "60" }));
    const QByteArray expected("<debug> etat ouverture port : 1\n"
                              "Octets lus : 3\n"
                              "Trame reçue:  \"7e000a\"\n"
                              "Trame reçue:  \"~\\x00\\n\"\n");
    bench.waitForStandardError(expected.size(), 15000);
    QCOMPARE(bench.standardError(), expected);
    bench.stop();
}

void tst_Guetteur::longStreamWaitsForItsPause()
{
    BenchSession bench;
    const QByteArray stream = QByteArray::fromHex("55AA").repeated(600);
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript("send 55 AA x 600"), "--run-for", "60" }));
    QTRY_VERIFY_WITH_TIMEOUT(bench.standardError().contains("Octets lus"), 20000);
    // Nothing was printed before the whole stream had been sent.
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.rx")).size(), stream.size());
    const QByteArray expected = guetteurState(true) + guetteurBurst(stream);
    bench.waitForStandardError(expected.size(), 5000);
    QCOMPARE(bench.standardError(), expected);
    bench.stop();
}

void tst_Guetteur::noDevice()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"), { "--no-serial-device", "--run-for", "120" }));
    // The 30 s count from its first message, however long it took to start.
    QTRY_VERIFY_WITH_TIMEOUT(bench.standardError().startsWith(guetteurState(false)), 60000);
    // The state, the device and the system's reason, then the state once the
    // wait for bytes has failed at once.
    const QByteArray expected = guetteurState(false)
        + "guetteur : /dev/ttyS0 : No such file or directory\n" + guetteurState(false);
    bench.waitForStandardError(expected.size(), 45000);
    QCOMPARE(bench.standardError(), expected);
    // Then it idles: what it wrote up to its end, a moment later, is still
    // just that, and it was running when it was stopped.
    QTest::qWait(300);
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), qPrintable(bench.notesOf("bench").join(", ")));
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.standardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Guetteur)
#include "tst_guetteur.moc"
