#include "relayfixture.h"

#include <QApplication>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The relay against clients that misbehave: slow readers, resets, half-closed
// connections, stalled frames, storms of connections. Whatever one does, the
// others keep being served.
class tst_serveurchat_hostile : public QObject, private RelayFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowReaderDropped();
    void brokenConnection_data();
    void brokenConnection();
    void stalledFrame_data();
    void stalledFrame();
    void connectionStorm();

private:
    qint64 largestBacklog() const;
};

// A client on a bare socket, for what QTcpSocket will not do: never read,
// reset the connection, close only its sending half.
class RawClient {
public:
    explicit RawClient(int receiveBuffer = 0)
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(chatPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected
            = ::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { closeNow(); }

    bool send(const QByteArray &bytes)
    {
        return ::send(descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL)
            == bytes.size();
    }
    void reset()
    {
        const linger abrupt = { 1, 0 };
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        closeNow();
    }
    void halfClose() { ::shutdown(descriptor, SHUT_WR); }
    void closeNow()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

    bool connected = false;

private:
    int descriptor = -1;
};

void tst_serveurchat_hostile::init()
{
    startRelay();
}

void tst_serveurchat_hostile::cleanup()
{
    stopRelay();
}

qint64 tst_serveurchat_hostile::largestBacklog() const
{
    qint64 largest = 0;
    for (QTcpSocket *socket : window->findChild<QTcpServer *>()->findChildren<QTcpSocket *>())
        largest = qMax(largest, socket->bytesToWrite());
    return largest;
}

void tst_serveurchat_hostile::slowReaderDropped()
{
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(listener && talker);
    RawClient slow(4096); // connects, then never reads a byte
    QVERIFY(slow.connected);
    QTRY_COMPARE(serverSockets(), 3);
    QTRY_COMPARE(listener->texts().size(), 2);
    QTRY_COMPARE(talker->texts().size(), 1);
    listener->received.clear();
    talker->received.clear();

    // The talker sends the longest frames, one per echo, while the slow client
    // lets its share pile up on the server.
    const QByteArray frame = chatFrame(QString(serveurchat::texteMaximal, QLatin1Char('b')));
    const int limit = 600;
    qint64 largest = 0;
    int sent = 0;
    while (sent < limit && !listener->texts().contains(leaveNotice)) {
        talker->send(frame);
        ++sent;
        QTRY_VERIFY(talker->received.size() >= sent * frame.size());
        largest = qMax(largest, largestBacklog());
    }
    QVERIFY2(sent < limit,
        qPrintable(QStringLiteral("the slow client still held %1 bytes after %2 frames")
                       .arg(largest)
                       .arg(sent)));
    QVERIFY2(largest <= serveurchat::arriereMaximal + frame.size(),
        qPrintable(QStringLiteral("backlog reached %1 bytes").arg(largest)));
    QTRY_COMPARE(serverSockets(), 2);

    // Everyone else got every frame, and the leave notice once.
    QTRY_COMPARE(listener->frames().size(), sent + 1);
    QCOMPARE(listener->texts().count(leaveNotice), 1);
    talker->send(chatFrame("encore là"));
    QTRY_COMPARE(listener->texts().last(), QStringLiteral("encore là"));
}

enum class Ending { Reset, HalfClose, Close };
Q_DECLARE_METATYPE(Ending)

void tst_serveurchat_hostile::brokenConnection_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("relayed");

    const QByteArray bonjour = chatFrame("bonjour");
    QTest::newRow("reset in the length field") << bonjour.left(1) << Ending::Reset << QStringList();
    QTest::newRow("reset in the text") << bonjour.left(9) << Ending::Reset << QStringList();
    QTest::newRow("half-closed in the text")
        << bonjour + bonjour.left(9) << Ending::HalfClose << QStringList { "bonjour" };
    QTest::newRow("closed in the text")
        << bonjour + bonjour.left(9) << Ending::Close << QStringList { "bonjour" };
    QTest::newRow("closed after a malformed frame") << QByteArray::fromHex("0003000000") + bonjour
                                                    << Ending::Close << QStringList { "bonjour" };
}

void tst_serveurchat_hostile::brokenConnection()
{
    QFETCH(QByteArray, sent);
    QFETCH(Ending, ending);
    QFETCH(QStringList, relayed);

    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    RawClient broken;
    QVERIFY(broken.connected);
    QTRY_COMPARE(serverSockets(), 2);
    QTRY_COMPARE(listener->texts(), QStringList { joinNotice });
    listener->received.clear();

    QVERIFY(broken.send(sent));
    if (ending == Ending::Reset) {
        // Let the bytes reach the server first: the reset is what interrupts them.
        QTest::qWait(50);
        broken.reset();
    } else if (ending == Ending::HalfClose) {
        broken.halfClose();
    } else {
        broken.closeNow();
    }

    QTRY_COMPARE(serverSockets(), 1);
    QTRY_COMPARE(listener->texts(), relayed + QStringList { leaveNotice });
    listener->send(chatFrame("toujours servi"));
    QTRY_COMPARE(listener->texts().last(), QStringLiteral("toujours servi"));
    QCOMPARE(listener->texts().count(leaveNotice), 1);
}

void tst_serveurchat_hostile::stalledFrame_data()
{
    QTest::addColumn<QByteArray>("sent");
    const QByteArray longest = chatFrame(QString(serveurchat::texteMaximal, QLatin1Char('s')));
    QTest::newRow("largest length field alone") << QByteArray::fromHex("FFFF");
    QTest::newRow("one byte of length field") << QByteArray::fromHex("FF");
    QTest::newRow("all but the last byte") << longest.left(longest.size() - 1);
}

void tst_serveurchat_hostile::stalledFrame()
{
    QFETCH(QByteArray, sent);
    ChatTestClient *staller = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(staller && talker);
    QTRY_COMPARE(staller->texts().size(), 1);
    staller->received.clear();

    staller->send(sent);
    QTest::qWait(50);
    const QByteArray messages = chatFrames({ "un", "deux", "trois" });
    talker->send(messages);
    QTRY_COMPARE(talker->received, messages);
    QTRY_COMPARE(staller->received, messages);

    // A newcomer is still announced and served.
    ChatTestClient *late = addClient();
    QVERIFY(late);
    QTRY_COMPARE(talker->texts().last(), joinNotice);
    late->send(chatFrame("moi aussi"));
    QTRY_COMPARE(late->texts(), QStringList { "moi aussi" });
}

void tst_serveurchat_hostile::connectionStorm()
{
    ChatTestClient *steady = addClient();
    QVERIFY(steady);

    // Hundreds of connections at once; every other one leaves with a reset.
    const int count = 300;
    std::vector<std::unique_ptr<QTcpSocket>> storm;
    for (int i = 0; i < count; ++i) {
        storm.emplace_back(new QTcpSocket);
        storm.back()->connectToHost(QHostAddress::LocalHost, chatPort);
    }
    QTRY_COMPARE_WITH_TIMEOUT(serverSockets(), count + 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(steady->texts().count(joinNotice), count, 20000);

    steady->send(chatFrame("au milieu de la foule"));
    QTRY_COMPARE(steady->texts().last(), QStringLiteral("au milieu de la foule"));

    for (int i = 0; i < count; ++i) {
        if (i % 2)
            storm[size_t(i)]->abort();
        else
            storm[size_t(i)]->disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(serverSockets(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(steady->texts().count(leaveNotice), count, 20000);
    steady->send(chatFrame("seul"));
    QTRY_COMPARE(steady->texts().last(), QStringLiteral("seul"));
    QCOMPARE(steady->texts().count(joinNotice), count);
}

QTEST_MAIN(tst_serveurchat_hostile)
#include "tst_serveurchat_hostile.moc"
