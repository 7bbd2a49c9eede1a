/*
 * Starts the built atelier-doctor and judges it from outside, by exit status, standard output and
 * standard error. The command line and the fake trees go through run(), which launches the program
 * directly with a controlled environment; the console test goes through BenchSession, which also
 * records what happened on the serial line. Qt Test calls the function ending in _data first and
 * then the test once per row, so the column names there must match the QFETCH names.
 */
#include "benchsession.h"
#include "faketree.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

// atelier-doctor as a program: its command line, its status on trees of the
// test's (--root and ATELIER_DOCTOR_ROOT), and in the bench, whose
// /dev/ttyS0 a list of consoles of the test's names as the system console
// (--fake-consoles), as on a PC whose serial port is its console.
class tst_DoctorProgram : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void readsTheTreeBelowItsRoot_data();
    void readsTheTreeBelowItsRoot();
    void findsTheConsoleInTheBench_data();
    void findsTheConsoleInTheBench();
};

namespace {

// Status keeps -1 when the program does not start, crashes or overruns its time. The tests expect
// 0, 1 or 2, so such a run fails the status comparison instead of passing for a result.
struct Run {
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

// Launches the doctor, waits up to 20 seconds and collects both channels. A rootVariable that is
// empty leaves ATELIER_DOCTOR_ROOT unset, which is how the tests of --root and of the command line
// call it.
Run run(const QStringList &arguments, const QString &rootVariable = {})
{
    const TargetProgram::Command command = TargetProgram::commandIn(
        QStringLiteral("doctor"), QStringLiteral("atelier-doctor"), arguments);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell that runs the tests would send the doctor to another tree,
    // so it goes before the test's own value is set.
    environment.remove(QStringLiteral("ATELIER_DOCTOR_ROOT"));
    if (!rootVariable.isEmpty())
        environment.insert(QStringLiteral("ATELIER_DOCTOR_ROOT"), rootVariable);
    // A setting has the form NAME=value and is cut at its first equals sign: "A=b=c" sets A to
    // "b=c", since the second section runs to the end of the string.
    for (const QString &setting : command.environment)
        environment.insert(
            setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.start(command.program, command.arguments);
    Run result;
    // After a timeout the process may still be running; the QProcess destructor kills it as this
    // function returns.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

// Shared by the --help row, whose output starts with it, and by the error rows, which expect it
// right after the message. A change of the program's usage text has to be made here too.
const QByteArray usage = "usage: atelier-doctor [--root DIR] [--only serial,i2c,relay]\n"
                         "       atelier-doctor --help | --version\n";

} // namespace

void tst_DoctorProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("output"); // the start of standard output
    QTest::addColumn<QByteArray>("errors");

    QTest::newRow("--help") << QStringList { "--help" } << 0 << usage + "\nChecks this board's"
                            << QByteArray();
    QTest::newRow("--version") << QStringList { "--version" } << 0
                               << QByteArray("atelier-doctor " ATELIER_VERSION "\n")
                               << QByteArray();
    // From here on the rows are refusals: status 2, nothing on standard output, and on standard
    // error one line naming the argument, then the usage.
    QTest::newRow("unknown option") << QStringList { "--fix" } << 2 << QByteArray()
                                    << "atelier-doctor: unknown argument: --fix\n" + usage;
    QTest::newRow("unknown part")
        << QStringList { "--only", "serial,usb" } << 2 << QByteArray()
        << "atelier-doctor: --only takes serial, i2c and relay, not: serial,usb\n" + usage;
    QTest::newRow("no value") << QStringList { "--root" } << 2 << QByteArray()
                              << "atelier-doctor: no value after --root\n" + usage;
    QTest::newRow("relative root")
        << QStringList { "--root", "tree" } << 2 << QByteArray()
        << "atelier-doctor: --root needs an absolute folder: tree\n" + usage;
}

void tst_DoctorProgram::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.output.startsWith(output), result.output.constData());
    // Every text starts with an empty one, so the check above proves nothing for rows that expect
    // no output; they need this exact comparison.
    if (output.isEmpty())
        QCOMPARE(result.output, QByteArray());
    QCOMPARE(result.errors, errors);
}

// Two ways of giving the root times two states of the console make four rows; the report must be
// the same for both ways.
void tst_DoctorProgram::readsTheTreeBelowItsRoot_data()
{
    QTest::addColumn<bool>("byVariable");
    QTest::addColumn<bool>("lineIsConsole");
    QTest::newRow("--root, no console") << false << false;
    QTest::newRow("--root, the console") << false << true;
    QTest::newRow("variable, no console") << true << false;
    QTest::newRow("variable, the console") << true << true;
}

void tst_DoctorProgram::readsTheTreeBelowItsRoot()
{
    QFETCH(bool, byVariable);
    QFETCH(bool, lineIsConsole);
    // A PC's tree: a serial port, and the kernel's console on it or not.
    FakeTree tree;
    QVERIFY(tree.isValid());
    // The device node, the tty entry and the console line below carry the same number, 4:64, and
    // the failing report repeats it. Change one and the others have to follow.
    tree.device(QStringLiteral("/dev/ttyS0"), 4, 64, 0666, 0, 0);
    tree.tty(QStringLiteral("ttyS0"), QStringLiteral("4:64"), QStringLiteral("devices/pnp0/00:01"));
    tree.write(QStringLiteral("/proc/consoles"),
        lineIsConsole ? "ttyS0                -W- (EC p a)    4:64\n"
                      : "tty0                 -WU (EC p  )    4:1\n");
    // One way is used at a time: run() drops the variable when no second argument is given, so the
    // --root rows cannot pass by way of the environment.
    const Run result = byVariable ? run({ "--only", "serial" }, tree.root())
                                  : run({ "--only", "serial", "--root", tree.root() });
    QVERIFY2(result.output.startsWith("atelier-doctor " ATELIER_VERSION ", the system below "
                 + tree.root().toUtf8() + "\nboard\n"),
        result.output.constData());
    QVERIFY2(
        result.output.contains(lineIsConsole
                ? "\n  FAIL  console: /dev/ttyS0 (4:64) is a console of the kernel "
                  "(/proc/consoles): "
                  "the system console of this machine\n"
                : "\n  ok    console: /dev/ttyS0 is no console of the kernel (/proc/consoles)\n"),
        result.output.constData());
    // The closing line counts the failures, so "1 check fails." also shows that the console is the
    // sole failure on this tree.
    QVERIFY2(result.output.endsWith(lineIsConsole ? "\n1 check fails.\n" : "\nAll checks hold.\n"),
        result.output.constData());
    QCOMPARE(result.status, lineIsConsole ? 1 : 0);
    QCOMPARE(result.errors, QByteArray());
}

void tst_DoctorProgram::findsTheConsoleInTheBench_data()
{
    QTest::addColumn<bool>("lineIsConsole");
    QTest::newRow("the line is the console") << true;
    QTest::newRow("the line is no console") << false;
}

void tst_DoctorProgram::findsTheConsoleInTheBench()
{
    QFETCH(bool, lineIsConsole);
    BenchSession bench;
    // The text names tty0 in both rows; lineIsConsole is what makes them differ.
    QVERIFY(bench.startWithConsoles("tty0                 -WU (EC p  )    4:1\n", lineIsConsole,
        TargetProgram::commandIn(QStringLiteral("doctor"), QStringLiteral("atelier-doctor"),
            { QStringLiteral("--only"), QStringLiteral("serial") })));
    QVERIFY2(bench.waitForFinished(20000), bench.standardError().constData());
    const QByteArray output = bench.standardOutput();

    // The bench's line is a pseudo-terminal: no serial port of /sys.
    QVERIFY2(output.contains("\n  note  /dev/ttyS0: a device with no serial port in /sys ("),
        output.constData());
    if (lineIsConsole) {
        // The match starts at the closing bracket because the device number before it belongs to a
        // pseudo-terminal and can change from run to run.
        QVERIFY2(output.contains(
                     ") is a console of the kernel (/proc/consoles): the system "
                     "console of this machine\n"
                     "        fix: on a PC, run the programs in the bench: benchrun -- relevex\n"),
            output.constData());
        QCOMPARE(bench.exitCode(), 1);
    } else {
        QVERIFY2(output.contains("\n  ok    console: /dev/ttyS0 is no console of the kernel "
                                 "(/proc/consoles)\n"),
            output.constData());
        // What else the host runs (a getty on its own ttyS0) may fail too:
        // the status follows the report.
        QCOMPARE(bench.exitCode(), output.contains("\n  FAIL  ") ? 1 : 0);
    }
    // The doctor only stats the line: the bench never saw it opened.
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.tx")), QByteArray());
    // The filter keeps the notes that contain "line opened"; an empty list means the bench noted
    // no opening.
    QCOMPARE(bench.notesOf(QStringLiteral("serial")).filter(QStringLiteral("line opened")),
        QStringList());
}

QTEST_GUILESS_MAIN(tst_DoctorProgram)
#include "tst_doctor_program.moc"
