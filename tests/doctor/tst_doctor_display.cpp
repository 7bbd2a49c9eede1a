/*
 * Runs the doctor-displayprobe program once per data row in a bench session with a display, then
 * compares its printed line, the bus transactions the bench recorded and the exit status. The rows
 * differ in the bench options, which take one chip off the bus, so the same probe meets a whole
 * module, one without its backlight and one without its LCD controller.
 */
#include "benchsession.h"
#include "targetprogram.h"

#include <QtTest>

// atelier-doctor's probe of the display on the bench's I2C bus: the quick
// writes reach each chip as a transfer of no byte, so no command or register
// reaches it, and the verdict follows who acknowledged.
class tst_DoctorDisplay : public QObject {
    Q_OBJECT

private slots:
    void probes_data();
    void probes();
};

void tst_DoctorDisplay::probes_data()
{
    QTest::addColumn<QStringList>("benchOptions");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("transactions");
    QTest::addColumn<int>("status");

    QTest::newRow("the module")
        << QStringList()
        << QByteArray("  ok    display: the LCD controller answers at 3e and the backlight at 62\n")
        << QStringList { "3e ok", "62 ok", "30 ENXIO" } << 0;
    // Status 1 needs both backlight addresses to fail: 62 was taken away and 30 gives ENXIO in the
    // other rows too.
    QTest::newRow("no backlight")
        << QStringList { "--i2c-absent", "0x62" }
        << QByteArray(
               "  FAIL  display: the LCD controller answers at 3e, no backlight at 62 or 30\n")
        << QStringList { "3e ok", "62 ENXIO", "30 ENXIO" } << 1;
    // The probe goes on after 3e fails, so three transactions are expected here as well, in the
    // same order.
    QTest::newRow("no LCD controller")
        << QStringList { "--i2c-absent", "0x3e" }
        << QByteArray("  FAIL  display: a backlight answers at 62, no LCD controller at 3e\n")
        << QStringList { "3e ENXIO", "62 ok", "30 ENXIO" } << 1;
}

void tst_DoctorDisplay::probes()
{
    QFETCH(QStringList, benchOptions);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, transactions);
    QFETCH(int, status);
    BenchSession bench;
    QVERIFY(bench.startWithDisplay(TargetProgram::builtFile(QStringLiteral("tests/doctor"),
                                       QStringLiteral("doctor-displayprobe")),
        benchOptions));
    QVERIFY2(bench.waitForFinished(20000), bench.standardError().constData());
    QCOMPARE(bench.standardOutput(), line);
    QCOMPARE(bench.transactions(), transactions);
    QCOMPARE(bench.exitCode(), status);
}

QTEST_GUILESS_MAIN(tst_DoctorDisplay)
#include "tst_doctor_display.moc"
