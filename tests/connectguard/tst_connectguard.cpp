/*
 * Runs the probe program once for each row, as a separate process, because a guard that works
 * makes its own test fail or ends the whole process. The row names the probe's function, and the
 * test then compares the exit status and looks for one line in the output. Rows with good
 * connections or unrelated warnings show that the guard stays quiet when it should.
 */
#include "programcommand.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

// The connection guard linked into every QtTest, seen from outside: the probe
// fails with the warning Qt printed when a connection cannot be made, and
// passes otherwise.
class tst_ConnectGuard : public QObject {
    Q_OBJECT

private slots:
    void failsTheTest_data();
    void failsTheTest();
};

void tst_ConnectGuard::failsTheTest_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");

    // QtTest exits with the number of failed functions, so one failed function gives status 1. The
    // probe's QVERIFY(true) after the bad connection does not undo the failure.
    QTest::newRow("no such signal")
        << "missingSignal" << false << 1
        << "FAIL!  : ConnectProbe::missingSignal() Qt could not make a connection: "
           "QObject::connect: No such signal QObject::noSuchSignal()";
    QTest::newRow("no such slot")
        << "missingSlot" << false << 1
        << "FAIL!  : ConnectProbe::missingSlot() Qt could not make a connection: "
           "QObject::connect: No such slot QObject::noSuchSlot()";
    QTest::newRow("no sender")
        << "missingSender" << false << 1
        << "FAIL!  : ConnectProbe::missingSender() Qt could not make a connection: "
           "QObject::connect: Cannot connect";
    // The bad connection is made in the probe's constructor, so the guard ends the process before
    // goodConnection() runs, and the line names no test function.
    QTest::newRow("before the test functions")
        << "goodConnection" << true << EXIT_FAILURE
        << "FAIL!  : Qt could not make a connection: QObject::connect: No such signal "
           "ConnectProbe::noSuchSignal()";
    // Off the main thread the guard ends the process rather than touch QtTest's results, so here
    // too the line has no function name.
    QTest::newRow("in another thread")
        << "missingSignalInAnotherThread" << false << EXIT_FAILURE
        << "FAIL!  : Qt could not make a connection: QObject::connect: No such signal "
           "QObject::noSuchSignal()";
    QTest::newRow("a good connection")
        << "goodConnection" << false << 0 << "PASS   : ConnectProbe::goodConnection()";
    // A warning without the "QObject::connect:" prefix must be printed and leave the status at 0.
    QTest::newRow("another warning") << "anotherWarning" << false << 0
                                     << "QWARN  : ConnectProbe::anotherWarning() QObject: a "
                                        "warning about something else";
}

void tst_ConnectGuard::failsTheTest()
{
    QFETCH(QString, function);
    QFETCH(bool, atStart);
    QFETCH(int, status);
    QFETCH(QString, output);
    // The probe of the target build (under its emulator, if any).
    const TargetProgram::Command command = TargetProgram::commandIn(
        QStringLiteral("tests/connectguard"), QStringLiteral("connectprobe"), { function },
        atStart ? QStringList { QStringLiteral("CONNECTPROBE_AT_START=1") } : QStringList());
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A message pattern inherited from the caller would change how Qt's warnings are printed, and
    // the texts compared below would no longer match.
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    ProgramCommand::addVariables(&environment, command.environment);
    probe.setProcessEnvironment(environment);
    // The guard writes to the error output when it ends the process, and QtTest's results go to
    // the standard output; merged, one search covers both.
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(command.program, command.arguments);
    QVERIFY2(probe.waitForFinished(20000), qPrintable(probe.errorString()));
    const QString printed = QString::fromUtf8(probe.readAll());
    // After a crash the exit code means nothing, so this comes before the status is compared.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == status,
        qPrintable(QStringLiteral("exit status %1:\n%2").arg(probe.exitCode()).arg(printed)));
    QVERIFY2(printed.contains(output), qPrintable(printed));
    // Qt's own warning still reaches the handler behind the guard.
    if (status != 0 && !atStart)
        QVERIFY2(printed.contains(QStringLiteral("QWARN  : ConnectProbe::") + function),
            qPrintable(printed));
}

QTEST_GUILESS_MAIN(tst_ConnectGuard)
#include "tst_connectguard.moc"
