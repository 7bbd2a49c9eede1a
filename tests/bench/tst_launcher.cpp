#include "i2cside.h"
#include "launcher.h"
#include "serialside.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The launcher in process: the command line it hands to QProcess, and what
// the program finds in its /dev with any set of device sides.
class tst_Launcher : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void programSeesNoHostDevice_data();
    void programSeesNoHostDevice();
};

void tst_Launcher::commandLine_data()
{
    QTest::addColumn<QStringList>("emulator");
    QTest::addColumn<QStringList>("namespaceArguments");
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QStringList>("environment");

    QTest::newRow("native") << QStringList() << QStringList { "--tty", "/dev/pts/7" }
                            << QStringList { "nsexec", "--tty", "/dev/pts/7", "--", "prog", "-x" }
                            << QStringList { "A=1", "LD_PRELOAD=/l/a.so:/l/b.so" };
    QTest::newRow("emulator gets the variables as -E")
        << QStringList { "qemu-arm", "-L", "/usr/arm" } << QStringList()
        << QStringList { "nsexec", "--no-tty", "--", "qemu-arm", "-L", "/usr/arm", "-E", "A=1",
               "-E", "LD_PRELOAD=/l/a.so:/l/b.so", "prog", "-x" }
        << QStringList();
    QTest::newRow("a side's arguments without a line")
        << QStringList() << QStringList { "--verbose" }
        << QStringList { "nsexec", "--no-tty", "--verbose", "--", "prog", "-x" }
        << QStringList { "A=1", "LD_PRELOAD=/l/a.so:/l/b.so" };
    QTest::newRow("a side's arguments with a line")
        << QStringList() << QStringList { "--tty", "/dev/pts/7", "--verbose" }
        << QStringList { "nsexec", "--tty", "/dev/pts/7", "--verbose", "--", "prog", "-x" }
        << QStringList { "A=1", "LD_PRELOAD=/l/a.so:/l/b.so" };
}

void tst_Launcher::commandLine()
{
    QFETCH(QStringList, emulator);
    QFETCH(QStringList, namespaceArguments);
    QFETCH(QStringList, line);
    QFETCH(QStringList, environment);
    Launcher::Options options;
    options.nsexecPath = QStringLiteral("nsexec");
    options.emulator = emulator;
    options.preloads = QStringList { "/l/a.so", "/l/b.so" };
    options.programEnvironment = QStringList { "A=1" };
    options.command = QStringList { "prog", "-x" };
    QStringList variables;
    QCOMPARE(Launcher::commandLine(options, namespaceArguments, &variables), line);
    QCOMPARE(variables, environment);
}

void tst_Launcher::programSeesNoHostDevice_data()
{
    QTest::addColumn<bool>("serialSide");
    QTest::addColumn<bool>("serialDevice");
    QTest::addColumn<bool>("i2cSide");
    QTest::addColumn<bool>("i2cAttached");

    QTest::newRow("no side") << false << false << false << false;
    QTest::newRow("serial line only") << true << true << false << false;
    QTest::newRow("serial side without a device") << true << false << false << false;
    QTest::newRow("I2C bus only") << false << false << true << true;
    QTest::newRow("I2C side not attached") << false << false << true << false;
    QTest::newRow("serial line and I2C bus") << true << true << true << true;
    QTest::newRow("no serial device, I2C bus") << true << false << true << true;
}

void tst_Launcher::programSeesNoHostDevice()
{
    // Every device node of the program's /dev, looked at with stat() only (not
    // with find's -type, which goes by the folder entry: a bind mount over an
    // empty file would pass for that file). A pseudo-terminal of the host is
    // open meanwhile: the program must not find it, under any name.
    QFETCH(bool, serialSide);
    QFETCH(bool, serialDevice);
    QFETCH(bool, i2cSide);
    QFETCH(bool, i2cAttached);
    QTemporaryDir folder;
    const QString listing = folder.filePath(QStringLiteral("dev"));

    const int hostMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(hostMaster >= 0);
    QCOMPARE(::grantpt(hostMaster), 0);
    QCOMPARE(::unlockpt(hostMaster), 0);
    char hostName[128];
    QCOMPARE(::ptsname_r(hostMaster, hostName, sizeof hostName), 0);
    struct stat hostPty;
    QCOMPARE(::stat(hostName, &hostPty), 0);

    Launcher launcher;
    if (serialSide) {
        SerialSide::Options options;
        options.device = serialDevice;
        launcher.addSide(new SerialSide(options, &launcher));
    }
    if (i2cSide) {
        I2cSide::Options options;
        options.attached = i2cAttached;
        options.library = QStringLiteral(I2C_LIBRARY_PATH);
        launcher.addSide(new I2cSide(options, &launcher));
    }
    Launcher::Options options;
    options.nsexecPath = QStringLiteral(NSEXEC_PATH);
    options.command
        = QStringList { "sh", "-c", "find /dev -exec stat -c '%n|%F|%t:%T' {} + >" + listing };
    const int status = launcher.run(options);
    ::close(hostMaster);
    QCOMPARE(status, 0);

    QFile file(listing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList nodes = QString::fromUtf8(file.readAll())
                                  .split(QLatin1Char('\n'),
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
                                      Qt::SkipEmptyParts);
#else
                                      QString::SkipEmptyParts);
#endif
    QVERIFY(!nodes.isEmpty());

    struct stat host;
    const bool hostHasSerialDevice = ::stat("/dev/ttyS0", &host) == 0 && S_ISCHR(host.st_mode);
    // /dev/ptmx is a link to the private pts folder's own multiplexer, and
    // that folder holds nothing else: the program opened no pseudo-terminal.
    const QStringList ordinary = { "/dev/null", "/dev/zero", "/dev/full", "/dev/random",
        "/dev/urandom", "/dev/tty", "/dev/pts/ptmx" };
    bool serialDeviceSeen = false;
    for (const QString &node : nodes) {
        const QStringList fields = node.split(QLatin1Char('|'));
        QCOMPARE(fields.size(), 3);
        if (!fields.at(1).endsWith(QLatin1String("special file")))
            continue;
        const QStringList numbers = fields.at(2).split(QLatin1Char(':'));
        const uint major = numbers.at(0).toUInt(nullptr, 16);
        const uint minor = numbers.at(1).toUInt(nullptr, 16);
        QVERIFY2(makedev(major, minor) != hostPty.st_rdev,
            qPrintable(QStringLiteral("the host's %1 shows through as %2")
                           .arg(QString::fromLatin1(hostName), node)));
        if (hostHasSerialDevice) {
            QVERIFY2(makedev(major, minor) != host.st_rdev,
                qPrintable(QStringLiteral("the host's /dev/ttyS0 is %1").arg(node)));
        }
        if (fields.at(0) == QLatin1String("/dev/ttyS0")) {
            serialDeviceSeen = true;
            // A Unix98 pty slave: the bench's line.
            QVERIFY2(major >= 136 && major <= 143, qPrintable(node));
            continue;
        }
        QVERIFY2(ordinary.contains(fields.at(0)),
            qPrintable(QStringLiteral("a host device shows through: %1").arg(node)));
    }
    QCOMPARE(serialDeviceSeen, serialSide && serialDevice);
}

QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
