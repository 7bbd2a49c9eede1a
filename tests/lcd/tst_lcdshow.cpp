/*
 * Records one run of lcdshow in initTestCase() and lets the other tests examine it from different
 * sides: the text printed, the order of the transfers, their times and the state of the display.
 * They only read the shared session, so they do not depend on each other's order, but all of them
 * need the recording to have succeeded. The display is checked both through the bench's final
 * snapshot and by replaying the recorded writes into a second module.
 */
#include "benchsession.h"
#include "displaymodule.h"
#include "i2cbus.h"
#include "lcdshowpace.h"

#include <QtTest>

#include <memory>

// lcdshow through the bench: what it prints, what it sends, what the display shows.
// One run, stopped once the 5-second pause and a few scroll steps are in the
// record (without the display: tst_displayfailures).
class tst_lcdshow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void printedLines();
    void transfersInOrder();
    void pausesFromTheRecord();
    void displayThroughTheScript();
    void finalSnapshotMatchesTheScrollSteps();

private:
    // Filled by initTestCase(), which Qt Test runs before the other slots; if that fails, they are
    // not run, so they use the pointer without a check.
    std::unique_ptr<BenchSession> withBus;
};

void tst_lcdshow::initTestCase()
{
    withBus.reset(new BenchSession);
    QVERIFY(withBus->startWithDisplay(QStringLiteral("lcdshow"), {},
        { QStringLiteral("ignored"), QStringLiteral("--arguments") }));
    QString failure;
    QVERIFY2(lcdshowpace::waitForScrolling(*withBus, 3, &failure), qPrintable(failure));
    withBus->stop();
}

void tst_lcdshow::printedLines()
{
    BenchSession &run = *withBus;
    // Compared as raw bytes, so the accented letters must be encoded here exactly as lcdshow
    // prints them.
    const QByteArray expected("Initialisation...\n"
                              "Initialisation terminée!\n"
                              "Couleur: blanc\n"
                              "Couleur changée\n"
                              "Déplacement du curseur vers 5,1\n"
                              "Curseur à 5,1\n"
                              "Ecriture : 'Bonjour'\n"
                              "Bonjour écrit\n"
                              "Déplacement du curseur vers 1,2\n"
                              "Curseur à 1,2\n"
                              "Ecriture : 'Afficheur i2c'\n"
                              "Ecrit\n"
                              "sleep\n"
                              "sleep end\n"
                              "clear etc\n");
    QCOMPARE(run.standardOutput(), expected);
    QCOMPARE(run.standardError(), QByteArray());
    // Still scrolling when it was stopped.
    QVERIFY(run.stoppedWhileRunning());
}

static QStringList lcd(const QStringList &pairs)
{
    QStringList transfers;
    for (const QString &pair : pairs)
        transfers << QStringLiteral("3e ok ") + pair;
    return transfers;
}

// One transfer per character, the code after the byte 40: 'B' gives "3e ok 40 42". The cast to
// quint8 keeps a byte above 0x7f from turning negative where char is signed.
static QStringList characters(const char *text)
{
    QStringList transfers;
    for (const char *c = text; *c; ++c)
        transfers << QStringLiteral("3e ok 40 %1").arg(quint8(*c), 2, 16, QLatin1Char('0'));
    return transfers;
}

static QStringList backlight(const QStringList &pairs)
{
    QStringList transfers;
    for (const QString &pair : pairs)
        transfers << QStringLiteral("62 ok ") + pair;
    return transfers;
}

void tst_lcdshow::transfersInOrder()
{
    // The cursor commands are 0x80 plus the address, and the second line starts at 0x40: column 5
    // gives 0x80 + 0x45 = c5. "OH" and "YES!!!" both start at c0, so the second text overwrites
    // the first.
    const QStringList expected
        = lcd({ "80 28", "80 28", "80 28", "80 28", "80 0c", "80 01", "80 06" })
        + backlight({ "00 00", "08 ff", "01 20", "04 ff", "03 ff", "02 ff" })
        + backlight({ "04 00", "03 00", "02 ff" }) + lcd({ "80 c5" }) + characters("Bonjour")
        + lcd({ "80 c1" }) + characters("Afficheur i2c") + lcd({ "80 01" })
        + backlight({ "04 ff", "03 ff", "02 ff" }) + lcd({ "80 c0" }) + characters("OH")
        + lcd({ "80 c0" }) + characters("YES!!!");
    const QStringList transfers = withBus->transactions();
    // Only the fixed part is compared in full, since the number of scroll steps depends on when
    // the run was stopped. A record that is too short gives a shorter list and fails as well.
    QCOMPARE(transfers.mid(0, expected.size()), expected);
    const QStringList scrolls = transfers.mid(expected.size());
    QVERIFY2(scrolls.size() >= 2, "a few scroll steps before the bench stopped it");
    for (const QString &scroll : scrolls)
        QCOMPARE(scroll, QStringLiteral("3e ok 80 1c"));
    // No instruction came too early, and nothing but the module's two chips was addressed.
    for (const BenchSession::Event &event : withBus->deviceEvents())
        QVERIFY2(event.channel == QLatin1String("i2c.1.3e")
                || event.channel == QLatin1String("i2c.1.62"),
            qPrintable(event.channel + QLatin1Char(' ') + event.payload));
}

void tst_lcdshow::pausesFromTheRecord()
{
    const QList<BenchSession::Event> events = withBus->deviceEvents();
    // The write of the last character of "Afficheur i2c", then the clear after the sleep.
    int clear = -1;
    // The set-up contains a clear of its own, the sixth transfer (index 5). Starting at 7, after
    // the seven set-up instructions, makes the search find the one that follows the sleep.
    for (int index = 7; index < events.size() && clear < 0; ++index) {
        if (events.at(index).payload == QLatin1String("ok 80 01"))
            clear = index;
    }
    QVERIFY(clear > 0);
    // 0x63 is the 'c' that ends "Afficheur i2c", which confirms that the right pair of transfers
    // is being timed.
    QCOMPARE(events.at(clear - 1).payload, QStringLiteral("ok 40 63"));
    QVERIFY2(events.at(clear).microseconds - events.at(clear - 1).microseconds >= 5000000,
        "5 s between \"sleep\" and \"sleep end\"");

    QVector<quint64> scrolls;
    for (const BenchSession::Event &event : events) {
        // Event payloads have capital hexadecimal digits, unlike the strings from transactions(),
        // where the same step reads "80 1c".
        if (event.payload == QLatin1String("ok 80 1C"))
            scrolls << event.microseconds;
    }
    QVERIFY(scrolls.size() >= 2);
    // Only a lower bound is tested, because a busy machine can lengthen a pause but not shorten
    // it.
    for (int index = 1; index < scrolls.size(); ++index)
        QVERIFY2(scrolls.at(index) - scrolls.at(index - 1) >= 250000, "250 ms per scroll step");
}

void tst_lcdshow::displayThroughTheScript()
{
    // Replays the record into a fresh module and keeps each new look of it.
    DisplayModule module(0);
    I2cBus bus;
    module.attachTo(&bus);
    QStringList looks;
    for (const BenchSession::Event &event : withBus->deviceEvents()) {
        // The address is the third part of the channel name: "i2c.1.3e" gives 0x3e.
        const quint8 address
            = quint8(event.channel.section(QLatin1Char('.'), 2).toUInt(nullptr, 16));
        // Each write keeps its recorded time, so the module sees the original spacing between
        // instructions. mid(3) drops "ok ", and fromHex() skips the space between the bytes.
        bus.write(
            address, event.microseconds, QByteArray::fromHex(event.payload.mid(3).toLatin1()));
        const QString look = module.snapshot();
        // Only consecutive repeats are dropped. A look that returns later is kept again, as the
        // blank white display does after the clear.
        if (looks.isEmpty() || looks.last() != look)
            looks << look;
    }
    // The text must fill all 16 columns, or the frame will not match.
    const auto look = [](const char *second, const char *colour) {
        return QStringLiteral(
            "|                |\n|%1|\nbacklight %2\ndisplay on, cursor off, blink off\n")
            .arg(QString::fromLatin1(second), QString::fromLatin1(colour));
    };
    // These are milestones, not the full list: the replay also yields the looks between them, such
    // as a word with only its first letters written or a colour with one channel changed.
    const QStringList stages {
        look("                ", "FFFFFF white"),
        look("                ", "0000FF blue"),
        look("     Bonjour    ", "0000FF blue"),
        look(" Afficheur i2c  ", "0000FF blue"),
        look("                ", "FFFFFF white"),
        look("OH              ", "FFFFFF white"),
        look("YES!!!          ", "FFFFFF white"),
        look(" YES!!!         ", "FFFFFF white"),
        look("  YES!!!        ", "FFFFFF white"),
    };
    // Each stage of the script appears, in this order.
    int from = 0;
    for (const QString &stage : stages) {
        const int found = looks.indexOf(stage, from);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing, in order:\n") + stage));
        // Searching on from the next look enforces the order. The blank white display is listed
        // twice, and its second entry must not be satisfied by the first occurrence.
        from = found + 1;
    }
    // And the first line stays blank throughout.
    for (const QString &seen : looks)
        QVERIFY2(seen.startsWith(QStringLiteral("|                |\n")), qPrintable(seen));
}

void tst_lcdshow::finalSnapshotMatchesTheScrollSteps()
{
    int steps = 0;
    // The comparison counts as 1 when true, so this adds up the scroll steps.
    for (const QString &transfer : withBus->transactions())
        steps += transfer == QLatin1String("3e ok 80 1c");
    // "YES!!!" has 6 characters, so after 10 steps it touches the right edge of the 16 columns.
    // Beyond that, the padded string built below would no longer describe the display.
    QVERIFY(steps >= 2 && steps <= 10);
    // With 3 steps this gives 3 spaces, the 6 characters and 7 spaces of padding, 16 in all.
    const QString second = (QString(steps, QLatin1Char(' ')) + QStringLiteral("YES!!!"))
                               .leftJustified(16, QLatin1Char(' '));
    QCOMPARE(withBus->snapshot(),
        QStringLiteral("|                |\n|%1|\nbacklight FFFFFF white\n"
                       "display on, cursor off, blink off\n")
            .arg(second));
}

QTEST_GUILESS_MAIN(tst_lcdshow)
#include "tst_lcdshow.moc"
