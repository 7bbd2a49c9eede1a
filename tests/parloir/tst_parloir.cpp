#include "chattestclient.h"
#include "openfiles.h"
#include "programprocess.h"
#include "targetprogram.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// The built program, started offscreen and spoken to over TCP as any client would.
class tst_parloir : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chatSession();
    void servesBeyondLowSoftLimit();
    void descriptorLimitStorm();
    void crowdFromOneAddressGivesWay_data();
    void crowdFromOneAddressGivesWay();
    void passingConnectionsHeldBack();

private:
    std::unique_ptr<QProcess> startParloir(const QStringList &launcher = {},
        QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel);

    std::unique_ptr<QProcess> program;
};

std::unique_ptr<QProcess> tst_parloir::startParloir(
    const QStringList &launcher, QProcess::ProcessChannelMode errors)
{
    return ProgramProcess::start(
        TargetProgram::command(QStringLiteral("parloir")), launcher, errors);
}

void tst_parloir::init()
{
    const QByteArray test = QTest::currentTestFunction();
    if (test == "servesBeyondLowSoftLimit" || test == "descriptorLimitStorm"
        || test == "crowdFromOneAddressGivesWay" || test == "passingConnectionsHeldBack")
        return; // started under its own limit
    program = startParloir();
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
}

void tst_parloir::cleanup()
{
    ProgramProcess::stop(program);
}

void tst_parloir::chatSession()
{
    std::unique_ptr<ChatTestClient> alice = connectWhenListening(*program);
    QVERIFY(alice);
    std::unique_ptr<ChatTestClient> bruno(new ChatTestClient);
    QVERIFY(bruno->connectToServer());
    QTRY_COMPARE_WITH_TIMEOUT(alice->received, joinFrame, 10000);

    // A message in pieces, and two in one write, from different clients.
    const QByteArray bonjour = hex("00120000000E0062006F006E006A006F00750072");
    const QByteArray salut = hex("000E0000000A00730061006C00750074");
    const QByteArray caVa = hex("00120000000E00E700610020007600610020003F"); // "ça va ?"
    alice->send(bonjour.left(1));
    QTest::qWait(50);
    bruno->send(salut + caVa);
    QTRY_COMPARE(alice->received, joinFrame + salut + caVa);
    alice->send(bonjour.mid(1));
    QTRY_COMPARE(bruno->received, salut + caVa + bonjour);
    QTRY_COMPARE(alice->received, joinFrame + salut + caVa + bonjour);

    bruno->socket.disconnectFromHost();
    QTRY_COMPARE(alice->received, joinFrame + salut + caVa + bonjour + leaveFrame);
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_parloir::servesBeyondLowSoftLimit()
{
    // Started with a soft limit of 64 descriptors, the relay still takes 150
    // clients: it raises its own soft limit to the hard one.
    const int count = 150;
    REQUIRE_OPEN_FILES(rlim_t(2 * count + 64));
    rlimit limits;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limits), 0);
    const QString hard = limits.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited")
                                                          : QString::number(limits.rlim_max);
    program = startParloir({ "prlimit", "--nofile=64:" + hard, "--" });
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));

    std::unique_ptr<ChatTestClient> first = connectWhenListening(*program);
    QVERIFY(first);
    std::vector<std::unique_ptr<ChatTestClient>> others;
    for (int i = 1; i < count; ++i) {
        others.emplace_back(new ChatTestClient);
        QVERIFY(others.back()->connectToServer());
    }
    QTRY_COMPARE_WITH_TIMEOUT(first->texts().count(joinNotice), count - 1, 20000);
    others.back()->send(chatFrame("dernier arrivé"));
    QTRY_COMPARE(first->texts().last(), QStringLiteral("dernier arrivé"));
    QTRY_COMPARE(others.front()->texts().last(), QStringLiteral("dernier arrivé"));
}

// How many joins `client` has been told of once they stop coming: the count
// stays the same over half a second, five tries at most.
static int settledJoins(const ChatTestClient &client)
{
    int joins = -1;
    for (int settled = 0; settled < 5 && client.texts().count(joinNotice) != joins;) {
        joins = client.texts().count(joinNotice);
        QTest::qWait(500);
        settled += joins > 0;
    }
    return joins;
}

// Processor time the process has used so far, in milliseconds.
static qint64 processorTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

void tst_parloir::descriptorLimitStorm()
{
    // 40 descriptors at most, soft and hard: the relay fills up with 60
    // connections arriving at once.
    program = startParloir({ "prlimit", "--nofile=40:40", "--" }, QProcess::SeparateChannels);
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
    std::unique_ptr<ChatTestClient> first = connectWhenListening(*program);
    QVERIFY(first);
    std::vector<std::unique_ptr<QTcpSocket>> storm;
    for (int i = 0; i < 60; ++i) {
        storm.emplace_back(new QTcpSocket);
        storm.back()->connectToHost(QHostAddress::LocalHost, chatPort);
    }
    // It takes what its descriptors allow: the joins it announces settle.
    const int joins = settledJoins(*first);
    QVERIFY2(joins > 0 && joins < 60, qPrintable(QString::number(joins)));

    // Full, it idles, and it still serves the clients it holds.
    const qint64 before = processorTime(program->processId());
    QTest::qWait(1000);
    const qint64 used = processorTime(program->processId()) - before;
    QVERIFY2(before >= 0 && used < 300, qPrintable(QStringLiteral("%1 ms in 1 s").arg(used)));
    first->send(chatFrame("toujours servi"));
    QTRY_COMPARE(first->texts().last(), QStringLiteral("toujours servi"));

    // Once descriptors are free, a newcomer is taken again (at the relay's next
    // look, a quarter of a second; the bound here only ends a relay that never does).
    storm.clear();
    QTest::qWait(100);
    std::unique_ptr<ChatTestClient> late(new ChatTestClient);
    QVERIFY(late->connectToServer());
    late->send(chatFrame("enfin"));
    QTRY_VERIFY_WITH_TIMEOUT(late->texts().contains(QStringLiteral("enfin")), 10000);

    // One line said that the limit was reached, however many were turned away.
    const QStringList lines = QString::fromLocal8Bit(program->readAllStandardError())
                                  .split('\n')
                                  .filter(QStringLiteral("parloir : limite des fichiers"));
    QVERIFY2(lines.size() == 1, qPrintable(lines.join('|')));
    QCOMPARE(program->state(), QProcess::Running);
}

void tst_parloir::crowdFromOneAddressGivesWay_data()
{
    QTest::addColumn<QByteArray>("oneSent");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("thatOneGoes");
    const QByteArray unfinished = QByteArray::fromHex("FFFF");
    const QByteArray talk = chatFrame(QStringLiteral("je reste"));
    QTest::newRow("idle crowd") << QByteArray() << QByteArray() << false;
    QTest::newRow("unfinished frames") << unfinished << unfinished << false;
    QTest::newRow("talkers") << talk << talk << false;
    // The one, not the oldest, goes: never readable, an unfinished frame first.
    QTest::newRow("talkers, one idle") << QByteArray() << talk << true;
    QTest::newRow("talkers, one unfinished frame") << unfinished << talk << true;
    QTest::newRow("idle crowd, one unfinished frame") << unfinished << QByteArray() << true;
}

// 127.0.0.2 takes every descriptor the relay may give to clients; a newcomer
// from 127.0.0.1 is still accepted and served, the client it already had from
// there is kept, and 127.0.0.2 gives up a connection for it: one that never
// sent a readable frame, an unfinished frame first, when it has some.
void tst_parloir::crowdFromOneAddressGivesWay()
{
    QFETCH(QByteArray, oneSent);
    QFETCH(QByteArray, sent);
    QFETCH(bool, thatOneGoes);
    program = startParloir({ "prlimit", "--nofile=40:40", "--" }, QProcess::SeparateChannels);
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
    std::unique_ptr<ChatTestClient> first = connectWhenListening(*program);
    QVERIFY(first);
    first->send(chatFrame(QStringLiteral("premier")));
    QTRY_COMPARE(first->texts(), QStringList { "premier" });

    // More connections from 127.0.0.2 than the relay has descriptors for (a
    // connection to 127.0.0.2 would come from 127.0.0.1, the loopback's
    // source); the second, which sends `oneSent`, is accepted after the first
    // and before the others, which send `sent`.
    const QHostAddress crowdAddress(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 60; ++i) {
        crowd.emplace_back(new QTcpSocket);
        QTcpSocket *member = crowd.back().get();
        const QByteArray bytes = i == 1 ? oneSent : sent;
        connect(member, &QTcpSocket::connected, [member, bytes] { member->write(bytes); });
        QVERIFY(member->bind(crowdAddress));
        member->connectToHost(QHostAddress::LocalHost, chatPort);
        if (i < 2)
            QTRY_COMPARE(first->texts().count(joinNotice), i + 1);
    }
    const int joins = settledJoins(*first);
    QVERIFY2(joins > 0 && joins < 60, qPrintable(QString::number(joins)));
    QCOMPARE(first->texts().count(leaveNotice), 0);

    const QString said = QStringLiteral("moi aussi");
    std::unique_ptr<ChatTestClient> late(new ChatTestClient);
    QVERIFY(late->connectToServer());
    late->send(chatFrame(said));
    QTRY_VERIFY_WITH_TIMEOUT(late->texts().contains(said), 5000);
    QTRY_VERIFY(first->texts().contains(said));
    // Room was made by ending one connection, of 127.0.0.2: the rest of its
    // crowd was turned away unannounced.
    QCOMPARE(first->texts().count(joinNotice), joins + 1);
    QCOMPARE(first->texts().count(leaveNotice), 1);
    if (thatOneGoes) {
        // Every other member the relay took has received something, and stays.
        QTRY_COMPARE(crowd[1]->state(), QAbstractSocket::UnconnectedState);
        for (size_t i = 0; i < crowd.size(); ++i)
            if (i != 1 && crowd[i]->bytesAvailable() > 0)
                QVERIFY2(crowd[i]->state() == QAbstractSocket::ConnectedState,
                    qPrintable(QStringLiteral("member %1 went").arg(i)));
    }
    QCOMPARE(first->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(program->state(), QProcess::Running);
}

// Connections from one address, each closed as soon as it is made, one after
// the other: after a few, the others are refused unannounced, and standard
// error says so once; a client of the same address already there is served.
void tst_parloir::passingConnectionsHeldBack()
{
    program = startParloir({}, QProcess::SeparateChannels);
    QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
    std::unique_ptr<ChatTestClient> first = connectWhenListening(*program);
    QVERIFY(first);
    const int count = 100;
    for (int i = 0; i < count; ++i) {
        QTcpSocket passing;
        passing.connectToHost(QHostAddress::LocalHost, chatPort);
        QVERIFY2(passing.waitForConnected(5000), qPrintable(passing.errorString()));
        passing.abort();
    }
    const int joins = settledJoins(*first);
    QVERIFY2(joins > 0 && joins < count / 2, qPrintable(QString::number(joins)));
    first->send(chatFrame("encore servi"));
    QTRY_COMPARE(first->texts().last(), QStringLiteral("encore servi"));
    QCOMPARE(first->texts().count(leaveNotice), joins);

    const QStringList lines = QString::fromLocal8Bit(program->readAllStandardError())
                                  .split('\n')
                                  .filter(QStringLiteral("connexions brèves"));
    QVERIFY2(lines.size() == 1, qPrintable(lines.join('|')));
    QCOMPARE(program->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_parloir)
#include "tst_parloir.moc"
