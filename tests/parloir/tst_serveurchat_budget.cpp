#include "budgetmemoire.h"
#include "progresswait.h"
#include "rawclient.h"
#include "relayfixture.h"

#include <QApplication>
#include <QFile>
#include <QtTest>
#include <malloc.h>

#include <memory>
#include <vector>

#include <malloc.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ATELIER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ATELIER_ADDRESS_SANITIZER
#endif
#endif
#ifdef ATELIER_ADDRESS_SANITIZER
// The sanitizer runtime's own count of the heap in use (its allocator
// interface, which GCC ships no header for).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// What the relay holds for the clients' input, and whose input it reads:
// unfinished frames count against its one budget and must progress, a sender
// on a slow link is never cut, and a client that says little is read even
// while the room waits for a flood to drain.
class tst_serveurchat_budget : public QObject, private RelayFixture {
    Q_OBJECT

public:
    static void initMain() { qputenv("QT_NO_GLIB", "1"); }

private slots:
    void init() { startRelay(); }
    void cleanup() { stopRelay(); }

    void unfinishedFramesCountAgainstBudget();
    void accountCoversHoldings_data();
    void accountCoversHoldings();
    void accountCountsTheNextBlock();
    void slowLinkSenderKept_data();
    void slowLinkSenderKept();
    void smallSenderReadDuringPause();
    void memoryGivenBackToSystem();

private:
    using Senders = std::vector<std::unique_ptr<RawClient>>;
    // Bare senders and a flooder, and what the heap and the relay's account
    // held before they came.
    struct Crowd {
        Senders senders;
        std::unique_ptr<RawClient> flooder;
        qint64 heapBefore = 0;
        qint64 accountBefore = 0;
    };
    static constexpr int crowdSize = 100;
    void openCrowd(Crowd &crowd);
    void pauseRoom(RawClient &flooder);
    // Whether the relay's socket of every sender is there, and `wanted(inSocket,
    // inKernel)` of the bytes waiting in it, in Qt's buffer and in the kernel's.
    template <typename Wanted> bool eachSide(const Senders &senders, Wanted wanted) const
    {
        for (const auto &sender : senders) {
            QTcpSocket *side = serverSocketOf(sender->localPort());
            int queued = -1;
            if (side)
                ::ioctl(int(side->socketDescriptor()), FIONREAD, &queued);
            if (!side || !wanted(side->bytesAvailable(), queued))
                return false;
        }
        return true;
    }
};

// 200 connections each holding the first 8 KB of a frame, against a budget
// of 1 MiB: they are ended until what is left of them fits, while a sender on
// a slow link beside them finishes its text and stays, and so does the pair
// that chats.
void tst_serveurchat_budget::unfinishedFramesCountAgainstBudget()
{
    const qint64 budget = 1024 * 1024;
    changeLimits([budget](RelaisChat::Limites &limits) { limits.entree.budgetTotal = budget; });
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(listener && talker);
    const QString longText(16000, QLatin1Char('l'));
    const QByteArray slowFrame = chatFrame(longText);
    RawClient slow;
    QVERIFY(slow.connected);
    COMPARE_SOON(serverSockets(), 3);

    const QByteArray partial = chatFrame(QString(32000, QLatin1Char('p'))).left(8 * 1024);
    const int count = 200;
    std::vector<std::unique_ptr<RawClient>> lorises;
    for (int i = 0; i < count; ++i) {
        lorises.emplace_back(new RawClient);
        QVERIFY(lorises.back()->connected && lorises.back()->send(partial));
    }
    COMPARE_WHILE_PROGRESSING(serverSockets(), 3 + count);

    // The slow sender: 1 KB every 50 ms, some 20 KB/s, its text done in 1.6 s.
    int at = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&] {
        slow.send(slowFrame.mid(at, 1024));
        at += 1024;
        if (at >= slowFrame.size())
            trickle.stop();
    });
    trickle.start(50);
    auto lorisesLeft = [&] {
        int left = 0;
        for (const auto &loris : lorises)
            left += serverHolds(loris->localPort());
        return left;
    };
    // What the lorises that are left hold, their frames' bytes alone, fits.
    const int fit = int(budget / partial.size());
    QVERIFY2(QTest::qWaitFor([&] { return lorisesLeft() <= fit; }, 10000),
        qPrintable(QStringLiteral("%1 of %2 lorises still connected, holding %3 KB")
                       .arg(lorisesLeft())
                       .arg(count)
                       .arg(lorisesLeft() * partial.size() / 1024)));
    VERIFY_WITHIN(listener->texts().contains(longText), 10000);
    QVERIFY2(serverHolds(slow.localPort()), "the slow sender was cut");
    talker->send(chatFrame(QStringLiteral("toujours là")));
    COMPARE_SOON(listener->texts().last(), QStringLiteral("toujours là"));
    QVERIFY(serverHolds(listener->socket.localPort()) && serverHolds(talker->socket.localPort()));
}

namespace {

// Bytes of the heap in use in this process. Under AddressSanitizer the heap
// is the sanitizer's own allocator, which glibc's figures do not see.
qint64 heapInUse()
{
#if defined(ATELIER_ADDRESS_SANITIZER)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return qint64(::mallinfo2().uordblks);
#elif defined(__GLIBC__)
    return qint64(quint32(::mallinfo().uordblks));
#else
    return -1;
#endif
}

} // namespace

// crowdSize bare senders and a flooder, each with a small receive buffer, all
// taken by the relay. Nobody reads: the room waits for ever, and nobody is
// cut for it.
void tst_serveurchat_budget::openCrowd(Crowd &crowd)
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.avanceMaximale = 64 * 1024;
        limits.salle.delaiGrace = 10 * 60 * 1000;
        limits.salle.delaiArret = 10 * 60 * 1000;
    });
    crowd.senders.reserve(crowdSize);
    QTest::qWait(50);
    crowd.heapBefore = heapInUse();
    crowd.accountBefore = relay->octetsTenus();
    for (int i = 0; i < crowdSize; ++i) {
        crowd.senders.emplace_back(new RawClient(2048));
        QVERIFY(crowd.senders.back()->connected);
    }
    crowd.flooder.reset(new RawClient(2048));
    QVERIFY(crowd.flooder->connected);
    COMPARE_WHILE_PROGRESSING(serverSockets(), crowdSize + 1);
}

// The room waits for a flood that nobody reads: the relay's sockets take
// little of the stream, and the flooder pours eight longest texts.
void tst_serveurchat_budget::pauseRoom(RawClient &flooder)
{
    for (QTcpSocket *side : relay->findChildren<QTcpSocket *>())
        side->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    QStringList flood;
    for (int rank = 0; rank < 8; ++rank)
        flood << QString(32000, QLatin1Char('f'));
    flooder.pour(chatFrames(flood), 8 * 1024 * 1024);
    QVERIFY2(
        QTest::qWaitFor([&] { return relay->lecturesEnPause(); }, 10000), "the room never paused");
}

void tst_serveurchat_budget::accountCoversHoldings_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("roomWaits");
    // Whether each has a frame under way with nothing left in its socket: its
    // next bytes will land in a block of Qt's, which the account holds ready.
    QTest::addColumn<bool>("blockAhead");
    const QByteArray unfinished = chatFrame(QString(32000, QLatin1Char('p'))).left(8 * 1024);
    QTest::newRow("each said one short text")
        << chatFrame(QStringLiteral("bonjour")) << false << false;
    QTest::newRow("each holds the first 8 KB of a frame") << unfinished << false << true;
    // Read no further than a small sender's share: the rest waits in the
    // relay's sockets.
    QTest::newRow("the same while the room waits for a flood") << unfinished << true << false;
}

// What the relay's account says it holds for its connections' input is about
// what its heap really holds for it: whatever the budget does not see, its
// rules cannot act on, and what it sees that is not there cuts clients for
// nothing. The clients are bare sockets, which take nothing from this
// process's heap: what it grows by is the relay's.
void tst_serveurchat_budget::accountCoversHoldings()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, roomWaits);
    QFETCH(bool, blockAhead);
    if (heapInUse() < 0)
        QSKIP("no way to read the heap in use here");
    Crowd crowd;
    openCrowd(crowd);
    if (QTest::currentTestFailed())
        return;
    if (roomWaits) {
        pauseRoom(*crowd.flooder);
        if (QTest::currentTestFailed())
            return;
    }
    for (const auto &sender : crowd.senders)
        QVERIFY(sender->send(sent));
    // Every byte sent is off the kernel's queue, in the relay; while the room
    // waits, the relay's socket has taken what it will, the rest waits.
    VERIFY_WITHIN(eachSide(crowd.senders,
                      [roomWaits](qint64 inSocket, int inKernel) {
                          return roomWaits ? inSocket > 0 : inKernel == 0;
                      }),
        10000);
    QCOMPARE(relay->lecturesEnPause(), roomWaits);
    // The turn's leftovers are gone.
    QTest::qWait(50);
    const qint64 held = heapInUse() - crowd.heapBefore;
    const qint64 counted = relay->octetsTenus() - crowd.accountBefore;
    const qint64 ahead = blockAhead ? crowdSize * BudgetMemoire::blocSocket : 0;
    const QString figures
        = QStringLiteral("%1 connections: %2 KB counted (%3 KB of it ahead), %4 KB held")
              .arg(crowdSize)
              .arg(counted / 1024)
              .arg(ahead / 1024)
              .arg(held / 1024);
    QVERIFY2(counted >= held * 3 / 4, qPrintable(figures));
    QVERIFY2(counted - ahead <= held * 2, qPrintable(figures));
    QCOMPARE(serverSockets(), crowdSize + 1);
}

// Connections with a frame under way, all read so far, go on with it at once
// while the room waits for a flood, so that the relay takes none of it: Qt
// reads the bytes of each into a block of its own all the same, before any
// rule of the relay can act. What that takes must already be in the account,
// or a crowd of unfinished frames takes the relay past its budget whenever it
// moves together.
void tst_serveurchat_budget::accountCountsTheNextBlock()
{
    if (heapInUse() < 0)
        QSKIP("no way to read the heap in use here");
    Crowd crowd;
    openCrowd(crowd);
    if (QTest::currentTestFailed())
        return;
    const QByteArray frame = chatFrame(QString(32000, QLatin1Char('p')));
    for (const auto &sender : crowd.senders)
        QVERIFY(sender->send(frame.left(8 * 1024)));
    VERIFY_WITHIN(eachSide(crowd.senders,
                      [](qint64 inSocket, int inKernel) { return inSocket == 0 && inKernel == 0; }),
        10000);
    pauseRoom(*crowd.flooder);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(50);
    const qint64 counted = relay->octetsTenus() - crowd.accountBefore;

    for (const auto &sender : crowd.senders)
        QVERIFY(sender->send(frame.mid(8 * 1024, 4 * 1024)));
    VERIFY_WITHIN(
        eachSide(crowd.senders, [](qint64 inSocket, int) { return inSocket > 0; }), 10000);
    QVERIFY(relay->lecturesEnPause());
    QTest::qWait(50);
    const qint64 held = heapInUse() - crowd.heapBefore;
    const QString figures
        = QStringLiteral("%1 connections: %2 KB counted before their next bytes, %3 KB held after")
              .arg(crowdSize)
              .arg(counted / 1024)
              .arg(held / 1024);
    QVERIFY2(held <= counted * 5 / 4, qPrintable(figures));
    QCOMPARE(serverSockets(), crowdSize + 1);
}

void tst_serveurchat_budget::slowLinkSenderKept_data()
{
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("periodMs");
    // A frame's grace lowered to 1 s; each text takes over twice as long.
    QTest::newRow("longest text, 20 KB/s") << 2048 << 100;
    QTest::newRow("longest text, a few bytes at a time, 8 KB/s") << 40 << 5;
}

// A sender whose text comes slowly but steadily is never cut, however long
// the frame stays unfinished.
void tst_serveurchat_budget::slowLinkSenderKept()
{
    QFETCH(int, piece);
    QFETCH(int, periodMs);
    changeLimits([](RelaisChat::Limites &limits) { limits.entree.delaiTrame = 1000; });
    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    RawClient slow;
    QVERIFY(slow.connected);
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(listener->texts(), QStringList { joinNotice });

    const QString text(RelaisChat::texteMaximal, QChar(0x00E9));
    const QByteArray frame = chatFrame(text);
    int at = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&] {
        slow.send(frame.mid(at, piece));
        at += piece;
        if (at >= frame.size())
            trickle.stop();
    });
    trickle.start(periodMs);
    VERIFY_WITHIN(listener->texts().size() > 1 || !serverHolds(slow.localPort()), 20000);
    QVERIFY2(at >= frame.size() || trickle.isActive(), "the trickle stopped");
    QCOMPARE(listener->texts(), QStringList({ joinNotice, text }));
    QVERIFY2(serverHolds(slow.localPort()),
        qPrintable(QStringLiteral("cut after %1 of %2 bytes").arg(at).arg(frame.size())));
}

// Everyone reads slowly, so the room pauses for a flood of long texts; a
// client that sends one short text meanwhile has it taken while the room is
// still paused, not after.
void tst_serveurchat_budget::smallSenderReadDuringPause()
{
    changeLimits([](RelaisChat::Limites &limits) { limits.salle.avanceMaximale = 1024 * 1024; });
    ChatTestClient *listener = addClient();
    ChatTestClient *flooder = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(listener && flooder && talker);
    COMPARE_SOON(listener->texts().size(), 2);
    // Small socket buffers on both sides, so that the flood waits in the relay.
    for (ChatTestClient *client : { listener, flooder, talker }) {
        client->received.clear();
        client->socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8192);
        QTcpSocket *side = serverSocketOf(client->socket.localPort());
        QVERIFY(side);
        side->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8192);
        client->readSlowly(32 * 1024, 20); // some 1.6 MB/s each
    }
    QStringList flood;
    for (int rank = 0; rank < 160; ++rank)
        flood << QString(32000, QLatin1Char('f'));
    flooder->send(chatFrames(flood));
    QVERIFY2(
        QTest::qWaitFor([&] { return relay->lecturesEnPause(); }, 10000), "the room never paused");

    QTcpSocket *talkerSide = serverSocketOf(talker->socket.localPort());
    QVERIFY(talkerSide);
    const QString said = QStringLiteral("vite");
    talker->send(chatFrame(said));
    // Taken: the kernel and the relay's socket hold none of its bytes.
    auto taken = [&] {
        int queued = 0;
        ::ioctl(int(talkerSide->socketDescriptor()), FIONREAD, &queued);
        return talker->socket.bytesToWrite() == 0 && queued == 0
            && talkerSide->bytesAvailable() == 0;
    };
    const bool takenWhilePaused
        = QTest::qWaitFor([&] { return taken() || !relay->lecturesEnPause(); }, 10000)
        && relay->lecturesEnPause();
    QVERIFY2(takenWhilePaused,
        qPrintable(QStringLiteral("the pause ended first, %1 bytes of the flood held")
                       .arg(relay->octetsRetenus())));
    VERIFY_WITHIN(listener->texts().contains(said), 30000);
    QCOMPARE(serverSockets(), 3);
}

// What this process holds in memory (VmRSS), in bytes; -1 unknown.
static qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A crowd's unfinished frames, some 10 MB of small blocks, then the crowd
// gone: what the process holds (not only the heap in use) falls back near
// what it held before, within a few seconds, the relay having given the
// freed memory back to the system.
void tst_serveurchat_budget::memoryGivenBackToSystem()
{
#if !defined(__GLIBC__) || defined(ATELIER_ADDRESS_SANITIZER)
    QSKIP("the relay gives memory back through glibc's allocator, not in use here");
#else
    if (residentBytes() < 0)
        QSKIP("no way to read what the process holds here");
    if (qEnvironmentVariableIsSet("ATELIER_UNDER_EMULATOR"))
        QSKIP("under a user-mode emulator, what the process holds is the emulator's");
    const int count = 400;
    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    QTest::qWait(200);
    // What the earlier test functions freed is given back first: the figure
    // is this one's crowd alone.
    ::malloc_trim(0);
    const qint64 before = residentBytes();
    const QByteArray partial = chatFrame(QString(32000, QLatin1Char('p'))).left(8 * 1024);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < count; ++i) {
        crowd.emplace_back(new RawClient(2048));
        QVERIFY(crowd.back()->connected && crowd.back()->send(partial));
    }
    COMPARE_WHILE_PROGRESSING(serverSockets(), 1 + count);
    VERIFY_SOON(eachSide(
        crowd, [](qint64 inSocket, int inKernel) { return inSocket == 0 && inKernel == 0; }));
    const qint64 peak = residentBytes();
    crowd.clear();
    COMPARE_WHILE_PROGRESSING(serverSockets(), 1);
    // Given back then, and again a second later.
    QTest::qWait(1500);
    const qint64 after = residentBytes();
    const QString figures = QStringLiteral("held %1 before the crowd, %2 with it, %3 after it")
                                .arg(amount(before))
                                .arg(amount(peak))
                                .arg(amount(after));
    // The crowd's bytes were held (a 32-bit build holds little more than
    // them), so that what is given back afterwards means something.
    QVERIFY2(peak - before > qint64(count) * partial.size() / 2, qPrintable(figures));
    QVERIFY2(after - before < (peak - before) / 3, qPrintable(figures));
#endif
}

QTEST_MAIN(tst_serveurchat_budget)
#include "tst_serveurchat_budget.moc"
