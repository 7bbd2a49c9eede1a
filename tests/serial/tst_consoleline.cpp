#include "benchsession.h"
#include "targetprogram.h"

#include <QFile>
#include <QtTest>

// The serial programs on a line that the kernel lists as a console. The list
// is a file of the test's, shown to the program as /proc/consoles by the bench
// (--fake-consoles); the line is the bench's own pseudo-terminal throughout.
class tst_ConsoleLine : public QObject {
    Q_OBJECT

private slots:
    void refusesTheConsole_data();
    void refusesTheConsole();
    void usesALineBesideTheConsoles_data();
    void usesALineBesideTheConsoles();

private:
    // Starts `program` in the bench with the list of consoles in `list`; when
    // `lineIsConsole`, the list also names the program's /dev/ttyS0 (its
    // numbers are known only inside the bench, so a shell adds them there).
    static bool start(BenchSession *bench, const QString &program, bool lineIsConsole);
};

namespace {

void addPrograms()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("relevex") << "relevex";
    QTest::newRow("sondeat") << "sondeat";
    QTest::newRow("guetteur") << "guetteur";
}

// Consoles of a PC's kernel that are not the line: the first virtual
// terminal, a second UART, and a console without a device (no numbers).
const char otherConsoles[] = "tty0                 -WU (EC p  )    4:1\n"
                             "ttyS1                -W- (E  p a)    4:65\n"
                             "netcon0              -W- (E     )\n";

} // namespace

bool tst_ConsoleLine::start(BenchSession *bench, const QString &program, bool lineIsConsole)
{
    return bench->startWithConsoles(otherConsoles, lineIsConsole, TargetProgram::command(program));
}

void tst_ConsoleLine::refusesTheConsole_data()
{
    addPrograms();
}

void tst_ConsoleLine::refusesTheConsole()
{
    QFETCH(QString, program);
    BenchSession bench;
    QVERIFY(start(&bench, program, true));
    // The refusal is the program's first step, within its start (seconds
    // under an emulator); a program that opens the line instead is seen there.
    const auto opened = [&]() {
        return !bench.notesOf(QStringLiteral("serial")).filter("line opened").isEmpty();
    };
    static_cast<void>(QTest::qWaitFor(
        [&]() { return bench.process().state() == QProcess::NotRunning || opened(); }, 20000));
    QVERIFY2(!opened(), "it opened the line");
    QVERIFY2(bench.waitForFinished(1000), bench.standardError().constData());

    // The numbers the shell found for the line, as the list now gives them.
    QFile file(bench.filePath(QStringLiteral("consoles")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = file.readAll().trimmed().split('\n');
    QCOMPARE(entries.size(), 4);
    const QByteArray numbers = entries.last().split(' ').last();
    QVERIFY2(numbers.contains(':') && !numbers.startsWith("4:"), numbers.constData());

    const QByteArray name = program.toUtf8();
    QCOMPARE(bench.standardError(),
        name + " : /dev/ttyS0 est la console du système (" + numbers
            + "), rien n'y est écrit ; sur un PC, lancez-le dans le banc (benchrun -- " + name
            + ") ; sur un Raspberry Pi, retirez console=serial0,... de cmdline.txt puis "
              "redémarrez.\n");
    QCOMPARE(bench.exitCode(), 1);
    QCOMPARE(bench.standardOutput(), QByteArray());
    QCOMPARE(bench.bytesOf(QStringLiteral("serial.tx")), QByteArray());
}

void tst_ConsoleLine::usesALineBesideTheConsoles_data()
{
    addPrograms();
}

void tst_ConsoleLine::usesALineBesideTheConsoles()
{
    QFETCH(QString, program);
    BenchSession bench;
    QVERIFY(start(&bench, program, false));
    // Each shows that it took the line: it opened it, and guetteur says so;
    // one that refuses the line instead ends at once.
    const auto tookTheLine = [&]() {
        return !bench.notesOf(QStringLiteral("serial")).filter("line opened").isEmpty()
            && (program != QLatin1String("guetteur")
                || bench.standardError().startsWith("<debug> etat ouverture port : 1\n"));
    };
    static_cast<void>(QTest::qWaitFor(
        [&]() { return bench.process().state() == QProcess::NotRunning || tookTheLine(); }, 20000));
    QVERIFY2(tookTheLine(), bench.standardError().constData());
    bench.stop();
    QVERIFY2(bench.stoppedWhileRunning(), bench.standardError().constData());
    QVERIFY(!bench.standardError().contains("console"));
}

QTEST_GUILESS_MAIN(tst_ConsoleLine)
#include "tst_consoleline.moc"
