#include "chattestclient.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

#include <memory>

// The built program, started offscreen and spoken to over TCP as any client would.
class tst_parloir : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chatSession();
    void secondInstanceKeepsRunning();

private:
    std::unique_ptr<QProcess> startParloir();
    std::unique_ptr<ChatTestClient> connectWhenListening();

    std::unique_ptr<QProcess> program;
};

std::unique_ptr<QProcess> tst_parloir::startParloir()
{
    const TargetProgram::Command command = TargetProgram::command(QStringLiteral("parloir"));
    std::unique_ptr<QProcess> process(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &variable : command.environment)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(command.program, command.arguments);
    return process;
}

// The first client doubles as the probe: it retries until the program listens.
std::unique_ptr<ChatTestClient> tst_parloir::connectWhenListening()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000 && program->state() != QProcess::NotRunning) {
        std::unique_ptr<ChatTestClient> client(new ChatTestClient);
        if (client->connectToServer(1000))
            return client;
        QTest::qWait(100);
    }
    return nullptr;
}

void tst_parloir::init()
{
    program = startParloir();
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
}

void tst_parloir::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->terminate();
        if (!program->waitForFinished(5000)) {
            program->kill();
            program->waitForFinished(5000);
        }
    }
    program.reset();
}

void tst_parloir::chatSession()
{
    std::unique_ptr<ChatTestClient> alice = connectWhenListening();
    QVERIFY(alice);
    std::unique_ptr<ChatTestClient> bruno(new ChatTestClient);
    QVERIFY(bruno->connectToServer());
    QTRY_COMPARE_WITH_TIMEOUT(alice->received, chatFrame(joinNotice), 10000);

    // A message in pieces, and two in one write, from different clients.
    const QByteArray bonjour = chatFrame(QStringLiteral("bonjour"));
    alice->send(bonjour.left(1));
    QTest::qWait(50);
    bruno->send(chatFrames({ "salut", "ça va ?" }));
    QTRY_COMPARE(alice->texts().mid(1), QStringList({ "salut", "ça va ?" }));
    alice->send(bonjour.mid(1));
    const QByteArray expected = chatFrames({ "salut", "ça va ?", "bonjour" });
    QTRY_COMPARE(bruno->received, expected);
    QTRY_COMPARE(alice->received, chatFrame(joinNotice) + expected);

    bruno->socket.disconnectFromHost();
    QTRY_COMPARE(alice->received, chatFrame(joinNotice) + expected + chatFrame(leaveNotice));
    QCOMPARE(chatFrame(leaveNotice).size(), 90);
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_parloir::secondInstanceKeepsRunning()
{
    std::unique_ptr<ChatTestClient> alice = connectWhenListening();
    QVERIFY(alice);

    // The second one cannot listen: it stays up, showing why, and takes nothing.
    std::unique_ptr<QProcess> second = startParloir();
    QVERIFY(second->waitForStarted(10000));
    QVERIFY(!second->waitForFinished(1000));
    std::unique_ptr<ChatTestClient> bruno(new ChatTestClient);
    QVERIFY(bruno->connectToServer());
    QTRY_COMPARE_WITH_TIMEOUT(alice->received, chatFrame(joinNotice), 10000);
    bruno->send(chatFrame("un seul serveur"));
    QTRY_COMPARE(alice->texts().last(), QStringLiteral("un seul serveur"));
    QCOMPARE(second->state(), QProcess::Running);
    second->kill();
    second->waitForFinished(5000);
}

QTEST_GUILESS_MAIN(tst_parloir)
#include "tst_parloir.moc"
