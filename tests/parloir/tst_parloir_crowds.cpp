#include "chattestclient.h"
#include "programprocess.h"
#include "targetprogram.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

#include <sched.h>
#include <unistd.h>

// The built program, short of descriptors, against crowds that take them all
// from many IPv4 addresses or IPv6 networks and reconnect as soon as they are
// cut: the clients that were there go on, and a newcomer that talks is heard.
// As root the test runs in a network namespace of its own, where it adds the
// IPv6 addresses it needs to its loopback; otherwise the IPv6 rows skip.
class tst_parloir_crowds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void crowdOfManyAddresses_data();
    void crowdOfManyAddresses();

private:
    std::unique_ptr<QProcess> program;
    bool ownNetwork = false;
};

// The IPv6 crowds: a /64 network for each member, or 60 addresses of one /64.
static const int crowdSize = 60;
static QString eachOwnNetwork(int member)
{
    return QStringLiteral("fd00:23:0:%1::1").arg(member + 1, 0, 16);
}
static QString allOneNetwork(int member)
{
    return QStringLiteral("fd00:23:1::%1").arg(member + 1, 0, 16);
}
static QString ownIPv4(int member)
{
    return QStringLiteral("127.0.1.%1").arg(member + 1);
}
static const QString newcomerIPv6 = QStringLiteral("fd00:23:2::1");

void tst_parloir_crowds::initTestCase()
{
    if (geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return;
    QStringList commands { "link set lo up" };
    for (int member = 0; member < crowdSize; ++member)
        commands << "addr add " + eachOwnNetwork(member) + "/128 dev lo nodad"
                 << "addr add " + allOneNetwork(member) + "/128 dev lo nodad";
    commands << "addr add " + newcomerIPv6 + "/128 dev lo nodad";
    QProcess ip;
    ip.start(QStringLiteral("ip"), { "-batch", "-" });
    QVERIFY2(ip.waitForStarted(), qPrintable(ip.errorString()));
    ip.write(commands.join('\n').toLatin1() + '\n');
    ip.closeWriteChannel();
    QVERIFY(ip.waitForFinished(10000));
    QVERIFY2(ip.exitCode() == 0, ip.readAllStandardError().constData());
    ownNetwork = true;
}

void tst_parloir_crowds::cleanup()
{
    ProgramProcess::stop(program);
}

// A client of the relay on `server`, bound to `local` when given; null when
// it could not connect within 20 s (the relay may still be starting).
static std::unique_ptr<ChatTestClient> connectFrom(
    const QString &server, const QString &local = QString())
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        std::unique_ptr<ChatTestClient> client(new ChatTestClient);
        if (!local.isEmpty() && !client->socket.bind(QHostAddress(local)))
            return nullptr;
        client->socket.connectToHost(QHostAddress(server), chatPort);
        if (client->socket.waitForConnected(1000))
            return client;
        QTest::qWait(100);
    }
    return nullptr;
}

// One member of a crowd: it connects from its own address, sends nothing, and
// connects again as soon as its connection ends, `most` times at most.
class Member {
public:
    Member(const QString &local, const QString &server, int most) :
        local(local), server(server), left(most)
    {
        // Cut, turned away or refused alike.
        QObject::connect(
            &socket, &QAbstractSocket::stateChanged, [this](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState)
                    again();
            });
        connectNow();
    }
    ~Member() { QObject::disconnect(&socket, nullptr, nullptr, nullptr); }
    void stop() { left = 0; }

private:
    void again()
    {
        if (left-- > 0)
            QTimer::singleShot(0, &socket, [this] { connectNow(); });
    }
    void connectNow()
    {
        socket.abort();
        socket.bind(QHostAddress(local));
        socket.connectToHost(QHostAddress(server), chatPort);
    }

    QTcpSocket socket;
    QString local;
    QString server;
    int left;
};

void tst_parloir_crowds::crowdOfManyAddresses_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("crowd"); // 0: IPv4, 1: a /64 each, 2: one /64
    QTest::addColumn<QString>("newcomer");
    QTest::newRow("IPv4, an address each") << "127.0.0.1" << 0 << "127.0.0.3";
    QTest::newRow("IPv6, a /64 network each") << "::1" << 1 << newcomerIPv6;
    QTest::newRow("IPv6, two addresses and more of one /64") << "::1" << 2 << newcomerIPv6;
}

// 40 descriptors, soft and hard; a listener that only reads and a talker,
// then 60 silent connections that take what is left and come back whenever
// they are cut, then a newcomer that says one text at once.
void tst_parloir_crowds::crowdOfManyAddresses()
{
    QFETCH(QString, server);
    QFETCH(int, crowd);
    QFETCH(QString, newcomer);
    if (crowd > 0 && !ownNetwork)
        QSKIP("IPv6 crowds need root, for addresses on a loopback of the test's own");
    program = ProgramProcess::start(TargetProgram::command(QStringLiteral("parloir")),
        { "prlimit", "--nofile=40:40", "--" }, QProcess::SeparateChannels);
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
    // Which of the pair saw its connection end; made before them, it outlives them.
    QString cut;
    std::unique_ptr<ChatTestClient> listener = connectFrom(server);
    QVERIFY(listener);
    std::unique_ptr<ChatTestClient> talker = connectFrom(server);
    QVERIFY(talker);
    QTRY_COMPARE(listener->texts(), QStringList { joinNotice });
    for (ChatTestClient *client : { listener.get(), talker.get() })
        connect(&client->socket, &QTcpSocket::disconnected,
            [&cut, client, &listener] { cut = client == listener.get() ? "listener" : "talker"; });
    talker->send(chatFrame(QStringLiteral("premier")));
    QTRY_COMPARE(listener->texts().last(), QStringLiteral("premier"));

    // The crowd takes every descriptor the relay has: its joins stop coming.
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < crowdSize; ++i)
        members.emplace_back(new Member(crowd == 0 ? ownIPv4(i)
                : crowd == 1                       ? eachOwnNetwork(i)
                                                   : allOneNetwork(i),
            server, 200));
    int joins = -1;
    for (int settled = 0; settled < 3 && cut.isEmpty();) {
        const int now = listener->texts().count(joinNotice);
        settled = now == joins ? settled + 1 : 0;
        joins = now;
        QTest::qWait(300);
    }
    QVERIFY2(cut.isEmpty(), qPrintable("the " + cut + " was cut as the crowd came"));
    QVERIFY2(
        joins > 1 && joins < crowdSize, qPrintable(QStringLiteral("%1 joins told").arg(joins)));

    // The talker goes on, and a newcomer says a text as soon as it is connected.
    QStringList said { "premier" };
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        said << QStringLiteral("texte %1").arg(said.size());
        talker->send(chatFrame(said.last()));
        if (said.size() == 20)
            pace.stop();
    });
    pace.start(100);
    std::unique_ptr<ChatTestClient> late(new ChatTestClient);
    QVERIFY(late->socket.bind(QHostAddress(newcomer)));
    connect(&late->socket, &QTcpSocket::connected,
        [&late] { late->send(chatFrame(QStringLiteral("moi aussi"))); });
    late->socket.connectToHost(QHostAddress(server), chatPort);
    QTRY_VERIFY_WITH_TIMEOUT(
        listener->texts().contains(QStringLiteral("moi aussi")) || !cut.isEmpty(), 10000);
    QVERIFY2(cut.isEmpty(), qPrintable("the " + cut + " was cut"));
    QTRY_VERIFY_WITH_TIMEOUT(said.size() == 20 && listener->texts().contains(said.last()), 10000);
    QVERIFY2(cut.isEmpty(), qPrintable("the " + cut + " was cut"));

    // Every text of the talker, in order, and the newcomer's, which it hears too.
    QStringList heard = listener->texts();
    heard.removeAll(joinNotice);
    heard.removeAll(leaveNotice);
    heard.removeAll(QStringLiteral("moi aussi"));
    QCOMPARE(heard, said);
    QVERIFY(late->texts().contains(QStringLiteral("moi aussi")));
    for (const auto &member : members)
        member->stop();
    QCOMPARE(program->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_parloir_crowds)
#include "tst_parloir_crowds.moc"
