/*
 * Checks estConsole(), which takes a device number and the path of a console list and tells
 * whether that device is a console. Each row's list goes into a temporary file, so the result does
 * not depend on the consoles of the machine running the test.
 */
#include "ligneconsole.h"

#include <QTemporaryFile>
#include <QtTest>

#include <sys/sysmacros.h>

// The console check on lists written by the test, in the kernel's format.
class tst_LigneConsole : public QObject {
    Q_OBJECT

private slots:
    void listedDevice_data();
    void listedDevice();
    void unreadableListNamesNoConsole();
};

void tst_LigneConsole::listedDevice_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<bool>("console");

    const QByteArray pc = "tty0                 -WU (EC p  )    4:1\n"
                          "ttyS0                -W- (E  p a)    4:64\n";
    QTest::newRow("PC: the first UART") << pc << 4u << 64u << true;
    QTest::newRow("PC: the virtual terminal") << pc << 4u << 1u << true;
    QTest::newRow("PC: another UART") << pc << 4u << 65u << false;
    QTest::newRow("PC: a pseudo-terminal") << pc << 136u << 3u << false;
    // The list holds 4:64. Searching it for the text 4:6 would match, so the whole minor has to be
    // compared; the next row does the same for the major, since 14:64 ends in 4:64.
    QTest::newRow("minor is not a prefix") << pc << 4u << 6u << false;
    QTest::newRow("major is not a suffix") << pc << 14u << 64u << false;
    QTest::newRow("Pi 3: mini UART behind serial0") << QByteArray(
        "ttyS0                -W- (EC p a)    4:64\ntty1                 -WU (E  p  )    4:1\n")
                                                    << 4u << 64u << true;
    QTest::newRow("Pi: PL011 UART")
        << QByteArray("ttyAMA0              -W- (EC p a)  204:64\n") << 204u << 64u << true;
    QTest::newRow("last line without newline")
        << QByteArray("tty0 -WU (EC p  ) 4:1\nttyS0 -W- (E  p a) 4:64") << 4u << 64u << true;
    QTest::newRow("console without a device")
        << QByteArray("netcon0              -W- (E     )\n") << 0u << 0u << false;
    // The device numbers count only after the parenthesised flags; here they stand before them.
    QTest::newRow("numbers inside the flags do not count")
        << QByteArray("ttyX 4:64 (E) none\n") << 4u << 64u << false;
    QTest::newRow("large minor") << QByteArray("ttyUSB0 -W- (E p a) 188:1048575\n") << 188u
                                 << 1048575u << true;
    QTest::newRow("empty list") << QByteArray() << 4u << 64u << false;
    // Device 5:1 is a console even when the list names nothing.
    QTest::newRow("/dev/console whatever the list") << QByteArray() << 5u << 1u << true;
}

void tst_LigneConsole::listedDevice()
{
    QFETCH(QByteArray, list);
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(bool, console);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(list), qint64(list.size()));
    // Closing flushes the text to disk, where estConsole() reads it by name. The file itself stays
    // until the QTemporaryFile is destroyed.
    file.close();
    QCOMPARE(
        estConsole(makedev(major, minor), QFile::encodeName(file.fileName()).constData()), console);
}

// A list that cannot be opened counts as naming no console, so the same 4:64 that is found when
// listed gives false here.
void tst_LigneConsole::unreadableListNamesNoConsole()
{
    QCOMPARE(estConsole(makedev(4, 64), "/nonexistent/consoles"), false);
}

QTEST_GUILESS_MAIN(tst_LigneConsole)
#include "tst_ligneconsole.moc"
