#include "benchsession.h"
#include "displaypicture.h"
#include "lcdshowpace.h"

#include <QImageReader>
#include <QtTest>

// eclairage through the bench (without the display: tst_displayfailures).
class tst_eclairage : public QObject {
    Q_OBJECT

private slots:
    void sixWritesToTheBacklight_data();
    void sixWritesToTheBacklight();
    void keepsWhatLcdshowWrote();
    void pictureOfTheDisplay();
    void pictureThatCannotBeWritten();
};

namespace {

// eclairage makes its six writes once started (seconds under an emulator) and
// returns; the bench then ends, after drawing the picture it was asked for.
bool ranToItsEnd(BenchSession &run)
{
    static_cast<void>(QTest::qWaitFor(
        [&]() {
            return run.transactions().size() >= 6 || run.process().state() == QProcess::NotRunning;
        },
        20000));
    return run.waitForFinished(5000);
}

} // namespace

void tst_eclairage::sixWritesToTheBacklight_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("arguments are ignored") << QStringList { "-h", "rouge" };
}

void tst_eclairage::sixWritesToTheBacklight()
{
    QFETCH(QStringList, arguments);
    BenchSession run;
    QVERIFY(run.startWithDisplay(QStringLiteral("eclairage"), {}, arguments));
    QVERIFY(ranToItsEnd(run));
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

void tst_eclairage::keepsWhatLcdshowWrote()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QStringList state { QStringLiteral("--lcd-state"),
        directory.filePath(QStringLiteral("module.json")) };

    BenchSession show;
    QVERIFY(show.startWithDisplay(QStringLiteral("lcdshow"), state));
    // Stopped once it has written its last text and scrolls.
    QString failure;
    QVERIFY2(lcdshowpace::waitForScrolling(show, 1, &failure), qPrintable(failure));
    show.stop();
    QVERIFY(show.stoppedWhileRunning());
    const QString before = show.snapshot();
    QVERIFY2(
        before.contains(QLatin1String("YES!!!")) && before.contains(QLatin1String("FFFFFF white")),
        qPrintable(before));

    BenchSession light;
    QVERIFY(light.startWithDisplay(QStringLiteral("eclairage"), state));
    QVERIFY(ranToItsEnd(light));
    QCOMPARE(light.exitCode(), 0);
    QString expected = before;
    expected.replace(
        QStringLiteral("backlight FFFFFF white"), QStringLiteral("backlight 0000FF blue"));
    QCOMPARE(light.snapshot(), expected);
}

// Runs eclairage with the picture of the display drawn into NAME in the run's folder.
static bool runWithPicture(BenchSession &run, const QString &name)
{
    return run.startWithDisplay(
               QStringLiteral("eclairage"), { QStringLiteral("--lcd-picture"), run.filePath(name) })
        && ranToItsEnd(run);
}

void tst_eclairage::pictureOfTheDisplay()
{
    BenchSession run;
    QVERIFY(runWithPicture(run, QStringLiteral("display.png")));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardError(), QByteArray());
    QImageReader reader(run.filePath(QStringLiteral("display.png")));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage picture = reader.read();
    QCOMPARE(picture.size(), DisplayPicture::size());
    // The glass is blue; the display itself was never switched on, so every dot is unlit.
    const QRect firstDot = DisplayPicture::dotRect(0, 0, 0, 0);
    QCOMPARE(QColor(picture.pixel(firstDot.topLeft() - QPoint(3, 3))), QColor(0, 0, 255));
    const QRgb unlit = picture.pixel(firstDot.topLeft());
    for (int line = 0; line < 2; ++line) {
        for (int column = 0; column < 16; ++column)
            QCOMPARE(picture.pixel(DisplayPicture::dotRect(line, column, 3, 2).center()), unlit);
    }
}

void tst_eclairage::pictureThatCannotBeWritten()
{
    BenchSession run;
    QVERIFY(runWithPicture(run, QStringLiteral("no such folder/display.png")));
    QCOMPARE(run.exitCode(), 127);
    QVERIFY2(
        run.standardError().contains("cannot write the picture"), run.standardError().constData());
}

QTEST_GUILESS_MAIN(tst_eclairage)
#include "tst_eclairage.moc"
