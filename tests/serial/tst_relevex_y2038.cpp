#include "benchsession.h"
#include "relevexpace.h"
#include "targetprogram.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

// relevex with its wall clock moved past January 2038, where a 32-bit time_t
// no longer holds the date: built with 64-bit time, it goes on sending records
// with the right date instead of ending with status 1.
class tst_RelevexY2038 : public QObject {
    Q_OBJECT

private slots:
    void sendsRecordsIn2040();
};

void tst_RelevexY2038::sendsRecordsIn2040()
{
    const QDateTime target(QDate(2040, 6, 15), QTime(12, 0), Qt::UTC);
    const qint64 offset = target.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
    BenchSession bench;
    QVERIFY(bench.start(QStringLiteral("relevex"),
        { "--preload",
            TargetProgram::builtFile(
                QStringLiteral("bench/clockshift"), QStringLiteral("libbench-clock.so")),
            "--program-env", QStringLiteral("BENCH_CLOCK_OFFSET=%1").arg(offset), "--program-env",
            "TZ=UTC0" }));
    // Two records on the line at the program's pace; stopped in the sleep
    // after the second, still running.
    QString failure;
    QVERIFY2(relevexpace::waitForFrames(bench, 2, 60000, &failure), qPrintable(failure));
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), bench.standardError().constData());

    const QRegularExpression line(QStringLiteral("^horodatage : 15/06/2040;12:\\d\\d:\\d\\d$"));
    QStringList printed = QString::fromUtf8(bench.standardOutput()).split(QLatin1Char('\n'));
    printed.removeAll(QString());
    QVERIFY2(!printed.isEmpty(), bench.standardError().constData());
    for (const QString &text : printed)
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));

    // Every frame on the line: 51 bytes, the record (42 bytes from offset 8)
    // dated 15/06/2040.
    const QList<BenchSession::Frame> frames = bench.framesWritten();
    QCOMPARE(frames.size(), printed.size());
    for (const BenchSession::Frame &frame : frames) {
        QCOMPARE(frame.bytes.size(), 51);
        const QByteArray record = frame.bytes.mid(8, 42);
        QVERIFY2(record.startsWith("15/06/2040;"), record.constData());
    }
    const QString gap = relevexpace::gapOutsideThePace(frames);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
}

QTEST_GUILESS_MAIN(tst_RelevexY2038)
#include "tst_relevex_y2038.moc"
