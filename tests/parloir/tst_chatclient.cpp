/*
 * Runs the console client as a child process and checks what it prints, what it sends and how it
 * exits. Three tests host the relay, a serveurchat, in the test process itself; the last puts a
 * mute QTcpServer on the same port. The relay therefore needs the test's event loop, which the
 * QTRY macros keep turning while they wait.
 */
#include "chattestclient.h"
#include "serveurchat.h"

#include <QApplication>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <memory>

// The console chat client against the relay, in both directions.
class tst_chatclient : public QObject {
    Q_OBJECT

private slots:
    void chatsThenLeavesAtEndOfInput();
    void endsWhenServerCloses();
    void printsItsEchoBeforeLeaving();
    void leavesWithoutAnEcho();

private:
    std::unique_ptr<QProcess> startClient();
};

// The process is only launched here, so callers wait for it to start; the returned pointer owns
// it.
std::unique_ptr<QProcess> tst_chatclient::startClient()
{
    std::unique_ptr<QProcess> process(new QProcess);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(CHAT_CLIENT), { "127.0.0.1", QString::number(chatPort) });
    return process;
}

void tst_chatclient::chatsThenLeavesAtEndOfInput()
{
    serveurchat window;
    ChatTestClient peer;
    QVERIFY(peer.connectToServer());
    std::unique_ptr<QProcess> client = startClient();
    QVERIFY(client->waitForStarted(5000));
    // The peer was there first, so the join notice it receives shows that the client is connected
    // and will get what is sent next.
    QTRY_COMPARE_WITH_TIMEOUT(peer.texts(), QStringList { joinNotice }, 10000);

    QByteArray printed;
    // Output may come in several pieces, so it is gathered before being compared.
    connect(client.get(), &QProcess::readyReadStandardOutput,
        [&] { printed += client->readAllStandardOutput(); });
    peer.send(chatFrames({ "bonjour", "ça va ?" }));
    QTRY_COMPARE(printed, QByteArray("bonjour\nça va ?\n"));

    // Lines typed become frames, the last one even without its newline.
    client->write("un\ndeux\ntrois");
    // Qt closes the channel once the pending bytes are written, so "trois" still arrives before
    // the end of input.
    client->closeWriteChannel();
    QTRY_COMPARE(peer.texts(),
        QStringList({ joinNotice, "bonjour", "ça va ?", "un", "deux", "trois", leaveNotice }));
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 10000);
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
}

void tst_chatclient::endsWhenServerCloses()
{
    // On the heap, so that the relay can be destroyed while the client runs.
    std::unique_ptr<serveurchat> window(new serveurchat);
    std::unique_ptr<QProcess> client = startClient();
    QVERIFY(client->waitForStarted(5000));
    auto *server = window->findChild<QTcpServer *>();
    // Without this wait the relay could be gone before the client connects, which would test a
    // refusal, not a closure.
    QTRY_COMPARE_WITH_TIMEOUT(server->findChildren<QTcpSocket *>().size(), 1, 10000);

    window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 10000);
    QCOMPARE(client->exitCode(), 0);
    QVERIFY(client->readAllStandardError().contains("closed the connection"));
}

// A script's last line, typed and ended at once: the client stays until the
// relay has sent it back, and prints it.
void tst_chatclient::printsItsEchoBeforeLeaving()
{
    serveurchat window;
    std::unique_ptr<QProcess> client = startClient();
    QVERIFY(client->waitForStarted(5000));
    client->write("x\n");
    client->closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 10000);
    QCOMPARE(client->exitCode(), 0);
    // "x\n" splits into "x" and an empty piece, so the check is for a whole line.
    const QList<QByteArray> printed = client->readAllStandardOutput().split('\n');
    QVERIFY2(printed.contains("x"), printed.join(" | ").constData());
}

// A relay that never sends the text back: the client leaves all the same,
// a few seconds after its input ended.
void tst_chatclient::leavesWithoutAnEcho()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, chatPort));
    std::unique_ptr<QProcess> client = startClient();
    QVERIFY(client->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
    // Declared after its parent server, the socket is deleted first and not twice.
    std::unique_ptr<QTcpSocket> accepted(silent.nextPendingConnection());
    client->write("x\n");
    client->closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(accepted->bytesAvailable() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 15000);
    QCOMPARE(client->exitCode(), 0);
}

QTEST_MAIN(tst_chatclient)
#include "tst_chatclient.moc"
