#include "benchsession.h"
#include "targetprogram.h"

#include <QtTest>

// What the serial programs do when /dev/ttyS0 is not a serial line: a regular
// file or another device is refused before anything is written, with one line
// that names the fix. (A missing device: tst_sondeat and tst_guetteur.)
class tst_SerialDevice : public QObject {
    Q_OBJECT

private slots:
    void refusesWhatIsNoTerminal_data();
    void refusesWhatIsNoTerminal();

private:
    // Runs `program` in the bench without a line; a shell first puts `setUp`
    // (shell commands) in place at /dev/ttyS0, and prints the file's content
    // after the program, on standard output, behind a marker.
    static bool start(BenchSession *bench, const QString &program, const QString &setUp);
};

namespace {

const char marker[] = "--- /dev/ttyS0 after the program:\n";
const char content[] = "contenu d'avant\n";

} // namespace

bool tst_SerialDevice::start(BenchSession *bench, const QString &program, const QString &setUp)
{
    const QString script = setUp
        + QStringLiteral("\n\"$@\"\nstatus=$?\n"
                         "if [ -f /dev/ttyS0 ]; then printf '%s\\n' '%1'; cat /dev/ttyS0; fi\n"
                         "exit $status\n")
              .arg(QLatin1String(marker).chopped(1));
    const TargetProgram::Command command = TargetProgram::command(program);
    QStringList line { QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh") };
    line << command.program << command.arguments;
    return bench->startHostCommand({ QStringLiteral("--no-serial-device") }, line);
}

void tst_SerialDevice::refusesWhatIsNoTerminal_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QByteArray>("kind");
    const QString file = QStringLiteral("printf \"%1\" > /dev/ttyS0").arg(QLatin1String(content));
    const QString null = QStringLiteral("ln -s /dev/null /dev/ttyS0");
    for (const char *program : { "relevex", "sondeat", "guetteur" }) {
        QTest::addRow("%s, a regular file", program) << program << file << QByteArray("fichier");
        QTest::addRow("%s, /dev/null", program) << program << null << QByteArray("terminal");
    }
}

void tst_SerialDevice::refusesWhatIsNoTerminal()
{
    QFETCH(QString, program);
    QFETCH(QString, setUp);
    QFETCH(QByteArray, kind);
    BenchSession bench;
    QVERIFY(start(&bench, program, setUp));
    QVERIFY2(bench.waitForFinished(10000), bench.standardError().constData());
    const QByteArray error = bench.standardError();
    // One line: the program, the device, what it is, and where to run the program instead.
    QVERIFY2(error.count('\n') == 1 && error.endsWith('\n'), error.constData());
    QVERIFY2(error.startsWith(program.toUtf8() + " : /dev/ttyS0 "), error.constData());
    QVERIFY2(error.contains(kind), error.constData());
    QVERIFY2(error.contains("benchrun -- " + program.toUtf8()), error.constData());
    QCOMPARE(bench.exitCode(), 1);
    // Nothing written, nothing traced: a file keeps what it held.
    const QByteArray output = bench.standardOutput();
    if (setUp.startsWith(QLatin1String("printf")))
        QCOMPARE(output, QByteArray(marker) + content);
    else
        QCOMPARE(output, QByteArray());
}

QTEST_GUILESS_MAIN(tst_SerialDevice)
#include "tst_serialdevice.moc"
