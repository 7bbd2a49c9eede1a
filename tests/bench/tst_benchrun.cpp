#include "benchsession.h"
#include "boundedwait.h"
#include "targetprogram.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// benchrun and bench-nsexec as separate processes: what the program sees in
// place of /dev/ttyS0, the refusals, stopping, and the traffic record.
class tst_BenchRun : public QObject {
    Q_OBJECT

private slots:
    void serialDeviceIsThePseudoTerminal();
    void noSerialDevice();
    void refusesAnythingButAPseudoTerminal_data();
    void refusesAnythingButAPseudoTerminal();
    void checksAfterTheMountsRefuse_data();
    void checksAfterTheMountsRefuse();
    void mountsStayInsideTheNamespace();
    void namespaceModes_data();
    void namespaceModes();
    void eachRunHasItsOwnLockFolder();
    void stopsThePrograms_data();
    void stopsThePrograms();
    void exitStatus_data();
    void exitStatus();
    void programDiesWithTheBench();
    void hostDevicesStayHidden_data();
    void hostDevicesStayHidden();
    void serialLineAndI2cBusAtOnce();
    void displayPowersUpWithTheProgram();
    void programEnvironment();
    void recordsBothDirections();
};

static QStringList hostMountsOnDev()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    QStringList found;
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("cannot read mountinfo") };
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains(" /dev/ttyS0 ") || line.contains("bench-dev")
            || line.contains("bench-lock"))
            found << QString::fromUtf8(line);
    }
    return found;
}

void tst_BenchRun::serialDeviceIsThePseudoTerminal()
{
    BenchSession bench;
    QVERIFY(bench.startHostCommand({}, { "stat", "-L", "-c", "%t %T", "/dev/ttyS0" }));
    QVERIFY(bench.waitForFinished(10000));
    QCOMPARE(bench.process().exitCode(), 0);

    const QList<QByteArray> numbers = bench.standardOutput().trimmed().split(' ');
    QCOMPARE(numbers.size(), 2);
    bool ok = false;
    const uint major = numbers.at(0).toUInt(&ok, 16);
    QVERIFY(ok);
    const uint minor = numbers.at(1).toUInt(&ok, 16);
    QVERIFY(ok);
    // Unix98 pty slaves, and the very one the bench announced.
    QVERIFY2(major >= 136 && major <= 143, bench.standardOutput().constData());
    const QStringList notes = bench.notesOf(QStringLiteral("serial"));
    QVERIFY(!notes.isEmpty());
    QCOMPARE(notes.first(),
        QStringLiteral("/dev/ttyS0 is /dev/pts/%1").arg(minor + (major - 136) * 256));

    struct stat host;
    if (::stat("/dev/ttyS0", &host) == 0)
        QVERIFY(host.st_rdev != makedev(major, minor));
}

void tst_BenchRun::noSerialDevice()
{
    BenchSession bench;
    // What ordinary programs need is there; /dev/ttyS0 is not.
    QVERIFY(bench.startHostCommand({ "--no-serial-device" },
        { "sh", "-c",
            "test ! -e /dev/ttyS0 && test -c /dev/null && test -c /dev/zero && test -c "
            "/dev/urandom "
            "&& test -c /dev/ptmx && test -d /dev/pts && test -d /dev/shm && echo ok >/dev/null "
            "&& head -c 3 /dev/zero | wc -c && ls /dev/fd/ >/dev/null && echo done" }));
    QVERIFY(bench.waitForFinished(10000));
    QCOMPARE(bench.standardError(), QByteArray());
    QCOMPARE(bench.standardOutput(), QByteArray("3\ndone\n"));
    QCOMPARE(bench.process().exitCode(), 0);
}

void tst_BenchRun::refusesAnythingButAPseudoTerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Only looked at with stat(), never opened.
    QTest::newRow("the real serial device")
        << QStringList { "--tty", "/dev/ttyS0" } << "/dev/ttyS0 is not a pseudo-terminal slave";
    QTest::newRow("another character device")
        << QStringList { "--tty", "/dev/null" } << "/dev/null is not a pseudo-terminal slave";
    QTest::newRow("a path that does not exist") << QStringList { "--tty",
        "/dev/pts/no-such-pty" } << "cannot stat /dev/pts/no-such-pty: No such file or directory";
    QTest::newRow("no line given") << QStringList {} << "usage: bench-nsexec";
    QTest::newRow("both a line and none")
        << QStringList { "--no-tty", "--tty", "/dev/ptmx" } << "usage: bench-nsexec";
}

void tst_BenchRun::refusesAnythingButAPseudoTerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("ran"));
    QProcess helper;
    helper.start(QStringLiteral(NSEXEC_PATH), arguments + QStringList { "--", "touch", marker });
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitCode(), 127);
    const QString errors = QString::fromUtf8(helper.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(errors.startsWith(QStringLiteral("benchrun: ")) || errors.startsWith("usage"));
    QVERIFY(!QFile::exists(marker));
}

void tst_BenchRun::checksAfterTheMountsRefuse_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("withLine");
    QTest::addColumn<QString>("message");
    // Each fault spoils one piece of the private /dev once it is mounted
    // (tests/bench/nsexec-faults.c); the checks must find it.
    QTest::newRow("the host's /dev")
        << "host-dev" << true << "/dev/pts in the namespace is the host's devpts instance";
    QTest::newRow("/dev/pts not a devpts")
        << "pts-not-devpts" << true << "/dev/pts in the namespace is not a devpts file system";
    QTest::newRow("/dev/ptmx leads elsewhere")
        << "ptmx-elsewhere" << false << "/dev/ptmx leads to /dev/null, not pts/ptmx";
    QTest::newRow("/dev/ptmx not the multiplexer")
        << "ptmx-not-pts" << true << "/dev/ptmx is not the multiplexer of the namespace's /dev/pts";
    QTest::newRow("a pty already in /dev/pts")
        << "pts-in-use" << false << "/dev/pts in the namespace already holds 0";
    QTest::newRow("a /dev/ttyS0 where none must be")
        << "serial-left" << false << "/dev/ttyS0 is still present in the namespace";
    QTest::newRow("no /dev/ttyS0 where the pty must be")
        << "serial-gone" << true
        << "cannot stat /dev/ttyS0 in the namespace: No such file or directory";
    QTest::newRow("another device as /dev/ttyS0")
        << "serial-other" << true
        << "/dev/ttyS0 in the namespace is device 1:3, not the pseudo-terminal";
    QTest::newRow("no fault, with the line") << QString() << true << QString();
    QTest::newRow("no fault, without the line") << QString() << false << QString();
}

void tst_BenchRun::checksAfterTheMountsRefuse()
{
    QFETCH(QString, fault);
    QFETCH(bool, withLine);
    QFETCH(QString, message);
    int master = -1, slave = -1;
    char name[128];
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("ran"));
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BENCH_NSEXEC_FAULT"), fault);
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(NSEXEC_FAULTS_PATH),
        (withLine ? QStringList { "--tty", QString::fromLatin1(name) } : QStringList { "--no-tty" })
            + QStringList { "--", "touch", marker });
    QVERIFY(helper.waitForFinished(10000));
    ::close(slave);
    ::close(master);
    const QString errors = QString::fromUtf8(helper.readAllStandardError());
    if (fault.isEmpty()) {
        QVERIFY2(helper.exitCode() == 0, qPrintable(errors));
        QVERIFY(QFile::exists(marker));
        return;
    }
    QVERIFY2(helper.exitCode() == 127,
        qPrintable(QStringLiteral("exit status %1: %2").arg(helper.exitCode()).arg(errors)));
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(!QFile::exists(marker));
}

void tst_BenchRun::mountsStayInsideTheNamespace()
{
    const QStringList before = hostMountsOnDev();
    for (const QStringList &mode : { QStringList(), QStringList { "--no-serial-device" } }) {
        BenchSession bench;
        QVERIFY(bench.startHostCommand(mode, { "sh", "-c", "echo ready; sleep 5" }));
        WAIT_COMPARE(bench.standardOutput(), QByteArray("ready\n"), 5000);
        QCOMPARE(hostMountsOnDev(), before);
        bench.stop();
    }
}

void tst_BenchRun::eachRunHasItsOwnLockFolder()
{
    // Serial programs lock /dev/ttyS0 with LCK..ttyS0; two runs side by side
    // each have their own line, so neither may see the other's lock.
    const QStringList takeTheLock = { "sh", "-c",
        "test ! -e /var/lock/LCK..ttyS0 && touch /var/lock/LCK..ttyS0 "
        "&& echo locked && sleep 5" };
    // The host's own lock, if a program of the host holds one, is not the
    // test's business: it must only be left as it was.
    const auto hostLock = []() {
        struct stat lock;
        if (::stat("/var/lock/LCK..ttyS0", &lock) != 0)
            return QStringLiteral("none");
        return QStringLiteral("inode %1, %2 bytes, changed at %3.%4")
            .arg(lock.st_ino)
            .arg(lock.st_size)
            .arg(lock.st_ctim.tv_sec)
            .arg(lock.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'));
    };
    const QString before = hostLock();
    BenchSession first;
    BenchSession second;
    QVERIFY(first.startHostCommand({}, takeTheLock));
    WAIT_COMPARE(first.standardOutput(), QByteArray("locked\n"), 5000);
    QVERIFY(second.startHostCommand({}, takeTheLock));
    WAIT_COMPARE(second.standardOutput(), QByteArray("locked\n"), 5000);
    first.stop();
    second.stop();
    QCOMPARE(hostLock(), before);
}

void tst_BenchRun::namespaceModes_data()
{
    QTest::addColumn<bool>("ordinaryUser");
    QTest::addColumn<bool>("withLine");
    // Root gets a mount namespace, an ordinary user a user namespace as well:
    // either way the program's /dev, and its /dev/pts, are private ones.
    QTest::newRow("root") << false << true;
    QTest::newRow("root, without /dev/ttyS0") << false << false;
    QTest::newRow("ordinary user") << true << true;
    QTest::newRow("ordinary user, without /dev/ttyS0") << true << false;
}

void tst_BenchRun::namespaceModes()
{
    QFETCH(bool, ordinaryUser);
    QFETCH(bool, withLine);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (ordinaryUser && (::getuid() != 0 || setpriv.isEmpty()))
        QSKIP("needs root and setpriv to become an ordinary user");
    int master = -1, slave = -1;
    char name[128];
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::fchmod(slave, 0666);
    struct stat pty;
    QCOMPARE(::fstat(slave, &pty), 0);

    QStringList line;
    if (ordinaryUser)
        line << "--reuid=65534"
             << "--regid=65534"
             << "--clear-groups";
    line << QStringLiteral(NSEXEC_PATH);
    line << (withLine ? QStringList { "--tty", QString::fromLatin1(name) }
                      : QStringList { "--no-tty" });
    line << QStringList { "--", "sh", "-c",
        "test -c /dev/null && test -c /dev/urandom && test -d /dev/pts || exit 3; "
        // The last mount on /dev, the one the program sees, is the bench's.
        "awk '$5 == \"/dev\" { last = $0 } END { print last }' /proc/self/mountinfo "
        "| grep -q ' - tmpfs bench-dev ' || exit 4; "
        // Its pseudo-terminals are its own: the first it opens is number 0,
        // and the host's (the test holds one open) are not there.
        "exec 3<>/dev/ptmx && test \"$(ls /dev/pts | tr '\\n' ' ')\" = '0 ptmx ' || exit 5; "
        "stat -L -c '%t:%T' /dev/ttyS0 2>/dev/null || echo absent" };
    QProcess helper;
    if (ordinaryUser)
        helper.start(setpriv, line);
    else
        helper.start(line.takeFirst(), line);
    QVERIFY(helper.waitForFinished(10000));
    ::close(slave);
    ::close(master);
    const QByteArray errors = helper.readAllStandardError();
    // Only an ordinary user's row may find the host unable to run it; a root
    // row that fails is a failure of the bench.
    if (ordinaryUser && helper.exitCode() == 127
        && errors.contains("cannot create a user and mount namespace"))
        QSKIP(errors.constData());
    if (ordinaryUser && helper.exitCode() != 0 && errors.startsWith("setpriv: ")
        && errors.contains("Permission denied"))
        QSKIP("the build tree is not reachable by an ordinary user");
    QVERIFY2(helper.exitCode() == 0,
        qPrintable(QStringLiteral("exit status %1: %2")
                       .arg(helper.exitCode())
                       .arg(QString::fromUtf8(errors))));
    const QByteArray expected = withLine ? QByteArray::number(major(pty.st_rdev), 16) + ':'
            + QByteArray::number(minor(pty.st_rdev), 16)
                                         : QByteArray("absent");
    QCOMPARE(helper.readAllStandardOutput().trimmed(), expected);
}

void tst_BenchRun::stopsThePrograms_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("runFor");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("atLeastMilliseconds");
    QTest::addColumn<QString>("lastNote");

    // exec: the interrupt reaches sleep itself, not a shell that waits for it.
    QTest::newRow("interrupted after its time")
        << "exec sleep 30" << 0.5 << 0 << 500 << "program stopped after its run time";
    QTest::newRow("killed when it ignores the interrupt")
        << "trap '' INT; sleep 30; sleep 30" << 0.5 << 0 << 500 + 2000
        << "program stopped after its run time";
    QTest::newRow("ends by itself with its own status")
        << "exit 7" << 20.0 << 7 << 0 << "program ended with status 7";
}

void tst_BenchRun::stopsThePrograms()
{
    QFETCH(QString, script);
    QFETCH(double, runFor);
    QFETCH(int, status);
    QFETCH(int, atLeastMilliseconds);
    QFETCH(QString, lastNote);
    BenchSession bench;
    QVERIFY(
        bench.startHostCommand({ "--run-for", QString::number(runFor) }, { "sh", "-c", script }));
    QVERIFY(bench.waitForFinished(15000));
    QCOMPARE(bench.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(bench.process().exitCode(), status);
    QCOMPARE(bench.notesOf(QStringLiteral("bench")).last(), lastNote);

    // The run time counts from the bench's start of the program: from its
    // note "starting ..." to its last note, in the record's own clock. The
    // run-time timer is armed just before that first note is written.
    qint64 starting = -1;
    qint64 ended = -1;
    for (const BenchSession::Event &event : bench.events()) {
        if (event.channel != QLatin1String("note.bench"))
            continue;
        if (starting < 0 && event.payload.startsWith(QLatin1String("starting ")))
            starting = event.microseconds;
        ended = event.microseconds;
    }
    QVERIFY(starting >= 0);
    const qint64 ran = ended - starting;
    QVERIFY2(ran >= qint64(atLeastMilliseconds) * 1000 - 50000,
        qPrintable(QStringLiteral("the program was stopped %1 s after its start, before %2 s")
                       .arg(double(ran) / 1e6, 0, 'f', 3)
                       .arg(double(atLeastMilliseconds) / 1e3, 0, 'f', 3)));
}

void tst_BenchRun::exitStatus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("program's own status")
        << QStringList() << QStringList { "/bin/sh", "-c", "exit 3" } << 3 << QByteArray();
    QTest::newRow("ended by a signal")
        << QStringList() << QStringList { "/bin/sh", "-c", "kill -TERM $$" } << 128 + 15
        << QByteArray("ended by signal 15");
    QTest::newRow("no such program") << QStringList() << QStringList { "/nonexistent/program" }
                                     << 127 << QByteArray("cannot run /nonexistent/program");
    QTest::newRow("display module and no bus")
        << QStringList { "--lcd", "--no-i2c-bus" } << QStringList { "true" } << 127
        << QByteArray("--lcd and --no-i2c-bus exclude each other");
    QTest::newRow("no I2C library")
        << QStringList { "--i2c-library", "/nonexistent/libbench-i2c.so" } << QStringList { "true" }
        << 127 << QByteArray("no I2C preload library at /nonexistent/libbench-i2c.so");
    // Told before the program runs.
    QTest::newRow("snapshot cannot be written")
        << QStringList { "--lcd-snapshot", "/nonexistent/folder/snapshot" }
        << QStringList { "true" } << 127
        << QByteArray("--lcd-snapshot /nonexistent/folder/snapshot: cannot write the snapshot");
}

void tst_BenchRun::exitStatus()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QByteArray, message);

    BenchSession bench;
    QVERIFY(bench.startHostCommand(options, command));
    QVERIFY(bench.waitForFinished(30000));
    QCOMPARE(bench.exitCode(), status);
    const QByteArray errors = bench.standardError();
    if (message.isEmpty())
        QCOMPARE(errors, QByteArray());
    else
        QVERIFY2(errors.contains(message), errors.constData());
}

static bool processGone(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    // A zombie waiting for its new parent to reap it is gone as well.
    const QByteArray line = status.readAll();
    return line.isEmpty() || line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

void tst_BenchRun::programDiesWithTheBench()
{
    BenchSession bench;
    QVERIFY(bench.startHostCommand({}, { "sh", "-c", "echo $$; exec sleep 60" }));
    WAIT_VERIFY(bench.standardOutput().endsWith('\n'), 5000);
    bool ok = false;
    const qint64 pid = bench.standardOutput().trimmed().toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(!processGone(pid));
    // Should the program outlive the bench, the test does not leave it behind.
    struct Reaper {
        qint64 pid;
        ~Reaper()
        {
            if (!processGone(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    } reaper { pid };
    // The bench gets no chance to stop it: the kernel must.
    ::kill(pid_t(bench.process().processId()), SIGKILL);
    bench.waitForFinished(10000);
    QCOMPARE(bench.process().exitStatus(), QProcess::CrashExit);
    WAIT_VERIFY(processGone(pid), 10000);
}

void tst_BenchRun::hostDevicesStayHidden_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("serialDevice");
    QTest::newRow("serial line only") << QStringList() << QStringList { "ttyS0" };
    QTest::newRow("no serial device") << QStringList { "--no-serial-device" } << QStringList();
    QTest::newRow("with the display module") << QStringList { "--lcd" } << QStringList { "ttyS0" };
    QTest::newRow("display module only")
        << QStringList { "--lcd", "--no-serial-device" } << QStringList();
}

void tst_BenchRun::hostDevicesStayHidden()
{
    // Whatever the sides, the program finds none of the host's devices (a
    // display program never reaches a real /dev/i2c-1), only the bench's line
    // and what ordinary programs need.
    QFETCH(QStringList, options);
    QFETCH(QStringList, serialDevice);
    BenchSession bench;
    QVERIFY(bench.startHostCommand(options, { "ls", "-1", "/dev" }));
    QVERIFY(bench.waitForFinished(10000));
    QCOMPARE(bench.exitCode(), 0);
    QStringList found = QString::fromUtf8(bench.standardOutput()).split(QLatin1Char('\n'));
    found.removeAll(QString());
    const QStringList allowed = QStringList { "fd", "full", "null", "ptmx", "pts", "random", "shm",
        "stderr", "stdin", "stdout", "tty", "urandom", "zero" }
        + serialDevice;
    // The host may lack some of the ordinary ones; the program may see no other.
    for (const QString &name : qAsConst(found))
        QVERIFY2(allowed.contains(name), qPrintable(found.join(QLatin1Char(' '))));
    for (const QString &name : serialDevice)
        QVERIFY2(found.contains(name), qPrintable(found.join(QLatin1Char(' '))));
}

void tst_BenchRun::serialLineAndI2cBusAtOnce()
{
    // The probe writes to the display's backlight, then eight bytes to the line.
    BenchSession bench;
    QVERIFY(bench.start(
        TargetProgram::builtFile(QStringLiteral("tests/lcd"), QStringLiteral("i2cprobe")),
        { "--lcd", "--i2c-library",
            TargetProgram::builtFile(
                QStringLiteral("bench/i2c"), QStringLiteral("libbench-i2c.so")) },
        { "open:/dev/i2c-1", "slave:62", "write:08,ff", "file:/dev/ttyS0" }));
    QVERIFY(bench.waitForFinished(60000));
    QCOMPARE(bench.exitCode(), 0);
    QCOMPARE(bench.standardOutput(), QByteArray("open ok\nslave 0\nwrite 2\nfile ok\n"));
    QCOMPARE(bench.transactions(), QStringList { "62 ok 08 ff" });
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.tx")), QByteArray("bonjour\n"));
    // One record for both, in time order.
    qint64 previous = 0;
    for (const BenchSession::Event &event : bench.events()) {
        QVERIFY(event.microseconds >= previous);
        previous = event.microseconds;
    }
}

void tst_BenchRun::displayPowersUpWithTheProgram()
{
    // The program starts well after the bench (as under a slow emulator), then
    // clears the display at once: that still comes during the power-up.
    BenchSession bench;
    QVERIFY(bench.startHostCommand({ "--lcd" },
        { "sh", "-c",
            QStringLiteral("sleep 0.3; exec %1 open:/dev/i2c-1 slave:3e write:80,01")
                .arg(QStringLiteral(I2CPROBE_PATH)) }));
    QVERIFY(bench.waitForFinished(30000));
    QCOMPARE(bench.exitCode(), 0);
    QCOMPARE(bench.transactions(), QStringList { "3e ok 80 01" });
    const QStringList notes = bench.notesOf(QStringLiteral("lcd"));
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().contains("during the controller's power-up"), qPrintable(notes.first()));
}

void tst_BenchRun::programEnvironment()
{
    BenchSession bench;
    QVERIFY(bench.startHostCommand({ "--program-env", "BENCH_GREETING=bonjour tout le monde",
                                       "--program-env", "BENCH_EMPTY=" },
        { "sh", "-c", "echo \"$BENCH_GREETING|${BENCH_EMPTY-unset}|\"" }));
    QVERIFY(bench.waitForFinished(10000));
    QCOMPARE(bench.standardOutput(), QByteArray("bonjour tout le monde||\n"));
}

void tst_BenchRun::recordsBothDirections()
{
    BenchSession bench;
    // The channel query, then a stray byte; the line stays open until the
    // ten bytes of the answer have come back.
    QVERIFY(bench.startHostCommand({},
        { "sh", "-c",
            "exec 3<>/dev/ttyS0; printf '\\176\\000\\004\\010RCH\\032\\377' >&3; "
            "head -c 10 <&3 | wc -c" }));
    QVERIFY(bench.waitForFinished(10000));
    QCOMPARE(bench.process().exitCode(), 0);
    QCOMPARE(bench.standardOutput().trimmed(), QByteArray("10"));

    const QList<BenchSession::Event> events = bench.events();
    QVERIFY(events.size() > 3);
    const QRegularExpression channel(QStringLiteral("^(serial\\.tx|serial\\.rx|note\\.[a-z]+)$"));
    const QRegularExpression hex(QStringLiteral("^[0-9A-F]{2}( [0-9A-F]{2})*$"));
    qint64 previous = 0;
    for (const BenchSession::Event &event : events) {
        QVERIFY2(channel.match(event.channel).hasMatch(), qPrintable(event.channel));
        QVERIFY(event.microseconds >= previous);
        previous = event.microseconds;
        if (event.channel.startsWith(QLatin1String("serial.")))
            QVERIFY2(hex.match(event.payload).hasMatch(), qPrintable(event.payload));
    }
    QCOMPARE(
        bench.bytesOf(QStringLiteral("serial.tx")), QByteArray::fromHex("7E00040852434 81AFF"));
    QCOMPARE(
        bench.bytesOf(QStringLiteral("serial.rx")), QByteArray::fromHex("7E000688524348000C8E"));
    const QStringList module = bench.notesOf(QStringLiteral("xbee"));
    QVERIFY2(module.join('\n').contains("frame 0x08 length 4 checksum ok: AT command id 0x52 CH"),
        qPrintable(module.join('\n')));
    QVERIFY(module.join('\n').contains("1 stray byte outside a frame: FF"));

    // The ten answer bytes at 9600 baud take ten character times after the query.
    qint64 query = -1, lastAnswer = -1;
    for (const BenchSession::Event &event : events) {
        if (event.channel == QLatin1String("serial.tx") && query < 0)
            query = event.microseconds;
        if (event.channel == QLatin1String("serial.rx"))
            lastAnswer = event.microseconds;
    }
    QVERIFY(query >= 0);
    QVERIFY2(lastAnswer - query >= 10 * 1041, qPrintable(QString::number(lastAnswer - query)));
}

QTEST_GUILESS_MAIN(tst_BenchRun)
#include "tst_benchrun.moc"
