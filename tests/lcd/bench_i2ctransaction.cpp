#include "benchsession.h"
#include "targetprogram.h"

#include <QtTest>

// How long one bus transaction takes a program under the bench: the probe
// times a burst of writes to the backlight controller. Prints the figure.
class bench_i2ctransaction : public QObject {
    Q_OBJECT

private slots:
    void burstOfWrites();
};

void bench_i2ctransaction::burstOfWrites()
{
    const int count = 5000;
    BenchSession run;
    QVERIFY(run.startWithDisplay(
        TargetProgram::builtFile(QStringLiteral("tests/lcd"), QStringLiteral("i2cprobe")), {},
        { QStringLiteral("open:/dev/i2c-1"), QStringLiteral("slave:62"),
            QStringLiteral("burst:%1").arg(count) }));
    QVERIFY(run.waitForFinished(120000));
    const QByteArray output = run.standardOutput();
    QVERIFY2(
        output.contains(QByteArray("burst ") + QByteArray::number(count) + " writes, 0 failed"),
        output.constData());
    QCOMPARE(run.transactions().size(), count);
    qInfo("%s", output.mid(output.indexOf("burst")).trimmed().constData());
}

QTEST_GUILESS_MAIN(bench_i2ctransaction)
#include "bench_i2ctransaction.moc"
