#include "benchsession.h"
#include "boundedwait.h"
#include "guetteurbursts.h"

#include <QtTest>

// guetteur through the bench: bursts played to the line by a script.
class tst_Guetteur : public QObject {
    Q_OBJECT

private slots:
    void printsEachBurst_data();
    void printsEachBurst();
    void burstGap_data();
    void burstGap();
    void rawFormOfTheExample();
    void longStreamWaitsForItsPause();
    void noDevice();
};

namespace {

// What a run of guetteur's that prints its bursts waits for, each from the
// step before: its open of the line, which starts the script (start-up,
// seconds under an emulator, and the script's pauses before its last step,
// at most a few seconds here); then the last step's own time on the line,
// guetteur's 100 ms gap and a margin, by which the printing is done.
bool waitForLastStep(BenchSession &bench)
{
    return bench.waitForNote(
        QStringLiteral("serial"), QStringLiteral("script: last step started"), 20000);
}

constexpr int printedMilliseconds = 100 + 3000;

} // namespace

void tst_Guetteur::printsEachBurst_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<QByteArray>>("bursts");

    // guetteur ends a burst at a pause of over 100 ms. These pauses keep far
    // from that on either side; burstGap() pins it closely.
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

    QVERIFY2(waitForLastStep(bench), qPrintable(bench.notesOf("serial").join(", ")));
    bench.waitForStandardError(expected.size(), guetteurBurst(closing), printedMilliseconds);
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.standardOutput(), QByteArray());
    QCOMPARE(bench.process().state(), QProcess::Running);
    bench.stop();
}

void tst_Guetteur::burstGap_data()
{
    QTest::addColumn<int>("pause"); // scripted, in ms
    QTest::addColumn<bool>("joined");

    // A burst goes on through pauses of up to 100 ms. Closer than that by 40 ms
    // is what a busy bench can keep; further by 120 ms is what a busy program
    // can keep, since its 100 ms count only from its read of the first bytes.
    QTest::newRow("60 ms: one burst") << 60 << true;
    QTest::newRow("220 ms: two bursts") << 220 << false;
}

// The pause is measured in the bench's record, from when the last byte before
// it went out to when the first one after it did.
void tst_Guetteur::burstGap()
{
    QFETCH(int, pause);
    QFETCH(bool, joined);
    const QByteArray first = QByteArray::fromHex("7E000A");
    const QByteArray second = QByteArray::fromHex("4142");
    const QByteArray closing = QByteArray::fromHex("46494E");
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script",
            bench.writeScript(QStringLiteral("send 7E 00 0A\nwait %1\nsend 41 42\nwait "
                                             "1000\nsend 46 49 4E")
                                  .arg(pause)),
            "--run-for", "60" }));
    QByteArray expected = guetteurState(true)
        + (joined ? guetteurBurst(first + second) : guetteurBurst(first) + guetteurBurst(second))
        + guetteurBurst(closing);
    QVERIFY2(waitForLastStep(bench), qPrintable(bench.notesOf("serial").join(", ")));
    bench.waitForStandardError(expected.size(), guetteurBurst(closing), printedMilliseconds);
    const QByteArray printed = bench.standardError();
    bench.stop();

    qint64 lastOfFirst = -1;
    qint64 firstOfSecond = -1;
    int sent = 0;
    for (const BenchSession::Event &event : bench.events()) {
        if (event.channel != QLatin1String("serial.rx"))
            continue;
        if (sent == first.size() && firstOfSecond < 0)
            firstOfSecond = event.microseconds;
        sent += event.bytes().size();
        if (sent == first.size())
            lastOfFirst = event.microseconds;
    }
    QVERIFY2(lastOfFirst >= 0 && firstOfSecond >= 0, "the record does not show the pause");
    const qint64 kept = (firstOfSecond - lastOfFirst) / 1000;
    QVERIFY2(joined ? kept < 100 - 10 : kept > 100 + 100,
        qPrintable(QStringLiteral("the bench held the pause for %1 ms, too close to 100 ms "
                                  "to tell")
                       .arg(kept)));
    QVERIFY2(printed == expected,
        qPrintable(QStringLiteral("with the bytes %1 ms apart on the line, guetteur printed\n%2")
                       .arg(kept)
                       .arg(QString::fromUtf8(printed))));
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
    QVERIFY2(waitForLastStep(bench), qPrintable(bench.notesOf("serial").join(", ")));
    bench.waitForStandardError(expected.size(), printedMilliseconds);
    QCOMPARE(bench.standardError(), expected);
    bench.stop();
}

void tst_Guetteur::longStreamWaitsForItsPause()
{
    BenchSession bench;
    const QByteArray stream = QByteArray::fromHex("55AA").repeated(600);
    QVERIFY(bench.start(QStringLiteral("guetteur"),
        { "--serial-script", bench.writeScript("send 55 AA x 600"), "--run-for", "60" }));
    QVERIFY2(waitForLastStep(bench), qPrintable(bench.notesOf("serial").join(", ")));
    // The stream takes 1.25 s on the line at 9600 baud.
    WAIT_VERIFY(bench.standardError().contains("Octets lus"), 1250 + printedMilliseconds);
    // Nothing was printed before the whole stream had been sent.
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.rx")).size(), stream.size());
    const QByteArray expected = guetteurState(true) + guetteurBurst(stream);
    bench.waitForStandardError(expected.size(), 1000);
    QCOMPARE(bench.standardError(), expected);
    bench.stop();
}

void tst_Guetteur::noDevice()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("guetteur"), { "--no-serial-device", "--run-for", "120" }));
    // The 30 s count from its first message, however long it took to start
    // (seconds under an emulator).
    WAIT_VERIFY2(bench.standardError().startsWith(guetteurState(false)),
        bench.standardError().constData(), 20000);
    // The state, the device and the system's reason, then the state once the
    // wait for bytes has failed at once.
    const QByteArray expected = guetteurState(false)
        + "guetteur : /dev/ttyS0 : No such file or directory\n" + guetteurState(false);
    bench.waitForStandardError(expected.size(), 30000 + 10000);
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
