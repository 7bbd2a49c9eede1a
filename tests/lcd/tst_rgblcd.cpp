/*
 * Checks the bytes, the pauses and the resulting display state that Ci2c and rgb_lcd produce,
 * without real hardware. A test creates a BusRoute, then a driver, calls the driver, and compares
 * what the route recorded (openings, bindings, transfers) or what its module shows. The route has
 * to come first, because the drivers open and bind their devices in their constructors. Transfers
 * are compared as hexadecimal text, the device address first and the bytes sent after it: 3e is
 * the LCD controller, 62 the backlight. Slots ending in _data fill the table of rows for the slot
 * of the same name, which Qt Test runs once per row.
 */
#include "busroute.h"
#include "ci2c.h"
#include "rgb_lcd.h"

#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <linux/i2c-dev.h>

// The driver against the display module on an in-process bus.
class tst_rgblcd : public QObject {
    Q_OBJECT

private slots:
    void ci2cOpensAndBinds_data();
    void ci2cOpensAndBinds();
    void ci2cReportsFailedTransfers();
    void ci2cUnboundSendsNothing();
    void constructionSendsNothing();
    void beginBytes_data();
    void beginBytes();
    void beginLeavesModuleReady();
    void setCursorAddress_data();
    void setCursorAddress();
    void columnBeyondTheLineReachesTheSecondLine();
    void switches_data();
    void switches();
    void colours_data();
    void colours();
    void blinkingBacklight();
    void createCharKeepsLowBits();
    void writeText_data();
    void writeText();
    void pauses();
};

// Turns bare instruction codes into the transfers expected for them: "0c" becomes "3e 80 0c",
// where 80 is the control byte that announces an instruction. Character data goes out with 40 in
// that place, so it is spelled out in the tests that expect it.
static QStringList lcdInstructions(const QStringList &codes)
{
    QStringList transfers;
    for (const QString &code : codes)
        transfers << QStringLiteral("3e 80 ") + code;
    return transfers;
}

// A driver begun on a bus routed to the module; newTransfers() are the
// transfers made after begin.
struct BegunDisplay {
    // Members are constructed in the order of declaration, so the route must stay above lcd: the
    // constructor of lcd already opens both devices. Destruction runs the other way, and the route
    // outlives the driver.
    BusRoute route;
    rgb_lcd lcd { '1' };
    int before;

    BegunDisplay()
    {
        lcd.begin(16, 2, 0);
        // Taken after begin, which makes 13 transfers (7 instructions and 6 backlight writes), so
        // newTransfers() starts at index 13.
        before = route.transfers.size();
    }
    QStringList newTransfers() const { return route.transferTexts().mid(before); }
};

// Each pair is a register and its value: "04 ff" becomes "62 04 ff".
static QStringList backlightWrites(const QStringList &pairs)
{
    QStringList transfers;
    for (const QString &pair : pairs)
        transfers << QStringLiteral("62 ") + pair;
    return transfers;
}

// The backlight writes that end begin, in order. The last three set full red, green and blue,
// which is why a begun display is white.
static const QStringList backlightOfBegin
    = backlightWrites({ "00 00", "08 ff", "01 20", "04 ff", "03 ff", "02 ff" });

void tst_rgblcd::ci2cOpensAndBinds_data()
{
    QTest::addColumn<char>("bus");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("opened");

    QTest::newRow("bus 1, LCD") << '1' << 0x3E << "/dev/i2c-1" << true;
    QTest::newRow("bus 1, backlight") << '1' << 0x62 << "/dev/i2c-1" << true;
    QTest::newRow("letter appended unchanged") << 'x' << 0x3E << "/dev/i2c-x" << false;
    // A zero character ends the path right after the hyphen, so the name expected is the bare
    // prefix and the open fails.
    QTest::newRow("bus character zero") << '\0' << 0x3E << "/dev/i2c-" << false;
}

void tst_rgblcd::ci2cOpensAndBinds()
{
    QFETCH(char, bus);
    QFETCH(int, address);
    QFETCH(QString, path);
    QFETCH(bool, opened);

    BusRoute route;
    Ci2c device(bus, address);
    QCOMPARE(route.openings.size(), 1);
    QCOMPARE(route.openings.at(0).path, path);
    QCOMPARE(route.openings.at(0).flags, int(O_RDWR));
    // The address is bound even when the open failed (on descriptor -1).
    QCOMPARE(route.bindings.size(), 1);
    // The casts here and on the next line give both sides of QCOMPARE the same type.
    QCOMPARE(route.bindings.at(0).request, (unsigned long)I2C_SLAVE);
    QCOMPARE(route.bindings.at(0).address, (unsigned long)address);
    QCOMPARE(route.bindings.at(0).fd >= 0, opened);
}

// Covers both ways a transfer can fail: the bus opens but no chip answers, or the bus itself is
// not there. A write returns 0 on success, whereas a read returns the number of bytes read; both
// return -1 on failure.
void tst_rgblcd::ci2cReportsFailedTransfers()
{
    BusRoute route;
    unsigned char bytes[2] = { 0x00, 0x00 };

    Ci2c backlight('1', 0x62);
    QCOMPARE(backlight.writeToI2C(bytes, 2), 0);
    // No chip at 0x50 and no bus 2: the transfer fails and says so.
    Ci2c nobody('1', 0x50);
    QCOMPARE(nobody.writeToI2C(bytes, 2), -1);
    Ci2c elsewhere('2', 0x62);
    QCOMPARE(elsewhere.writeToI2C(bytes, 2), -1);

    // The write on bus 2 leaves no record, as it had no open device to go through. The one to 0x50
    // did reach the bus, so it is listed at index 1 along with its error.
    QCOMPARE(route.transferTexts(), QStringList({ "62 00 00", "50 00 00" }));
    QCOMPARE(route.transfers.at(1).error, ENXIO);

    unsigned char readBack[2] = { 0, 0 };
    QCOMPARE(backlight.readFromI2C(readBack, 2), 2);
    QCOMPARE(elsewhere.readFromI2C(readBack, 2), -1);
}

void tst_rgblcd::ci2cUnboundSendsNothing()
{
    BusRoute route;
    // 0x80 is no 7-bit address: the bind fails. The descriptor, still bound to
    // address 0 (the general call), must not carry the device's transfers.
    Ci2c device('1', 0x80);
    QCOMPARE(route.bindings.size(), 1);
    // Shows that the open succeeded, so the -1 below comes from the failed bind and not from a
    // missing device.
    QVERIFY(route.bindings.at(0).fd >= 0);
    unsigned char bytes[2] = { 0x00, 0x20 };
    QCOMPARE(device.writeToI2C(bytes, 2), -1);
    QCOMPARE(route.transferTexts(), QStringList());
}

void tst_rgblcd::constructionSendsNothing()
{
    BusRoute route;
    rgb_lcd lcd('1');
    Q_UNUSED(lcd);
    // Backlight first, then the LCD controller, both on /dev/i2c-1.
    QCOMPARE(route.openings.size(), 2);
    QCOMPARE(route.bindings.at(0).address, 0x62ul);
    QCOMPARE(route.bindings.at(1).address, 0x3Eul);
    QCOMPARE(route.openings.at(1).path, QStringLiteral("/dev/i2c-1"));
    QVERIFY(route.transfers.isEmpty());
}

void tst_rgblcd::beginBytes_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("dotSize");
    QTest::addColumn<QString>("functionSet");

    // The function set is 20 plus 08 for two lines or 04 for the tall font. Any count above one
    // selects two lines, and the tall font is taken with exactly one line: 2 lines with dotSize 1
    // still give 28, and 0 lines with dotSize 1 give 20.
    QTest::newRow("16x2, 5x8 dots") << 16 << 2 << 0 << "28";
    QTest::newRow("16x2, tall font ignored") << 16 << 2 << 1 << "28";
    QTest::newRow("16x1, 5x8 dots") << 16 << 1 << 0 << "20";
    QTest::newRow("16x1, tall font") << 16 << 1 << 1 << "24";
    QTest::newRow("20x4 selects two lines") << 20 << 4 << 0 << "28";
    QTest::newRow("no line at all") << 16 << 0 << 1 << "20";
}

void tst_rgblcd::beginBytes()
{
    QFETCH(int, columns);
    QFETCH(int, lines);
    QFETCH(int, dotSize);
    QFETCH(QString, functionSet);

    BusRoute route;
    rgb_lcd lcd('1');
    lcd.begin(columns, lines, dotSize);
    // The function set goes out four times, then display on (0c), clear (01) and entry mode left
    // to right (06), and only then the backlight. The column count changes none of these bytes.
    const QStringList expected
        = lcdInstructions({ functionSet, functionSet, functionSet, functionSet, "0c", "01", "06" })
        + backlightOfBegin;
    QCOMPARE(route.transferTexts(), expected);
}

void tst_rgblcd::beginLeavesModuleReady()
{
    BusRoute route;
    rgb_lcd lcd('1');
    lcd.begin(16, 2, 0);
    QCOMPARE(route.module.snapshot(),
        QStringLiteral("|                |\n"
                       "|                |\n"
                       "backlight FFFFFF white\n"
                       "display on, cursor off, blink off\n"));
    QVERIFY(route.module.lcd().twoLineMode());
}

void tst_rgblcd::setCursorAddress_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("address");

    // The address is the column OR'ed with 80 for row 0 and with c0 for every other row tried,
    // negative ones included. For 5,1: c0 | 05 = c5. For 70,0: 70 is 46 in hexadecimal, and 80 |
    // 46 = c6. For 300,1: 12c | c0 = 1ec, of which one byte, ec, is sent.
    QTest::newRow("5,1") << 5 << 1 << "c5";
    QTest::newRow("1,2 lands on the second line") << 1 << 2 << "c1";
    QTest::newRow("0,2 same as 0,1") << 0 << 2 << "c0";
    QTest::newRow("0,1") << 0 << 1 << "c0";
    QTest::newRow("0,0") << 0 << 0 << "80";
    QTest::newRow("15,0") << 15 << 0 << "8f";
    QTest::newRow("negative row") << 3 << -1 << "c3";
    QTest::newRow("70,0: column OR'ed in") << 70 << 0 << "c6";
    QTest::newRow("column 300 keeps the low byte") << 300 << 1 << "ec";
}

void tst_rgblcd::setCursorAddress()
{
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, address);

    BusRoute route;
    rgb_lcd lcd('1');
    lcd.setCursor(column, row);
    QCOMPARE(route.transferTexts(), lcdInstructions({ address }));
}

void tst_rgblcd::columnBeyondTheLineReachesTheSecondLine()
{
    BusRoute route;
    rgb_lcd lcd('1');
    lcd.begin(16, 2, 0);
    // Column 70 is display address 46 in hexadecimal. The second line starts at 40, so the
    // character lands in its column 6.
    lcd.setCursor(70, 0);
    lcd.write("x");
    QCOMPARE(route.module.lcd().visibleText(0), QString(16, QLatin1Char(' ')));
    QCOMPARE(route.module.lcd().visibleText(1), QStringLiteral("      x         "));
}

using Operation = std::function<void(rgb_lcd &)>;
// Lets a test data column hold the type; it has to stand at file scope, ahead of the addColumn and
// QFETCH that use it.
Q_DECLARE_METATYPE(QVector<Operation>)

void tst_rgblcd::switches_data()
{
    QTest::addColumn<bool>("afterBegin");
    QTest::addColumn<QVector<Operation>>("operations");
    QTest::addColumn<QStringList>("instructions");

    // A std::function made from a pointer to member takes the object as its argument, so
    // operation(lcd) calls the method on that lcd.
    const Operation cursor = &rgb_lcd::cursor;
    const Operation noCursor = &rgb_lcd::noCursor;
    const Operation blink = &rgb_lcd::blink;
    const Operation noBlink = &rgb_lcd::noBlink;
    const Operation display = &rgb_lcd::display;
    const Operation noDisplay = &rgb_lcd::noDisplay;
    const Operation leftToRight = &rgb_lcd::leftToRight;
    const Operation rightToLeft = &rgb_lcd::rightToLeft;
    const Operation autoscroll = &rgb_lcd::autoscroll;
    const Operation noAutoscroll = &rgb_lcd::noAutoscroll;
    const Operation left = &rgb_lcd::scrollDisplayLeft;
    const Operation right = &rgb_lcd::scrollDisplayRight;

    // Display instructions are 08 plus 04 for display, 02 for cursor and 01 for blink; begin sets
    // the 04. Without begin, cursor gives 08 | 02 = 0a. After begin, cursor and blink give 0f,
    // noDisplay takes out 04 and leaves 0b, and display brings back 0f.
    QTest::newRow("cursor before begin: display bit not set")
        << false << QVector<Operation> { cursor } << QStringList { "0a" };
    QTest::newRow("blink before begin")
        << false << QVector<Operation> { blink, noBlink } << QStringList { "09", "08" };
    QTest::newRow("display after noDisplay keeps cursor and blink")
        << true << QVector<Operation> { cursor, blink, noDisplay, display }
        << QStringList { "0e", "0f", "0b", "0f" };
    QTest::newRow("noCursor leaves the display on")
        << true << QVector<Operation> { cursor, noCursor } << QStringList { "0e", "0c" };
    // Entry mode is 04 plus 02 for left to right and 01 for autoscroll, kept apart from the
    // display flags. So autoscroll after rightToLeft gives 05 and not 07.
    QTest::newRow("right to left and back")
        << true << QVector<Operation> { rightToLeft, leftToRight } << QStringList { "04", "06" };
    QTest::newRow("autoscroll keeps the direction")
        << true << QVector<Operation> { rightToLeft, autoscroll, noAutoscroll }
        << QStringList { "04", "05", "04" };
    QTest::newRow("left to right before begin")
        << false << QVector<Operation> { leftToRight } << QStringList { "06" };
    // The closing cursor call is the actual check: 0e shows that the display flags came through
    // both scrolls unchanged.
    QTest::newRow("scrolls change no flag")
        << true << QVector<Operation> { left, right, cursor } << QStringList { "18", "1c", "0e" };
}

void tst_rgblcd::switches()
{
    QFETCH(bool, afterBegin);
    QFETCH(QVector<Operation>, operations);
    QFETCH(QStringList, instructions);

    BusRoute route;
    rgb_lcd lcd('1');
    if (afterBegin)
        lcd.begin(16, 2, 0);
    // Counted after the optional begin, so that its transfers are left out: 13 with begin, 0
    // without.
    const int before = route.transfers.size();
    for (const Operation &operation : operations)
        operation(lcd);
    QCOMPARE(route.transferTexts().mid(before), lcdInstructions(instructions));
}

void tst_rgblcd::colours_data()
{
    QTest::addColumn<int>("colour");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("seen");

    QTest::newRow("0 white") << 0 << backlightWrites({ "04 ff", "03 ff", "02 ff" }) << "FFFFFF";
    QTest::newRow("1 red") << 1 << backlightWrites({ "04 ff", "03 00", "02 00" }) << "FF0000";
    QTest::newRow("2 green") << 2 << backlightWrites({ "04 00", "03 ff", "02 00" }) << "00FF00";
    QTest::newRow("3 blue") << 3 << backlightWrites({ "04 00", "03 00", "02 ff" }) << "0000FF";
    // A refused colour writes nothing, so the white left by begin is still what is seen.
    QTest::newRow("4 refused") << 4 << QStringList() << "FFFFFF";
    QTest::newRow("255 refused") << 255 << QStringList() << "FFFFFF";
}

void tst_rgblcd::colours()
{
    QFETCH(int, colour);
    QFETCH(QStringList, writes);
    QFETCH(QString, seen);

    BegunDisplay display;
    display.lcd.setColor(static_cast<unsigned char>(colour));
    QCOMPARE(display.newTransfers(), writes);
    QVERIFY2(
        display.route.module.backlightDescription().startsWith(QStringLiteral("backlight ") + seen),
        qPrintable(display.route.module.backlightDescription()));
}

// The state is checked between the two calls because noBlinkLED writes the same two registers, 07
// and then 06, over again. begin touches neither of them.
void tst_rgblcd::blinkingBacklight()
{
    BegunDisplay display;
    display.lcd.blinkLED();
    QVERIFY(display.route.module.backlight().blinking());
    QCOMPARE(display.route.module.backlight().blinkPeriodMilliseconds(), 1000);
    display.lcd.noBlinkLED();
    QVERIFY(!display.route.module.backlight().blinking());
    QCOMPARE(display.newTransfers(), backlightWrites({ "07 17", "06 7f", "07 00", "06 ff" }));
}

void tst_rgblcd::createCharKeepsLowBits()
{
    BegunDisplay display;
    // The first row is wider than a byte: of 0x11F only 1f may reach the module.
    int rows[8] = { 0x11F, 0x11, 0x0A, 0x04, 0x04, 0x0A, 0x11, 0x1F };
    // Slot 9 wraps to slot 1 (9 & 7). Each slot takes 8 bytes of character memory, so the address
    // instruction is 40 | 1 * 8 = 48, and the eight rows follow in a single data transfer.
    display.lcd.createChar(9, rows);
    QCOMPARE(display.newTransfers(), QStringList({ "3e 80 48", "3e 40 1f 11 0a 04 04 0a 11 1f" }));
    QCOMPARE(
        display.route.module.lcd().customCharacter(1), QByteArray::fromHex("1f110a04040a111f"));

    // Slot 1 shows where its code is written once the address is back in display memory.
    display.lcd.setCursor(0, 0);
    // 0x40 marks the byte after it as character data; 0x01 is the code of slot 1.
    unsigned char code[2] = { 0x40, 0x01 };
    display.lcd.i2c_send_byteS(code, 2);
    QCOMPARE(display.route.module.lcd().visibleText(0).at(0), QChar(0x2461));
}

void tst_rgblcd::writeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("transfers");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << QByteArray() << QStringList() << QString();
    // Every byte of the text travels in its own transfer, so "OH" makes two. In the next row the
    // escape \xA9 ends before the t, which is no hexadecimal digit.
    QTest::newRow("plain") << QByteArray("OH") << QStringList { "3e 40 4f", "3e 40 48" } << "OH";
    // é in UTF-8 is C3 A9: two character codes, shown by the controller's ROM.
    QTest::newRow("accented") << QByteArray("\xC3\xA9t\xC3\xA9")
                              << QStringList { "3e 40 c3", "3e 40 a9", "3e 40 74", "3e 40 c3",
                                     "3e 40 a9" }
                              << QString::fromUtf8("\uFF83\uFF69t\uFF83\uFF69");
}

void tst_rgblcd::writeText()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, transfers);
    QFETCH(QString, shown);

    BegunDisplay display;
    // The result is 1 whatever the length, even for the empty text that sends nothing.
    QCOMPARE(display.lcd.write(text.toStdString()), 1);
    QCOMPARE(display.newTransfers(), transfers);
    // Padded to the 16 visible columns, so stray characters after the text would fail the
    // comparison too.
    QCOMPARE(display.route.module.lcd().visibleText(0), shown.leftJustified(16, QLatin1Char(' ')));
}

void tst_rgblcd::pauses()
{
    BusRoute route;
    // Connected before the driver exists, so that no note from the module is missed. The count is
    // checked once all the calls are done.
    QSignalSpy notes(&route.module, &DisplayModule::note);
    rgb_lcd lcd('1');
    // Construction sends nothing, so the time up to the first transfer belongs to begin alone.
    const quint64 started = route.now();
    lcd.begin(16, 2, 0);
    lcd.home();
    lcd.write("ab");
    lcd.clear();
    lcd.setReg(0x04, 0x10);

    const QVector<BusRoute::Transfer> &t = route.transfers;
    // The indexes below rest on this count: 0 to 12 are begin (function sets at 0 to 3, clear at
    // 5), 13 is home, 14 and 15 are "a" and "b", 16 is clear and 17 is the register write. A
    // transfer added to begin shifts all the later ones.
    QCOMPARE(t.size(), 18);
    // Lower bounds only: the machine may always be slower.
    QVERIFY2(t.at(0).microseconds - started >= 50000, "50 ms before the first instruction");
    // Each bound adds the wait particular to the instruction to the 200 us that follow every
    // transfer: 4500 + 200 here.
    QVERIFY2(
        t.at(1).microseconds - t.at(0).microseconds >= 4500 + 200, "after the first function set");
    QVERIFY2(
        t.at(2).microseconds - t.at(1).microseconds >= 150 + 200, "after the second function set");
    QVERIFY2(t.at(6).microseconds - t.at(5).microseconds >= 2000 + 200, "after clear");
    QVERIFY2(t.at(14).microseconds - t.at(13).microseconds >= 2000 + 200, "after home");
    QVERIFY2(t.at(17).microseconds - t.at(16).microseconds >= 2000 + 200, "after the second clear");
    for (int index = 1; index < t.size(); ++index)
        QVERIFY2(t.at(index).microseconds - t.at(index - 1).microseconds >= 200,
            qPrintable(QStringLiteral("200 us after transfer %1").arg(index - 1)));
    // Paced like this, the controller never sees an instruction too early.
    QCOMPARE(notes.count(), 0);
    // The second clear wiped "ab", and the register write after it goes to the backlight only.
    QCOMPARE(route.module.lcd().visibleText(0), QString(16, QLatin1Char(' ')));
}

// Supplies a main that needs no graphical display. The moc output is included after it because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_rgblcd)
#include "tst_rgblcd.moc"
