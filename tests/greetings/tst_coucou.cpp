#include "boundedwait.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

// The coucou object, linked against Qt Core, run as a program.
class tst_coucou : public QObject {
    Q_OBJECT

private slots:
    void oneMessageThenIdles_data();
    void oneMessageThenIdles();
};

void tst_coucou::oneMessageThenIdles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("arguments are ignored") << QStringList { "-x", "bonjour", "--help" };
}

void tst_coucou::oneMessageThenIdles()
{
    QFETCH(QStringList, arguments);
    QProcess coucou;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    coucou.setProcessEnvironment(environment);
    const TargetProgram::Command command = TargetProgram::commandIn(
        QStringLiteral("tests/greetings"), QStringLiteral("coucou-linked"), arguments);
    coucou.start(command.program, command.arguments);
    QVERIFY2(coucou.waitForStarted(5000), qPrintable(coucou.errorString()));

    // The message text is "hello world!", a space and a newline; the default
    // message handler ends each message with one more newline.
    const QByteArray expected("hello world! \n\n");
    QByteArray written;
    WAIT_VERIFY((written += coucou.readAllStandardError()).endsWith('\n'), 5000);
    // Nothing more while the event loop runs: a moment after the message it
    // is still running, and everything it wrote up to its end, when it is
    // stopped, is that one message.
    QTest::qWait(700);
    QCOMPARE(coucou.state(), QProcess::Running);
    coucou.terminate();
    QVERIFY(coucou.waitForFinished(5000));
    QCOMPARE(coucou.exitStatus(), QProcess::CrashExit); // ended by the signal, not by itself
    written += coucou.readAllStandardError();
    QCOMPARE(written, expected);
    QCOMPARE(coucou.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_coucou)
#include "tst_coucou.moc"
