#include "chattestclient.h"
#include "programprocess.h"
#include "targetprogram.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// A second relay started while the first holds the port: it says why on
// standard error. Without a display it fails; with one it keeps its window up
// with the reason, as before.
class tst_parloir_listenfailure : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void withoutDisplayFails();
    void withDisplayKeepsWindow();

private:
    // Checks that the first relay still serves: the client that joins after
    // the second one failed is announced to the first client.
    void firstStillServes();

    std::unique_ptr<QProcess> first;
    std::unique_ptr<ChatTestClient> alice;
    // The second relay and the X server it shows its window on, both stopped
    // in cleanup() however the test function ended.
    std::unique_ptr<QProcess> second;
    std::unique_ptr<QProcess> xServer;
};

namespace {

const QByteArray reasonLine
    = QByteArray("parloir : Le serveur n'a pas pu être démarré (port 50885). "
                 "Raison : The bound address is already in use\n");

} // namespace

void tst_parloir_listenfailure::init()
{
    first = ProgramProcess::start(TargetProgram::command(QStringLiteral("parloir")));
    QVERIFY2(first->waitForStarted(10000), qPrintable(first->errorString()));
    alice = connectWhenListening(*first);
    QVERIFY(alice);
}

void tst_parloir_listenfailure::cleanup()
{
    alice.reset();
    ProgramProcess::stop(second);
    ProgramProcess::stop(xServer);
    ProgramProcess::stop(first);
}

void tst_parloir_listenfailure::firstStillServes()
{
    ChatTestClient bruno;
    QVERIFY(bruno.connectToServer());
    QTRY_COMPARE_WITH_TIMEOUT(alice->received, chatFrame(joinNotice), 10000);
}

void tst_parloir_listenfailure::withoutDisplayFails()
{
    second = ProgramProcess::start(
        TargetProgram::command(QStringLiteral("parloir")), {}, QProcess::SeparateChannels);
    QVERIFY(second->waitForStarted(10000));
    QVERIFY2(second->waitForFinished(10000), "the relay that cannot listen is still running");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 1);
    QCOMPARE(second->readAllStandardError(), reasonLine);
    QCOMPARE(second->readAllStandardOutput(), QByteArray());
    firstStillServes();
}

void tst_parloir_listenfailure::withDisplayKeepsWindow()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb)");
    // A private X server for the second relay alone, on the first free number,
    // which it writes on its standard output. Started here rather than through
    // xvfb-run, so that the server and the relay are this test's own processes
    // and both are stopped, not left behind a wrapper that was killed.
    xServer.reset(new QProcess);
    xServer->start(xvfb,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("640x480x24") });
    QVERIFY2(xServer->waitForStarted(10000), qPrintable(xServer->errorString()));
    QByteArray number;
    QTRY_VERIFY_WITH_TIMEOUT((number += xServer->readAllStandardOutput()).endsWith('\n'), 20000);
    const QString display = QStringLiteral("DISPLAY=:") + QString::fromLatin1(number.trimmed());
    second = ProgramProcess::start(TargetProgram::command(QStringLiteral("parloir")),
        { QStringLiteral("env"), display, QStringLiteral("QT_QPA_PLATFORM=xcb") },
        QProcess::SeparateChannels);
    QVERIFY(second->waitForStarted(10000));
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += second->readAllStandardError()).endsWith('\n'), 20000);
    QCOMPARE(errors, reasonLine);
    // Its window shows the reason until someone quits: it does not end by itself.
    QVERIFY(!second->waitForFinished(1500));
    QCOMPARE(second->readAllStandardError(), QByteArray());
    firstStillServes();
}

QTEST_GUILESS_MAIN(tst_parloir_listenfailure)
#include "tst_parloir_listenfailure.moc"
