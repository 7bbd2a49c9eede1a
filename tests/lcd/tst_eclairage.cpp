#include "benchprocess.h"

#include <QtTest>

// eclairage through the bench.
class tst_eclairage : public QObject {
    Q_OBJECT

private slots:
    void sixWritesToTheBacklight_data();
    void sixWritesToTheBacklight();
    void withoutBus();
    void keepsWhatLcdshowWrote();
};

void tst_eclairage::sixWritesToTheBacklight_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("arguments are ignored") << QStringList { "-h", "rouge" };
}

void tst_eclairage::sixWritesToTheBacklight()
{
    QFETCH(QStringList, arguments);
    BenchProcess run(QStringLiteral("eclairage"), {}, arguments);
    run.start();
    QVERIFY(run.finish(60000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardOutput(), QByteArray());
    QCOMPARE(run.standardError(), QByteArray());
    QCOMPARE(run.transactions(),
        QStringList({ "62 ok 00 00", "62 ok 08 ff", "62 ok 01 20", "62 ok 02 ff", "62 ok 03 00",
            "62 ok 04 00" }));
    // Only the backlight: the LCD controller never initialised, so its display stays off.
    QCOMPARE(run.snapshot(),
        QStringLiteral("|                |\n|                |\nbacklight 0000FF blue\n"
                       "display off, cursor off, blink off\n"));
}

void tst_eclairage::withoutBus()
{
    BenchProcess run(QStringLiteral("eclairage"), { QStringLiteral("--no-bus") });
    run.start();
    QVERIFY(run.finish(60000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardOutput(), QByteArray());
    QCOMPARE(run.standardError(), QByteArray());
    QVERIFY(run.record().isEmpty());
}

void tst_eclairage::keepsWhatLcdshowWrote()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QStringList state { QStringLiteral("--state"),
        directory.filePath(QStringLiteral("module.json")) };

    BenchProcess show(QStringLiteral("lcdshow"),
        state + QStringList { QStringLiteral("--run-for"), QStringLiteral("6") });
    show.start();
    QVERIFY(show.finish(90000));
    const QString before = show.snapshot();
    QVERIFY2(
        before.contains(QLatin1String("YES!!!")) && before.contains(QLatin1String("FFFFFF white")),
        qPrintable(before));

    BenchProcess light(QStringLiteral("eclairage"), state);
    light.start();
    QVERIFY(light.finish(60000));
    QCOMPARE(light.exitCode(), 0);
    QString expected = before;
    expected.replace(
        QStringLiteral("backlight FFFFFF white"), QStringLiteral("backlight 0000FF blue"));
    QCOMPARE(light.snapshot(), expected);
}

QTEST_GUILESS_MAIN(tst_eclairage)
#include "tst_eclairage.moc"
