#include "benchsession.h"
#include "bytedump.h"

#include <QtTest>

// sondeat through the bench: the query it writes and the reply it prints.
class tst_Sondeat : public QObject {
    Q_OBJECT

private slots:
    void printsTheReply_data();
    void printsTheReply();
    void noDevice();
};

namespace {

const QByteArray channelQuery = QByteArray::fromHex("7E0004085243481A");

} // namespace

void tst_Sondeat::printsTheReply_data()
{
    QTest::addColumn<QStringList>("benchOptions");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("count"); // what the read returns
    QTest::addColumn<QByteArray>("reply"); // what it prints

    QTest::newRow("module answers CH")
        << QStringList() << QString() << 10 << QByteArray::fromHex("7E000688524348000C8E");
    QTest::newRow("module on channel 0x1A") << QStringList { "--xbee-channel", "0x1A" } << QString()
                                            << 10 << QByteArray::fromHex("7E000688524348001A80");
    QTest::newRow("no reply") << QStringList { "--xbee-mute" } << QString() << -1 << QByteArray();
    QTest::newRow("zero, quote and high bytes")
        << QStringList() << "send 00 22 7F 80 FE FF" << 6 << QByteArray::fromHex("00227F80FEFF");
    QByteArray many;
    for (int i = 0; i < 200; ++i)
        many.append(char(quint8(0x38 + i)));
    QString script = QStringLiteral("send");
    for (char byte : many)
        script += QStringLiteral(" %1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    QTest::newRow("more than 128 bytes waiting")
        << QStringList() << script << 128 << many.left(128);
}

void tst_Sondeat::printsTheReply()
{
    QFETCH(QStringList, benchOptions);
    QFETCH(QString, script);
    QFETCH(int, count);
    QFETCH(QByteArray, reply);
    BenchSession bench;
    if (!script.isEmpty())
        benchOptions << QStringLiteral("--serial-script") << bench.writeScript(script);
    QVERIFY(bench.start(QStringLiteral("sondeat"), benchOptions));

    QByteArray expected = "Trame envoyée : " + byteDump(channelQuery);
    expected += "\nOctets lus : " + QByteArray::number(count) + "\nTrame reçue : ";
    for (char byte : reply)
        expected += byteDump(QByteArray(1, byte)) + byte + " \n";
    // Each wait counts from what the program did before: it opens the line
    // once started (seconds under an emulator), closes it one second of sleep
    // after its query, and has then written and flushed all it writes; the
    // last text has no newline, so it is seen only because it was flushed.
    // What it does next is idle: a moment after the close, what it wrote up to
    // its end is still just the reply, and it was idling, not gone, when it
    // was stopped.
    const QString closed = QStringLiteral("line closed");
    const auto lineNotes = [&]() { return bench.notesOf(QStringLiteral("serial")).join(", "); };
    QVERIFY2(bench.waitForNote(QStringLiteral("serial"), QStringLiteral("line opened"), 10000),
        qPrintable("sondeat did not open the line; notes: " + lineNotes()));
    QVERIFY2(bench.waitForNote(QStringLiteral("serial"), closed, 1000 + 2000),
        qPrintable("sondeat did not close the line 1 s after opening it; notes: " + lineNotes()));
    bench.waitForStandardOutput(expected.size(), 1000);
    QCOMPARE(bench.standardOutput(), expected);
    QTest::qWait(300);
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), qPrintable(bench.notesOf("bench").join(", ")));
    QCOMPARE(bench.standardOutput(), expected);
    QCOMPARE(bench.standardError(), QByteArray());
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.tx")), channelQuery);
    // The close is the last thing on the line.
    const QList<BenchSession::Event> line = bench.deviceEvents();
    QVERIFY(!line.isEmpty());
    QCOMPARE(line.last().channel, QStringLiteral("note.serial"));
    QCOMPARE(line.last().payload, closed);
}

void tst_Sondeat::noDevice()
{
    BenchSession bench;
    // It ends at once; a run that idles instead is stopped after 5 s.
    QVERIFY(bench.start(QStringLiteral("sondeat"), { "--no-serial-device", "--run-for", "5" }));
    QVERIFY2(bench.waitForFinished(5000 + 10000), "benchrun did not end");
    // Its own words, then the device and the system's reason.
    QCOMPARE(bench.standardError(),
        QByteArray("Erreur ouverture port !\n"
                   "sondeat : /dev/ttyS0 : No such file or directory\n"));
    QCOMPARE(bench.standardOutput(), QByteArray());
    QCOMPARE(bench.process().exitCode(), 255);
    QCOMPARE(bench.notesOf(QStringLiteral("bench")).last(),
        QStringLiteral("program ended with status 255"));
}

QTEST_GUILESS_MAIN(tst_Sondeat)
#include "tst_sondeat.moc"
