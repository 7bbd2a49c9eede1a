#include "benchsession.h"
#include "boundedwait.h"
#include "bytedump.h"
#include "relevexpace.h"

#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cstring>

// relevex through the bench: the frames on the line, its console lines, and
// the missing device.
class tst_Relevex : public QObject {
    Q_OBJECT

private slots:
    void sendsRecordsTwiceASecond();
    void linesAreSeenAsTheyAreWritten();
    void runsOnWithoutTheDevice();
};

namespace {

QStringList formatted(std::initializer_list<double> values)
{
    QStringList texts;
    for (double value : values)
        texts << QString::number(value, 'f', 1);
    return texts;
}

const QStringList temperatures
    = formatted({ 25.1, 26.2, 22.3, 28.4, 25.5, 26.6, 24.7, 28.8, 24.9, 25.0 });
const QStringList pressures
    = { "1001", "1002", "1003", "1004", "1015", "1010", "1020", "1008", "1050", "1000" };
const QStringList humidities
    = formatted({ 30.1, 35.2, 33.3, 34.4, 37.5, 31.6, 32.7, 34.8, 35.9, 35.0 });

QStringList lines(const QByteArray &text)
{
    QStringList result = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Timestamps of the horodatage lines, each checked for its form.
QStringList timestamps(const QByteArray &output)
{
    const QRegularExpression form(
        QStringLiteral("^horodatage : (\\d\\d/\\d\\d/\\d{4};\\d\\d:\\d\\d:\\d\\d)$"));
    QStringList result;
    for (const QString &line : lines(output)) {
        const QRegularExpressionMatch match = form.match(line);
        if (!match.hasMatch())
            return { QStringLiteral("bad line: ") + line };
        result << match.captured(1);
    }
    return result;
}

} // namespace

void tst_Relevex::sendsRecordsTwiceASecond()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("relevex"), {}));
    // Three records, each following the previous one at the program's pace;
    // stopped in the sleep after the third, and still running then.
    QString failure;
    QVERIFY2(relevexpace::waitForFrames(bench, 3, 10000, &failure), qPrintable(failure));
    // Each frame's trace follows its write: under a slow emulator the last
    // one may still be on its way when the frame is seen on the line.
    const auto traced = [&bench]() {
        return bench.standardError().count('\n') >= 2 + bench.framesWritten().size();
    };
    QVERIFY2(QTest::qWaitFor(traced, 5000),
        qPrintable("no whole trace line for each frame written, 5 s after the third: "
            + bench.standardError()));
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), bench.standardError().constData());

    const QStringList stamps = timestamps(bench.standardOutput());
    QVERIFY2(stamps.size() >= 3, qPrintable(stamps.join('\n')));
    QVERIFY2(!stamps.first().startsWith(QLatin1String("bad")), qPrintable(stamps.first()));

    const QList<BenchSession::Frame> frames = bench.framesWritten();
    QCOMPARE(frames.size(), stamps.size());

    const QStringList errors = lines(bench.standardError());
    QCOMPARE(errors.size(), 2 + frames.size());
    QCOMPARE(errors.at(0), QStringLiteral("Ouverture du port /dev/ttyS0 ..."));
    QVERIFY2(QRegularExpression(QStringLiteral("^Ouverture du port /dev/ttyS0 réussie \\(\\d+\\)$"))
                 .match(errors.at(1))
                 .hasMatch(),
        qPrintable(errors.at(1)));

    const QRegularExpression record(
        QStringLiteral("^(\\d\\d/\\d\\d/"
                       "\\d{4};\\d\\d:\\d\\d:\\d\\d);5001;(\\d+\\.\\d);(\\d+);(\\d+\\.\\d);\r\n$"));
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray &frame = frames.at(i).bytes;
        QCOMPARE(frame.size(), 51);
        QCOMPARE(frame.left(8), QByteArray::fromHex("7E002F0108500000"));
        quint8 sum = 0;
        for (int at = 3; at < frame.size(); ++at)
            sum = quint8(sum + quint8(frame.at(at)));
        QCOMPARE(sum, quint8(0xFF));

        const QByteArray payload = frame.mid(8, 42);
        const QRegularExpressionMatch match = record.match(QString::fromLatin1(payload));
        QVERIFY2(match.hasMatch(), payload.constData());
        QCOMPARE(match.captured(1), stamps.at(i));
        QVERIFY2(temperatures.contains(match.captured(2)), qPrintable(match.captured(2)));
        QVERIFY2(pressures.contains(match.captured(3)), qPrintable(match.captured(3)));
        QVERIFY2(humidities.contains(match.captured(4)), qPrintable(match.captured(4)));

        QCOMPARE(errors.at(2 + i).toUtf8(), "-> envoyer (51/51) : trame : " + byteDump(frame));
    }
    // Half a second of sleep between two records, and not much more.
    const QString gap = relevexpace::gapOutsideThePace(frames);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    const QStringList decoded
        = bench.notesOf(QStringLiteral("xbee"))
              .filter(QStringLiteral(
                  "checksum ok: transmit request id 0x08 to 0x5000 options 0x00, 42 data bytes"));
    QCOMPARE(decoded.size(), frames.size());
}

void tst_Relevex::linesAreSeenAsTheyAreWritten()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("relevex"), {}));
    // Standard output is a pipe here: each line must leave at once, the first
    // as the program opens the line, the second within a record's time.
    QVERIFY(bench.waitForNote(QStringLiteral("serial"), QStringLiteral("line opened"), 10000));
    WAIT_VERIFY(
        bench.standardOutput().contains("horodatage : "), relevexpace::nextFrameMilliseconds);
    QCOMPARE(bench.process().state(), QProcess::Running);
    WAIT_VERIFY(bench.standardOutput().count('\n') >= 2, relevexpace::nextFrameMilliseconds);
    QCOMPARE(bench.process().state(), QProcess::Running);
    bench.stop();
}

void tst_Relevex::runsOnWithoutTheDevice()
{
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("relevex"), { "--no-serial-device" }));
    // Stopped in the sleep after its third failed record, each at the program's pace.
    // Its start is its first message, the attempt to open the line.
    WAIT_VERIFY2(bench.standardError().startsWith("Ouverture du port /dev/ttyS0 ...\n"),
        bench.standardError().constData(), 10000);
    QString failure;
    QVERIFY2(relevexpace::waitForRecords(
                 [&bench]() { return bench.standardError().count("trame : \n"); }, 3, &failure),
        qPrintable(failure));
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), bench.standardError().constData());

    const QStringList stamps = timestamps(bench.standardOutput());
    QVERIFY2(stamps.size() >= 3, qPrintable(stamps.join('\n')));
    QVERIFY2(!stamps.first().startsWith(QLatin1String("bad")), qPrintable(stamps.first()));
    QByteArray expected
        = "Ouverture du port /dev/ttyS0 ...\nopen: " + QByteArray(std::strerror(ENOENT)) + '\n';
    for (int i = 0; i < stamps.size(); ++i)
        expected += "-> envoyer (42) : ERREUR port !\ntrame : \n";
    QCOMPARE(bench.standardError(), expected);
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.tx")), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Relevex)
#include "tst_relevex.moc"
