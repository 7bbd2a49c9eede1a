#include <QProcess>
#include <QtTest>

// The console chat client with no relay where it is sent: it says which host
// and port it could not reach, and fails.
class tst_chatclient_unreachable : public QObject {
    Q_OBJECT

private slots:
    void namesWhereItCouldNotConnect_data();
    void namesWhereItCouldNotConnect();
};

void tst_chatclient_unreachable::namesWhereItCouldNotConnect_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    // Nothing listens on the relay's port meanwhile (the port's lock, or a
    // network namespace of the test's own).
    QTest::newRow("IPv4 loopback")
        << QStringList { "127.0.0.1" }
        << QByteArray("parloir-client: cannot reach 127.0.0.1 port 50885: Connection refused\n");
    QTest::newRow("IPv6 loopback, port given")
        << QStringList { "::1", "50885" }
        << QByteArray("parloir-client: cannot reach ::1 port 50885: Connection refused\n");
}

void tst_chatclient_unreachable::namesWhereItCouldNotConnect()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QProcess client;
    client.start(QStringLiteral(CHAT_CLIENT), arguments);
    QVERIFY(client.waitForStarted(5000));
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.readAllStandardError(), message);
    QCOMPARE(client.exitCode(), 1);
    QCOMPARE(client.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_chatclient_unreachable)
#include "tst_chatclient_unreachable.moc"
