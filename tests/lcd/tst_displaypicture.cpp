#include "displaymodule.h"
#include "displaypicture.h"

#include <QtTest>

// The picture of the display, read back dot by dot from a module in a known state.
class tst_displaypicture : public QObject {
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void glass_data();
    void glass();
};

namespace {

// A module long powered, in two-line mode, display on and cleared; every write
// comes 5 ms after the previous one, long enough for any instruction.
struct Module {
    DisplayModule module { 0 };
    quint64 time = 100000;

    Module()
    {
        for (const char *instruction : { "8028", "800c", "8001", "8006" })
            lcd(instruction);
    }
    void lcd(const QByteArray &hex) { write(module.lcd(), hex); }
    void backlight(const QByteArray &hex) { write(module.backlight(), hex); }
    void write(I2cChip &chip, const QByteArray &hex)
    {
        time += 5000;
        chip.write(time, QByteArray::fromHex(hex));
    }
};

// The dots of one character cell as eight rows of '#' (lit) and '.' (unlit),
// '?' where a dot is not one even colour, or neither dark nor faint on the glass.
QStringList dotsOf(const QImage &image, int line, int column, QRgb glass)
{
    QStringList rows;
    for (int row = 0; row < 8; ++row) {
        QString dots;
        for (int dot = 0; dot < 5; ++dot) {
            const QRect rect = DisplayPicture::dotRect(line, column, row, dot);
            const QRgb colour = image.pixel(rect.topLeft());
            bool even = true;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x)
                    even = even && image.pixel(x, y) == colour;
            }
            if (!even || colour == glass)
                dots += QLatin1Char('?');
            else
                dots += QLatin1Char(qGray(colour) < qGray(glass) / 2 ? '#' : '.');
        }
        rows << dots;
    }
    return rows;
}

QStringList repeated(const char *row, int count)
{
    QStringList rows;
    for (int index = 0; index < count; ++index)
        rows << QLatin1String(row);
    return rows;
}

QStringList blank()
{
    return repeated(".....", 8);
}

QStringList letterA()
{
    return QStringList { ".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "....." };
}

// Custom character slot 1 (the address 0x48, then its eight rows) with the three
// high bits of some rows set: they are not dots. Its eighth row is lit.
const QByteArray slotOneAddress = "8048";
const QByteArray slotOneRows = "40f1ea041f00150e01";
QStringList slotOneDots()
{
    return QStringList { "#...#", ".#.#.", "..#..", "#####", ".....", "#.#.#", ".###.", "....#" };
}

} // namespace

void tst_displaypicture::cells_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("dots");

    QTest::newRow("ROM letter A") << QByteArrayList { "4041" } << 0 << 0 << letterA();
    QTest::newRow("ROM 0x5C is the yen sign")
        << QByteArrayList { "405c" } << 0 << 0
        << (QStringList { "#...#", ".#.#.", "#####", "..#..", "#####", "..#..", "..#..", "....." });
    QTest::newRow("ROM g keeps its descender within seven rows")
        << QByteArrayList { "4067" } << 0 << 0
        << (QStringList { ".....", ".####", "#...#", "#...#", ".####", "....#", ".###.", "....." });
    QTest::newRow("custom character from its bytes") << QByteArrayList { slotOneAddress,
        slotOneRows, "80c3", "4001" } << 1 << 3 << slotOneDots();
    QTest::newRow("code 9 mirrors custom character 1") << QByteArrayList { slotOneAddress,
        slotOneRows, "80c3", "4009" } << 1 << 3 << slotOneDots();
    QTest::newRow("display shift moves the text right")
        << QByteArrayList { "4041", "801c" } << 0 << 1 << letterA();
    QTest::newRow("display shift brings address 0x27 in at column 0")
        << QByteArrayList { "80a7", "4041", "801c" } << 0 << 0 << letterA();
    QTest::newRow("display off shows no character")
        << QByteArrayList { "4041", "8008" } << 0 << 0 << blank();
    QTest::newRow("underline cursor on the eighth row") << QByteArrayList { "8081",
        "800e" } << 0 << 1 << (repeated(".....", 7) << QStringLiteral("#####"));
    QTest::newRow("blinking cursor drawn lit, over its character")
        << QByteArrayList { "80c4", "4041", "80c4", "800d" } << 1 << 4 << repeated("#####", 8);
}

void tst_displaypicture::cells()
{
    QFETCH(QByteArrayList, writes);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QStringList, dots);

    Module lit;
    // White: every LED fully on.
    lit.backlight("0000");
    lit.backlight("0815");
    for (const QByteArray &write : writes)
        lit.lcd(write);
    const QImage image = DisplayPicture::render(lit.module);
    QCOMPARE(image.size(), DisplayPicture::size());
    const QRgb glass = qRgb(255, 255, 255);
    QCOMPARE(dotsOf(image, line, column, glass), dots);
    // Every other cell of the line is blank.
    for (int other = 0; other < 16; ++other) {
        if (other != column)
            QCOMPARE(dotsOf(image, line, other, glass), blank());
    }
}

void tst_displaypicture::glass_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    // Invalid: the backlight is off.
    QTest::addColumn<QColor>("glass");

    QTest::newRow("eclairage's blue")
        << QByteArrayList { "0000", "08ff", "0120", "02ff", "0300", "0400" } << QColor(0, 0, 255);
    QTest::newRow("each channel's PWM duty")
        << QByteArrayList { "0000", "08aa", "0420", "0380", "02c0" } << QColor(0x20, 0x80, 0xc0);
    QTest::newRow("blinking backlight drawn in its lit phase") << QByteArrayList { "0000", "08ff",
        "0120", "04ff", "0300", "02ff", "0717", "067f" } << QColor(255, 0, 255);
    QTest::newRow("asleep") << QByteArrayList { "08ff", "04ff" } << QColor();
    QTest::newRow("never set up") << QByteArrayList() << QColor();
}

void tst_displaypicture::glass()
{
    QFETCH(QByteArrayList, writes);
    QFETCH(QColor, glass);

    Module module;
    module.lcd("4041");
    for (const QByteArray &write : writes)
        module.backlight(write);
    const QImage image = DisplayPicture::render(module.module);

    // The glass around the cells and between the dots.
    const QRect firstDot = DisplayPicture::dotRect(0, 0, 0, 0);
    const QRgb margin = image.pixel(firstDot.topLeft() - QPoint(3, 3));
    QCOMPARE(image.pixel(firstDot.topRight() + QPoint(1, 0)), margin);
    QCOMPARE(
        image.pixel(DisplayPicture::dotRect(1, 15, 7, 4).bottomRight() + QPoint(3, 3)), margin);
    if (glass.isValid()) {
        QCOMPARE(QColor(margin), glass);
    } else {
        // A dark panel, where the characters still show.
        QVERIFY2(qGray(margin) > 0 && qGray(margin) < 80, qPrintable(QColor(margin).name()));
    }
    QCOMPARE(dotsOf(image, 0, 0, margin), letterA());
}

QTEST_GUILESS_MAIN(tst_displaypicture)
#include "tst_displaypicture.moc"
