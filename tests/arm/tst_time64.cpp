#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <sys/types.h>

// The whole project is built with 64-bit time and file offsets, 32-bit ARM included.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits");

// Dates either side of the 32-bit limits go through the calls that the
// programs use to stamp their output (localtime, strftime).
class tst_time64 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void localTimeAcrossTheLimits_data();
    void localTimeAcrossTheLimits();
};

void tst_time64::initTestCase()
{
    qputenv("TZ", "UTC0");
    tzset();
}

void tst_time64::localTimeAcrossTheLimits_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("stamp");
    QTest::newRow("epoch") << qint64(0) << QByteArray("01/01/1970;00:00:00");
    QTest::newRow("one second before the epoch") << qint64(-1) << QByteArray("31/12/1969;23:59:59");
    QTest::newRow("last signed 32-bit second")
        << qint64(2147483647) << QByteArray("19/01/2038;03:14:07");
    QTest::newRow("first second past it")
        << qint64(2147483648) << QByteArray("19/01/2038;03:14:08");
    QTest::newRow("before the signed 32-bit range")
        << qint64(-2147483649LL) << QByteArray("13/12/1901;20:45:51");
    QTest::newRow("past the unsigned 32-bit range")
        << qint64(4294967296LL) << QByteArray("07/02/2106;06:28:16");
    QTest::newRow("year 2200") << qint64(7258118400LL) << QByteArray("01/01/2200;00:00:00");
}

void tst_time64::localTimeAcrossTheLimits()
{
    QFETCH(qint64, seconds);
    QFETCH(QByteArray, stamp);
    const time_t moment = static_cast<time_t>(seconds);
    QCOMPARE(static_cast<qint64>(moment), seconds);
    const struct tm *local = localtime(&moment);
    QVERIFY(local != nullptr);
    char text[128] = {};
    QVERIFY(strftime(text, sizeof text, "%d/%m/%Y;%T", local) > 0);
    QCOMPARE(QByteArray(text), stamp);
}

QTEST_GUILESS_MAIN(tst_time64)
#include "tst_time64.moc"
