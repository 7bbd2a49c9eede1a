/*
 * Feeds raw I2C transactions to an in-process bus that carries a two-line LCD and a backlight
 * chip, then checks what the module would show. Feeder holds the module, the bus and a simulated
 * clock in microseconds; its helpers advance the clock, write to the bus and let the module look
 * for a change. The tests then read the visible text, the backlight description, or the note and
 * changed signals. Further tests cover saved state, the text record and the terminal picture. The
 * start times on the bus are chosen numbers, so timing limits are tested without waiting.
 */
#include "displaymodule.h"
#include "i2cbus.h"
#include "i2cside.h"
#include "record.h"
#include "terminalview.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// The display-module model on its own: fed transactions with chosen times.
class tst_displaymodel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in order. One ending in _data only fills a table, and its namesake
    // then runs once for each row.
    void lcdTransactions_data();
    void lcdTransactions();
    void tooEarly_data();
    void tooEarly();
    void backlight_data();
    void backlight();
    void backlightUnknownRegister();
    void busAnswersOnlyItsChips();
    void busCarriesOneTransactionAtATime();
    void stateSurvivesSaveAndLoad();
    void changedOnlyWhenTheLookChanges();
    void recordFormat();
    void terminalPicture_data();
    void terminalPicture();
    void terminalPictureIntoAFile();
};

namespace {

// Drives a module with transactions 5 ms apart, long enough for any instruction.
struct Feeder {
    DisplayModule module { 0 };
    I2cBus bus;
    // Microseconds. It is advanced before each write, so with the default gap the first
    // transaction starts at 105000.
    quint64 time = 100000;

    Feeder() { module.attachTo(&bus); }
    // Returns the bus's answer, 0 or an errno value such as ENXIO. The gap counts from the start
    // of the previous transaction, not from its end.
    int send(quint8 address, const QByteArray &bytes, quint64 gap = 5000)
    {
        time += gap;
        const int error = bus.write(address, time, bytes);
        module.checkForChange();
        return error;
    }
    // The hex text holds control bytes as well as instructions or data. The bus's answer is
    // dropped, so a test that checks it calls send.
    void lcd(const QByteArray &hex, quint64 gap = 5000)
    {
        send(0x3E, QByteArray::fromHex(hex), gap);
    }
    // Sends one transaction per character, each behind its own data control byte: "AB" goes out as
    // 40 41, then 40 42.
    void text(const QByteArray &text)
    {
        for (const char character : text)
            send(0x3E, QByteArray("\x40", 1) + character);
    }
    // Function set for two lines, display on, clear, entry left to right.
    void begin() { lcd("8028"), lcd("8028"), lcd("800c"), lcd("8001"), lcd("8006"); }
    QString line(int index) const { return module.lcd().visibleText(index); }
};

// Cursor-or-display shift instructions that move the display right.
QByteArrayList scrollsRight(int count)
{
    QByteArrayList transactions;
    for (int step = 0; step < count; ++step)
        transactions << "801c";
    return transactions;
}

} // namespace

// In these rows control byte 80 announces one instruction, c0 one data byte with another control
// byte after it, 40 data up to the end, and 00 instructions up to the end. The expected texts
// leave out trailing blanks, which the test adds.
void tst_displaymodel::lcdTransactions_data()
{
    QTest::addColumn<QByteArrayList>("transactions");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("one instruction, then data") << QByteArrayList { "80c5", "4042", "406f" } << ""
                                                << "     Bo";
    QTest::newRow("data block in one transaction") << QByteArrayList { "8080", "40414243" } << "ABC"
                                                   << "";
    QTest::newRow("instruction and data behind continued control bytes")
        << QByteArrayList { "80c2c041c042" } << ""
        << "  AB";
    QTest::newRow("instruction stream after control 0x00")
        << QByteArrayList { "00c0", "4041" } << ""
        << "A";
    QTest::newRow("display off hides, keeps memory") << QByteArrayList { "4041", "8008" } << ""
                                                     << "";
    QTest::newRow("display back on shows it again")
        << QByteArrayList { "4041", "8008", "800c" } << "A"
        << "";
    QTest::newRow("clear empties both lines")
        << QByteArrayList { "4041", "80c0", "4042", "8001" } << ""
        << "";
    // After home the address is 0 again, so Z (5a) replaces A while B stays.
    QTest::newRow("home keeps the text, moves the address")
        << QByteArrayList { "404142", "8002", "405a" } << "ZB"
        << "";
    QTest::newRow("set display address 0x46 is line 2 column 6")
        << QByteArrayList { "80c6", "4078" } << ""
        << "      x";
    // Entry mode 04 counts the address down: from address 3, A lands in column 3, B in 2 and C in
    // 1.
    QTest::newRow("decrement writes leftwards")
        << QByteArrayList { "8004", "8083", "40414243" } << " CBA"
        << "";
    // 48 selects character memory, and data keeps going there until a display address is set, so
    // even the final 41 shows nothing.
    QTest::newRow("character memory takes data, not the display")
        << QByteArrayList { "8048", "401f1f1f1f1f1f1f1f", "4041" } << ""
        << "";
    // 80 switches back to display memory before code 0 is written; the view stands U+2460 for that
    // custom character.
    QTest::newRow("custom character shown")
        << QByteArrayList { "8040", "401f", "8080", "4000" } << QString(QChar(0x2460)) << "";
    QTest::newRow("cursor moves without writing")
        << QByteArrayList { "8014", "8014", "4041" } << "  A"
        << "";
    QTest::newRow("ROM symbols") << QByteArrayList { "405c7e7fe0ff" }
                                 << QString::fromUtf8("\u00A5\u2192\u2190\u03B1\u2588") << "";
    QTest::newRow("scroll right moves both lines")
        << (QByteArrayList { "4041", "80c0", "4042" } + scrollsRight(3)) << "   A"
        << "   B";
    // a7 is address 0x27, column 39 of a 40-column line and outside the 16 visible ones. One shift
    // to the right wraps it round to column 0.
    QTest::newRow("scroll right brings the line's end in at column 0")
        << (QByteArrayList { "80a7", "405a" } + scrollsRight(1)) << "Z"
        << "";
    QTest::newRow("40 scrolls are a full turn")
        << (QByteArrayList { "4041" } + scrollsRight(40)) << "A"
        << "";
    QTest::newRow("scroll left") << QByteArrayList { "8081", "4041", "8018" } << "A"
                                 << "";
    QTest::newRow("end of line 1 continues on line 2")
        << QByteArrayList { "80a7", "40414243" } << ""
        << "BC";
    QTest::newRow("end of line 2 continues on line 1")
        << QByteArrayList { "80e7", "40414243" } << "BC"
        << "";
    // Entry mode 07 shifts the display left after each character. A, B and C go to addresses 15,
    // 16 and 17; after three shifts they stand in columns 12, 13 and 14.
    QTest::newRow("autoscroll keeps the cursor column")
        << QByteArrayList { "8007", "808f", "40414243" } << "            ABC"
        << "";
    // Clear resets the address and the two shifts; if the shifts stayed, A would appear in column
    // 2.
    QTest::newRow("clear undoes the shift")
        << QByteArrayList { "801c", "801c", "8001", "4041" } << "A"
        << "";
}

void tst_displaymodel::lcdTransactions()
{
    QFETCH(QByteArrayList, transactions);
    QFETCH(QString, first);
    QFETCH(QString, second);

    Feeder feeder;
    feeder.begin();
    for (const QByteArray &transaction : transactions)
        feeder.lcd(transaction);
    // Padding to all 16 columns makes the comparison catch stray characters too, not just a
    // missing text.
    QCOMPARE(feeder.line(0), first.leftJustified(16, QLatin1Char(' ')));
    QCOMPARE(feeder.line(1), second.leftJustified(16, QLatin1Char(' ')));
}

void tst_displaymodel::tooEarly_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<quint64>("gap");
    QTest::addColumn<bool>("flagged");

    // Gaps between the starts of two 2-byte transactions: the instruction byte
    // ends the same time after each start, so the gap is its execution window.
    QTest::newRow("clear, next after 100 us") << QByteArray("8001") << quint64(100) << true;
    QTest::newRow("clear, next after 1400 us") << QByteArray("8001") << quint64(1400) << true;
    // With the 1400 us row this brackets the time the model gives a clear: still busy at 1400 us,
    // ready at 1600 us.
    QTest::newRow("clear, next after 1600 us") << QByteArray("8001") << quint64(1600) << false;
    QTest::newRow("home, next after 1000 us") << QByteArray("8002") << quint64(1000) << true;
    QTest::newRow("display control, next after 300 us")
        << QByteArray("800c") << quint64(300) << false;
    QTest::newRow("data, next after 300 us") << QByteArray("4041") << quint64(300) << false;
}

void tst_displaymodel::tooEarly()
{
    QFETCH(QByteArray, first);
    QFETCH(quint64, gap);
    QFETCH(bool, flagged);

    Feeder feeder;
    feeder.begin();
    // Created after begin, so only notes caused by the two transactions below are counted.
    QSignalSpy notes(&feeder.module, &DisplayModule::note);
    feeder.lcd(first);
    feeder.lcd("4058", gap);
    QCOMPARE(notes.count(), flagged ? 1 : 0);
    if (flagged) {
        QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("lcd"));
        QVERIFY2(notes.at(0).at(2).toString().startsWith(QStringLiteral("instruction too early")),
            qPrintable(notes.at(0).at(2).toString()));
    }
    // A busy controller does not take the byte.
    QCOMPARE(feeder.line(0).contains(QLatin1Char('X')), !flagged);
}

// Registers 04, 03 and 02 hold the red, green and blue duty. Register 08 holds two bits per
// output, blue lowest, then green, then red: 00 is off, 01 fully on, and 11 follows the duty and
// the group setting.
void tst_displaymodel::backlight_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QString>("description");

    QTest::newRow("power-on: asleep, dark") << QByteArrayList() << "backlight 000000 off";
    QTest::newRow("colour registers alone stay dark")
        << QByteArrayList { "04ff", "03ff", "02ff" } << "backlight 000000 off";
    QTest::newRow("initialised, white") << QByteArrayList { "0000", "08ff", "0120", "04ff", "03ff",
        "02ff" } << "backlight FFFFFF white";
    QTest::newRow("blue in the order blue, green, red") << QByteArrayList { "0000", "08ff", "0120",
        "02ff", "0300", "0400" } << "backlight 0000FF blue";
    QTest::newRow("back to sleep")
        << QByteArrayList { "0000", "08ff", "04ff", "0010" } << "backlight 000000 off";
    QTest::newRow("outputs fully on ignore the duty")
        << QByteArrayList { "0000", "0815", "0400", "0300", "0200" } << "backlight FFFFFF white";
    // 0f is 00 11 11 in red, green, blue order, so red stays off despite its full duty and green
    // with blue gives cyan.
    QTest::newRow("red output off")
        << QByteArrayList { "0000", "080f", "04ff", "03ff", "02ff" } << "backlight 00FFFF cyan";
    QTest::newRow("group dimming halves")
        << QByteArrayList { "0000", "0100", "08ff", "04ff", "0680" } << "backlight 800000";
    // 0x17 is 23, and (23 + 1) / 24 s gives the 1000 ms period; 0x7f is 127, and 127 + 1 gives
    // 128/256.
    QTest::newRow("blinking") << QByteArrayList { "0000", "0120", "08ff", "02ff", "0717", "067f" }
                              << "backlight 0000FF blue, blinking every 1000 ms, on 128/256";
    // 82 is register 02 with the auto-increment bit: ff goes to 02, then 00 to 03 and 00 to 04.
    QTest::newRow("auto-increment fills in order")
        << QByteArrayList { "0000", "0120", "82ff0000", "08ff" } << "backlight 0000FF blue";
}

void tst_displaymodel::backlight()
{
    QFETCH(QByteArrayList, writes);
    QFETCH(QString, description);

    Feeder feeder;
    // A gap of 0 gives all writes the same start time; each must still be acknowledged.
    for (const QByteArray &write : writes)
        QCOMPARE(feeder.send(0x62, QByteArray::fromHex(write), 0), 0);
    QCOMPARE(feeder.module.backlightDescription(), description);
}

void tst_displaymodel::backlightUnknownRegister()
{
    Feeder feeder;
    QSignalSpy notes(&feeder.module, &DisplayModule::note);
    feeder.send(0x62, QByteArray::fromHex("0a55"));
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("backlight"));
    // The value 55 must not end up in a register that does exist, as it would if the number
    // wrapped round.
    for (int index = 0; index < BacklightController::registerCount; ++index)
        QVERIFY(feeder.module.backlight().registerValue(index) != 0x55);
}

void tst_displaymodel::busAnswersOnlyItsChips()
{
    Feeder feeder;
    QCOMPARE(feeder.send(0x3E, QByteArray::fromHex("8001")), 0);
    QCOMPARE(feeder.send(0x62, QByteArray::fromHex("0000")), 0);
    QCOMPARE(feeder.send(0x3F, QByteArray::fromHex("8001")), ENXIO);
    QCOMPARE(feeder.send(0x00, QByteArray::fromHex("0000")), ENXIO);
    QByteArray bytes;
    // Reads go straight to the bus and leave the Feeder's clock alone, so each one is given its
    // own later time.
    QCOMPARE(feeder.bus.read(0x62, feeder.time + 5000, 1, &bytes), 0);
    QCOMPARE(bytes, QByteArray(1, '\0'));
    QCOMPARE(feeder.bus.read(0x10, feeder.time + 10000, 1, &bytes), ENXIO);
}

void tst_displaymodel::busCarriesOneTransactionAtATime()
{
    // createChar's 9-byte block takes 900 us on the wire; an instruction sent
    // right after its write returned must not count as overlapping it.
    Feeder feeder;
    feeder.begin();
    QSignalSpy notes(&feeder.module, &DisplayModule::note);
    feeder.lcd("8040");
    feeder.lcd("401f1f1f1f1f1f1f1f", 300);
    // Asked for 300 us after the start of a block that takes 900 us, so the bus has to hold it
    // back until the block is over.
    feeder.lcd("8080", 300);
    feeder.lcd("4000", 300);
    QCOMPARE(notes.count(), 0);
    QCOMPARE(feeder.line(0).at(0), QChar(0x2460));
}

void tst_displaymodel::stateSurvivesSaveAndLoad()
{
    Feeder feeder;
    feeder.begin();
    feeder.lcd("80c3");
    feeder.text("YES!!!");
    feeder.lcd("801c");
    feeder.send(0x62, QByteArray::fromHex("0000"));
    feeder.send(0x62, QByteArray::fromHex("08ff"));
    feeder.send(0x62, QByteArray::fromHex("04ff"));

    DisplayModule restored(0);
    QSignalSpy changed(&restored, &DisplayModule::changed);
    QVERIFY(restored.loadState(feeder.module.saveState()));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(restored.snapshot(), feeder.module.snapshot());
    // The refused load must also leave the state alone: the text checked below is still the one
    // loaded before.
    QVERIFY(!restored.loadState("not json"));

    // The restored module goes on from where the first one stopped.
    I2cBus bus;
    restored.attachTo(&bus);
    // Time 10 lies far before the saved module's last transaction, and the restored module must
    // still take the instruction.
    bus.write(0x3E, 10, QByteArray::fromHex("801c"));
    QCOMPARE(restored.lcd().visibleText(1), QStringLiteral("     YES!!!     "));
}

void tst_displaymodel::changedOnlyWhenTheLookChanges()
{
    Feeder feeder;
    feeder.begin();
    QSignalSpy changed(&feeder.module, &DisplayModule::changed);
    feeder.lcd("8006"); // same entry mode again
    feeder.lcd("8048"); // character memory address: nothing seen
    QCOMPARE(changed.count(), 0);
    // Goes back to display memory; without it the A would be stored as character data and change
    // nothing visible.
    feeder.lcd("8080");
    feeder.text("A");
    QCOMPARE(changed.count(), 1);
    // Waking the chip alone lights nothing, as its outputs are still off; turning all three on
    // with 15 is the second visible change.
    feeder.send(0x62, QByteArray::fromHex("0000"));
    QCOMPARE(changed.count(), 1);
    feeder.send(0x62, QByteArray::fromHex("0815"));
    QCOMPARE(changed.count(), 2);
}

void tst_displaymodel::recordFormat()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("record"));
    Record record;
    QString error;
    QVERIFY2(record.open(path, &error), qPrintable(error));
    record.event(I2cSide::channel(1, 0x3E),
        I2cSide::resultWord(0) + QLatin1Char(' ') + Record::hex(QByteArray::fromHex("80c5")), 120);
    record.event(I2cSide::channel(1, 0x50), I2cSide::resultWord(ENXIO), 90);
    record.note(QStringLiteral("lcd"), QStringLiteral("instruction too early"), 300);
    // Read through a second handle while the record is still open, so each line must already have
    // reached the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Times never go back, even when an event comes in late.
    QCOMPARE(file.readAll(),
        QByteArray("120 i2c.1.3e ok 80 C5\n"
                   "120 i2c.1.50 ENXIO\n"
                   "300 note.lcd instruction too early\n"));
}

void tst_displaymodel::terminalPicture_data()
{
    QTest::addColumn<QByteArrayList>("backlightWrites");
    QTest::addColumn<QString>("background");

    QTest::newRow("blue") << QByteArrayList { "0000", "08ff", "02ff" } << "\033[48;2;0;0;255m";
    QTest::newRow("white") << QByteArrayList { "0000", "0815" } << "\033[48;2;255;255;255m";
    // A dark backlight is drawn as grey 40, 40, 40 instead of black.
    QTest::newRow("unlit panel is grey") << QByteArrayList() << "\033[48;2;40;40;40m";
}

void tst_displaymodel::terminalPicture()
{
    QFETCH(QByteArrayList, backlightWrites);
    QFETCH(QString, background);

    Feeder feeder;
    feeder.begin();
    feeder.lcd("80c1");
    feeder.text("Afficheur i2c");
    for (const QByteArray &write : backlightWrites)
        feeder.send(0x62, QByteArray::fromHex(write));
    TerminalView view(&feeder.module, stdout);
    const QStringList picture = view.picture();
    QCOMPARE(picture.size(), 4);
    // Both lines of text on the backlight's colour, the colour named beside them.
    QVERIFY2(picture.at(1).contains(background + QStringLiteral("\033[38;2;")),
        qPrintable(picture.at(1)));
    QVERIFY2(picture.at(2).contains(QStringLiteral(" Afficheur i2c  \033[0m")),
        qPrintable(picture.at(2)));
    QVERIFY(picture.at(1).endsWith(feeder.module.backlightDescription()));
}

// Into a file or a pipe the view prints each look of the display as plain
// text: the same lines, with no colour or cursor sequence.
void tst_displaymodel::terminalPictureIntoAFile()
{
    Feeder feeder;
    feeder.begin();
    feeder.lcd("80c1");
    feeder.text("Afficheur i2c");
    feeder.send(0x62, QByteArray::fromHex("0000"));
    feeder.send(0x62, QByteArray::fromHex("08ff"));
    QTemporaryFile file;
    QVERIFY(file.open());
    // The stream gets a duplicate descriptor, so fclose leaves the temporary file's own one open
    // for reading.
    FILE *output = fdopen(dup(file.handle()), "w");
    QVERIFY(output);
    {
        // The inner block destroys the view before its stream is closed.
        TerminalView view(&feeder.module, output);
        view.programOutput("Ecrit\n");
        view.finish();
    }
    fclose(output);
    // Both descriptors share one file offset, which the stream's writes have moved, so reading has
    // to start again from 0.
    file.seek(0);
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("Ecrit\n"), written.constData());
    QVERIFY2(written.contains(" Afficheur i2c  "), written.constData());
    QVERIFY2(written.contains(feeder.module.backlightDescription().toUtf8()), written.constData());
    QVERIFY2(!written.contains('\033'), written.constData());
}

QTEST_GUILESS_MAIN(tst_displaymodel)
#include "tst_displaymodel.moc"
