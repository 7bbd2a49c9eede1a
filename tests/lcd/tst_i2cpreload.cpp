/*
 * Runs a small probe program on top of the preload library and compares separate accounts of the
 * same calls: what the probe printed, what the bench recorded on the bus and what it remarked on
 * standard error. The table in calls_data() drives calls(), and each row starts a bench session of
 * its own, so no binding passes from one row to the next. Plain files are tried through the same
 * bench, while the last test starts the probe directly, with no bench to connect to.
 */
#include "benchsession.h"
#include "programcommand.h"
#include "targetprogram.h"

#include <QtTest>

// The preload library, through a probe program that makes the calls a
// program on the board would make.
class tst_i2cpreload : public QObject {
    Q_OBJECT

private slots:
    void calls_data();
    void calls();
    void otherFilesPassThrough();
    void withoutBenchTheBusDoesNotExist_data();
    void withoutBenchTheBusDoesNotExist();
};

static QString probe()
{
    return TargetProgram::builtFile(QStringLiteral("tests/lcd"), QStringLiteral("i2cprobe"));
}

void tst_i2cpreload::calls_data()
{
    // A command is a verb with an optional argument after a colon, and the probe answers each one
    // with a line, so a row's commands and printed lists have the same length. The transactions
    // column holds writes, refused ones included, and leaves reads out.
    QTest::addColumn<QStringList>("benchOptions");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("transactions");
    QTest::addColumn<QString>("note");

    const QString bus = QStringLiteral("open:/dev/i2c-1");
    QTest::newRow("open, bind, write")
        << QStringList() << QStringList { bus, "slave:3e", "write:80,01" }
        << QStringList { "open ok", "slave 0", "write 2" } << QStringList { "3e ok 80 01" }
        << "lcd instruction too early: clear 0x01 came during the controller's power-up";
    // Binding succeeds even where no chip answers; the absence shows at the first transfer, which
    // fails with ENXIO and is still recorded.
    QTest::newRow("no chip at the address")
        << QStringList() << QStringList { bus, "slave:50", "write:00,01" }
        << QStringList { "open ok", "slave 0", "write ENXIO" } << QStringList { "50 ENXIO 00 01" }
        << QString();
    QTest::newRow("chip off the bus from the start")
        << QStringList { "--i2c-absent", "3e" }
        << QStringList { bus, "slave:3e", "write:80,01", "slave:62", "write:00,00" }
        << QStringList { "open ok", "slave 0", "write ENXIO", "slave 0", "write 2" }
        << QStringList { "3e ENXIO 80 01", "62 ok 00 00" } << QString();
    // Reads count towards the limit although the record expected here does not list them: the
    // first write and the first read use up the two, so the second write is the first transfer to
    // fail.
    QTest::newRow("chip leaving the bus after two transactions")
        << QStringList { "--i2c-absent-after", "0x62:2" }
        << QStringList { bus, "slave:62", "write:00,00", "read:1", "write:08,ff", "read:1" }
        << QStringList { "open ok", "slave 0", "write 2", "read 1 00", "write ENXIO", "read ENXIO" }
        << QStringList { "62 ok 00 00", "62 ENXIO 08 ff" } << QString();
    // The failed open leaves the probe without a valid descriptor, so the write ends in EBADF and
    // nothing may reach the record.
    QTest::newRow("bus the bench lacks")
        << QStringList() << QStringList { "open:/dev/i2c-2", "write:00" }
        << QStringList { "open ENOENT", "write EBADF" } << QStringList() << QString();
    QTest::newRow("no bus at all")
        << QStringList { "--no-i2c-bus" } << QStringList { bus, "write:00,00" }
        << QStringList { "open ENOENT", "write EBADF" } << QStringList() << QString();
    // 0x80 is just above 0x7f, the highest 7-bit address. The refusal must leave the earlier
    // binding alone, which the last write shows by still reaching 0x62.
    QTest::newRow("invalid address refused, binding kept")
        << QStringList() << QStringList { bus, "slave:62", "slave:80", "write:04,ff" }
        << QStringList { "open ok", "slave 0", "slave EINVAL", "write 2" }
        << QStringList { "62 ok 04 ff" } << QString();
    QTest::newRow("forced binding")
        << QStringList() << QStringList { bus, "force:62", "write:03,10" }
        << QStringList { "open ok", "force 0", "write 2" } << QStringList { "62 ok 03 10" }
        << QString();
    QTest::newRow("unbound descriptor writes to address 0")
        << QStringList() << QStringList { bus, "write:00" }
        << QStringList { "open ok", "write ENXIO" } << QStringList { "00 ENXIO 00" } << QString();
    // A transfer of zero bytes must not be dropped as a no-op: it is recorded with the address and
    // the result, and no bytes after them.
    QTest::newRow("empty write still addresses the chip")
        << QStringList() << QStringList { bus, "slave:3e", "write:" }
        << QStringList { "open ok", "slave 0", "write 0" } << QStringList { "3e ok" } << QString();
    // The C library has several entry points for opening a file, and a preload library intercepts
    // only those it defines itself. Each therefore gets a row that goes on to a real write, since
    // a variant that slipped through could not reach the bench's bus.
    for (const char *variant : { "open64", "openat", "open_2", "openat_2" }) {
        QTest::newRow(variant) << QStringList()
                               << QStringList { QString::fromLatin1(variant) + ":/dev/i2c-1",
                                      "slave:62", "write:00,00" }
                               << QStringList { QString::fromLatin1(variant) + " ok", "slave 0",
                                      "write 2" }
                               << QStringList { "62 ok 00 00" } << QString();
    }
    // The path is relative to the current directory, so comparing the string passed to open with
    // "/dev/i2c-1" would not be enough to recognise the bus.
    QTest::newRow("relative path from /dev")
        << QStringList() << QStringList { "cd:/dev", "open:i2c-1", "slave:62", "write:00,00" }
        << QStringList { "cd 0", "open ok", "slave 0", "write 2" } << QStringList { "62 ok 00 00" }
        << QString();
    QTest::newRow("relative path, bus the bench lacks")
        << QStringList() << QStringList { "cd:/dev", "openat:./i2c-7" }
        << QStringList { "cd 0", "openat ENOENT" } << QStringList() << QString();
    // The first descriptor is closed before the write, so the binding has to outlive it and stay
    // reachable through the duplicate.
    QTest::newRow("duplicate shares the binding")
        << QStringList() << QStringList { bus, "dup", "slave:62", "closeold", "write:02,ff" }
        << QStringList { "open ok", "dup ok", "slave 0", "closeold 0", "write 2" }
        << QStringList { "62 ok 02 ff" } << QString();
    // Once closed, the descriptor number must be forgotten: the write has to fail with EBADF and
    // leave no transaction.
    QTest::newRow("closed descriptor is no longer the bus")
        << QStringList() << QStringList { bus, "slave:62", "close", "write:00,00" }
        << QStringList { "open ok", "slave 0", "close 0", "write EBADF" } << QStringList()
        << QString();
    // The order in the record matters: the child's write comes first, then the parent's on the
    // descriptor they both hold.
    QTest::newRow("forked child writes in turn")
        << QStringList() << QStringList { bus, "slave:62", "forkwrite:00,00", "write:08,ff" }
        << QStringList { "open ok", "slave 0", "forkwrite ok", "write 2" }
        << QStringList { "62 ok 00 00", "62 ok 08 ff" } << QString();
    // The value returned is that of the register just written. The probe prints it in capitals
    // (7F), while the record uses small letters (7f).
    QTest::newRow("read a register back")
        << QStringList() << QStringList { bus, "slave:62", "write:04,7f", "read:1" }
        << QStringList { "open ok", "slave 0", "write 2", "read 1 7F" }
        << QStringList { "62 ok 04 7f" } << QString();
}

void tst_i2cpreload::calls()
{
    QFETCH(QStringList, benchOptions);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, transactions);
    QFETCH(QString, note);
    // qemu-user on this machine crashes in any forked child, with or without the library.
    if (commands.filter(QStringLiteral("fork")).size() > 0 && !TargetProgram::emulator().isEmpty())
        QSKIP("fork is not usable under the emulator");

    BenchSession run;
    // The second argument goes to the bench and the third to the probe; swapping them would hand
    // bus options such as --i2c-absent to the program under test.
    QVERIFY(run.startWithDisplay(probe(), benchOptions, commands));
    QVERIFY2(run.waitForFinished(60000), run.standardError().constData());
    QCOMPARE(run.exitCode(), 0);
    QStringList lines = QString::fromUtf8(run.standardOutput()).split(QLatin1Char('\n'));
    // The output ends in a newline, so the split leaves an empty last item: "open ok\n" gives
    // "open ok" and "". Without this the lists would differ in length.
    lines.removeAll(QString());
    QCOMPARE(lines, printed);
    QCOMPARE(run.transactions(), transactions);
    // The model's remarks go into the record and, at once, to the bench's standard error.
    QStringList notes;
    // Collects the remarks as "lcd instruction too early...": mid(5) cuts "note." from the channel
    // name and the payload follows. Remarks of the bus itself, on note.i2c, are left out and so do
    // not fail a row.
    for (const BenchSession::Event &event : run.deviceEvents()) {
        if (event.channel.startsWith(QLatin1String("note."))
            && event.channel != QLatin1String("note.i2c"))
            notes << event.channel.mid(5) + QLatin1Char(' ') + event.payload;
    }
    // A row without a note also demands an empty standard error, so any stray message from the
    // bench or the library fails it.
    if (note.isEmpty()) {
        QCOMPARE(notes, QStringList());
        QCOMPARE(run.standardError(), QByteArray());
    } else {
        QCOMPARE(notes.size(), 1);
        // The row gives just the beginning of the remark. For standard error, mid(4) drops "lcd "
        // and looks for the rest; a row whose channel name is not three letters long would need
        // another cut.
        QVERIFY2(notes.first().startsWith(note), qPrintable(notes.first()));
        QVERIFY2(
            run.standardError().contains(note.mid(4).toUtf8()), run.standardError().constData());
    }
}

void tst_i2cpreload::otherFilesPassThrough()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("plain.txt"));
    BenchSession run;
    QVERIFY(run.startWithDisplay(probe(), {}, { QStringLiteral("file:") + path }));
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.standardOutput(), QByteArray("file ok\n"));
    // The test reads the file itself rather than trusting the probe's "file ok", which shows that
    // the bytes really went to the disk.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("bonjour\n"));
    QVERIFY(run.transactions().isEmpty());
}

void tst_i2cpreload::withoutBenchTheBusDoesNotExist_data()
{
    QTest::addColumn<QStringList>("variables"); // besides LD_PRELOAD
    QTest::newRow("bus listed") << QStringList { "BENCH_I2C_BUSES=1" };
    QTest::newRow("library alone") << QStringList();
}

void tst_i2cpreload::withoutBenchTheBusDoesNotExist()
{
    // Loaded without a bench to reach: the bus is missing, loudly, and no device is touched.
    QFETCH(QStringList, variables);
    // The list must be complete before commandIn() is called, because the environment applied
    // below is the one that call returns.
    variables << QStringLiteral("LD_PRELOAD=")
            + TargetProgram::builtFile(
                QStringLiteral("bench/i2c"), QStringLiteral("libbench-i2c.so"));
    const TargetProgram::Command command = TargetProgram::commandIn(
        QStringLiteral("tests/lcd"), QStringLiteral("i2cprobe"), { "open:/dev/i2c-1" }, variables);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the caller's shell could lead the library to a running bench. They
    // are removed before the row's own variables are added; in the opposite order, the
    // BENCH_I2C_BUSES=1 of the first row would be lost.
    environment.remove(QStringLiteral("BENCH_I2C_SOCKET"));
    environment.remove(QStringLiteral("BENCH_I2C_BUSES"));
    ProgramCommand::addVariables(&environment, command.environment);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(command.program, command.arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    // The probe itself must still end normally: the missing bench appears to it as an ordinary
    // ENOENT, and the explanation goes to standard error.
    QCOMPARE(process.readAllStandardOutput(), QByteArray("open ENOENT\n"));
    QVERIFY2(
        process.readAllStandardError().contains("BENCH_I2C_SOCKET is not set"), "a clear message");
}

QTEST_GUILESS_MAIN(tst_i2cpreload)
#include "tst_i2cpreload.moc"
