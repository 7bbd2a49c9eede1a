#include "accueilclients.h"
#include "openfiles.h"
#include "progresswait.h"
#include "rawclient.h"
#include "relayfixture.h"

#include <QApplication>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// The relay against clients that misbehave: slow readers, resets, half-closed
// connections, stalled frames, storms of connections. Whatever one does, the
// others keep being served.
class tst_serveurchat_hostile : public QObject, private RelayFixture {
    Q_OBJECT

public:
    // The relay runs on Qt's own event dispatcher, not GLib's (its main sets
    // this too), whose costs grow with every socket: so does the relay here.
    // QtTest calls this before it makes the application object (Qt 5.14 on).
    static void initMain() { qputenv("QT_NO_GLIB", "1"); }

private slots:
    void init();
    void cleanup();

    void slowReaderDropped();
    void brokenConnection_data();
    void brokenConnection();
    void stalledFrame_data();
    void stalledFrame();
    void connectionStorm();
    void arrivalsWaitForTexts();

    // Fairness and bounds, whatever the clients do.
    void fastSendersAllServed_data();
    void fastSendersAllServed();
    void stalledReaderCutDrainingReaderKept();
    void malformedFloodGetsItsShare();
    void budgetDropsLongestUnreadFirst();
    void halfSentFrameEnds_data();
    void halfSentFrameEnds();
    void junkKeepsNoFrameAlive_data();
    void junkKeepsNoFrameAlive();
    void churnBesideHealthyPair();
    void churnFromOneAddressHeldBack_data();
    void churnFromOneAddressHeldBack();
    void briefStaysHeldBackTalkersNot();

    // No reader sets the room's pace.
    void laggingReaderCut_data();
    void laggingReaderCut();
    void fullSpeedReadersKept_data();
    void fullSpeedReadersKept();
    void roomPaceReadersKept_data();
    void roomPaceReadersKept();
    void stalledMajorityNotTheRoom();
    void slowSteadyMajorityHoldsTheSender();
    void relayStallNotBlamed();
    void relayStallNotBlamedOnAFrame();
    void heldBackFrameNotLate();
    void burstKeepsTheRoom_data();
    void burstKeepsTheRoom();

private:
    // Adds `count` bare clients that connect, through small receive buffers,
    // and never read, each once the relay holds it.
    void addStoppedReaders(std::vector<std::unique_ptr<RawClient>> &readers, int count)
    {
        const int before = serverSockets();
        for (int i = 0; i < count; ++i) {
            readers.emplace_back(new RawClient(4096));
            QVERIFY(readers.back()->connected);
            COMPARE_SOON(serverSockets(), before + i + 1);
        }
    }
    // Whether any of the readers, whose ports on this side are `ports`, has
    // seen its end or is no longer held by the relay.
    bool anyCut(const std::vector<std::unique_ptr<RawClient>> &room,
        const std::vector<quint16> &ports) const
    {
        for (size_t i = 0; i < room.size(); ++i)
            if (room[i]->ending != End::Open || !serverHolds(ports[i]))
                return true;
        return false;
    }
};

// How late past a time limit a cut may be seen, counted from the relay's own
// event: a watch of the relay's (periodeSurveillance), and a loaded machine's
// delay in running it and the test's next look. Less than the limits the
// tests set, so that a limit counted twice is caught.
static const int lateCut = RelaisChat::periodeSurveillance + 550;

void tst_serveurchat_hostile::init()
{
    startRelay();
}

void tst_serveurchat_hostile::cleanup()
{
    stopRelay();
}

// A client that stops reading is cut by the stall rule: once its kernel takes
// no more of its bytes, after the grace of the relay's own time, neither
// sooner nor much later. Meanwhile what the relay holds for it stays within
// the budget; the pause, which counts from the room, does not apply.
void tst_serveurchat_hostile::slowReaderDropped()
{
    const int stall = 1000;
    changeLimits([stall](RelaisChat::Limites &limits) { limits.salle.delaiArret = stall; });
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(listener && talker);
    RawClient slow(4096); // connects, then never reads a byte
    QVERIFY(slow.connected);
    COMPARE_SOON(serverSockets(), 3);
    COMPARE_SOON(listener->texts().size(), 2);
    COMPARE_SOON(talker->texts().size(), 1);
    listener->received.clear();
    talker->received.clear();
    const quint16 slowPort = slow.localPort();

    // What the relay has handed the kernel for the slow client so far: what
    // the server's socket has yet to send, and what the client holds unread.
    // It grows exactly when the relay writes to that client.
    auto handedOver = [&]() -> qint64 {
        const QTcpSocket *side = serverSocketOf(slowPort);
        int unsentBytes = 0;
        int unread = 0;
        if (side)
            ::ioctl(int(side->socketDescriptor()), SIOCOUTQ, &unsentBytes);
        ::ioctl(slow.handle(), FIONREAD, &unread);
        return qint64(unsentBytes) + unread;
    };

    // The talker sends the longest frames, one per echo and at most one every
    // 10 ms, which keeps what can pile up before the stall rule's time far
    // below the hard bound, however fast the machine.
    const QByteArray frame = hex("FFFE0000FFFA") + hex("0062").repeated(RelaisChat::texteMaximal);
    const int limit = 600;
    qint64 largest = 0;
    qint64 kernelHeld = handedOver();
    QElapsedTimer clock;
    clock.start();
    // The kernel's last take happened after `lookedBefore` and by `tookLast`.
    qint64 previousLook = 0;
    qint64 lookedBefore = 0;
    qint64 tookLast = 0;
    qint64 sentAt = 0;
    int sent = 0;
    while (sent < limit && serverHolds(slowPort)) {
        const qint64 lookedAt = clock.elapsed();
        const qint64 now = handedOver();
        if (now > kernelHeld) {
            kernelHeld = now;
            lookedBefore = previousLook;
            tookLast = lookedAt;
        }
        previousLook = lookedAt;
        largest = qMax(largest, relay->octetsRetenus());
        if (sent > 0 && clock.elapsed() - sentAt < 10)
            QTest::qWait(int(10 - (clock.elapsed() - sentAt)));
        sentAt = clock.elapsed();
        talker->send(frame);
        ++sent;
        QVERIFY2(
            QTest::qWaitFor([&] { return talker->received.size() >= sent * frame.size(); }, 10000),
            qPrintable(QStringLiteral("frame %1 never came back to the talker").arg(sent)));
    }
    const qint64 cutSeen = clock.elapsed();
    largest = qMax(largest, relay->octetsRetenus());
    QVERIFY2(!serverHolds(slowPort),
        qPrintable(QStringLiteral("still connected after %1 frames, %2 held, its kernel took "
                                  "nothing for %3")
                       .arg(sent)
                       .arg(amount(largest))
                       .arg(seconds(cutSeen - tookLast))));
    QVERIFY2(cutSeen - lookedBefore >= stall,
        qPrintable(QStringLiteral("cut %1 after its kernel last took bytes, before its %2")
                       .arg(seconds(cutSeen - lookedBefore))
                       .arg(seconds(stall))));
    QVERIFY2(cutSeen - tookLast <= stall + 3000,
        qPrintable(QStringLiteral("cut %1 after its kernel last took bytes, long after its %2")
                       .arg(seconds(cutSeen - tookLast))
                       .arg(seconds(stall))));
    const qint64 bound
        = relay->limites().entree.budgetTotal + relay->limites().lectureParTour + frame.size();
    QVERIFY2(largest <= bound,
        qPrintable(QStringLiteral("%1 held for it, past the budget of %2")
                       .arg(amount(largest))
                       .arg(amount(relay->limites().entree.budgetTotal))));
    COMPARE_SOON(serverSockets(), 2);

    // Everyone else got every frame, and the leave notice once (the cut may
    // come while a frame is still being read).
    COMPARE_SOON(listener->frames().size(), sent + 1);
    QCOMPARE(listener->frames().count(frame), sent);
    QCOMPARE(listener->frames().count(leaveFrame), 1);
    talker->send(hex("00100000000C0065006E0063006F00720065"));
    COMPARE_SOON(listener->frames().last(), hex("00100000000C0065006E0063006F00720065"));
}

enum class Ending { Reset, ResetUnread, HalfClose, Close };
Q_DECLARE_METATYPE(Ending)

void tst_serveurchat_hostile::brokenConnection_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("relayed");

    const QByteArray bonjour = chatFrame("bonjour");
    QTest::newRow("reset in the length field") << bonjour.left(1) << Ending::Reset << QStringList();
    QTest::newRow("reset in the text") << bonjour.left(9) << Ending::Reset << QStringList();
    // The relay's next turn writes to it before it reads it: the write fails,
    // and what the client sent before its reset is still relayed.
    QTest::newRow("reset after a text, the relay writing first")
        << bonjour << Ending::ResetUnread << QStringList { "annonce", "bonjour" };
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
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(listener->texts(), QStringList { joinNotice });
    listener->received.clear();

    QVERIFY(broken.send(sent));
    if (ending == Ending::Reset) {
        // Let the bytes reach the server first: the reset is what interrupts them.
        QTest::qWait(50);
        broken.reset();
    } else if (ending == Ending::ResetUnread) {
        // No turn of the event loop in between: the relay has yet to read it.
        broken.reset();
        relay->envoyerATous(QStringLiteral("annonce"));
    } else if (ending == Ending::HalfClose) {
        broken.halfClose();
    } else {
        broken.closeNow();
    }

    COMPARE_SOON(serverSockets(), 1);
    COMPARE_SOON(listener->texts(), relayed + QStringList { leaveNotice });
    listener->send(chatFrame("toujours servi"));
    COMPARE_SOON(listener->texts().last(), QStringLiteral("toujours servi"));
    QCOMPARE(listener->texts().count(leaveNotice), 1);
}

void tst_serveurchat_hostile::stalledFrame_data()
{
    QTest::addColumn<QByteArray>("sent");
    const QByteArray longest = chatFrame(QString(RelaisChat::texteMaximal, QLatin1Char('s')));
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
    COMPARE_SOON(staller->texts().size(), 1);
    staller->received.clear();

    staller->send(sent);
    QTest::qWait(50);
    const QByteArray messages = chatFrames({ "un", "deux", "trois" });
    talker->send(messages);
    COMPARE_SOON(talker->received, messages);
    COMPARE_SOON(staller->received, messages);

    // A newcomer is still announced and served.
    ChatTestClient *late = addClient();
    QVERIFY(late);
    COMPARE_SOON(talker->texts().last(), joinNotice);
    late->send(chatFrame("moi aussi"));
    COMPARE_SOON(late->texts(), QStringList { "moi aussi" });
}

// More connections than the relay accepts in one turn (accueilsParTour), all
// made while its loop is held up, then one more client: the relay takes them
// over the next turns, announces each in order, the late client last, and
// serves it. The storm then leaves, every other one with a reset.
void tst_serveurchat_hostile::connectionStorm()
{
    const int count = RelaisChat::accueilsParTour + 100;
    REQUIRE_OPEN_FILES(rlim_t(2 * count + 100));
    ChatTestClient *steady = addClient();
    QVERIFY(steady);

    // Blocking connects on this thread, the relay's, which meanwhile runs no
    // event loop: the kernel completes each one and queues it for the relay.
    std::vector<std::unique_ptr<RawClient>> storm;
    for (int i = 0; i < count; ++i) {
        storm.emplace_back(new RawClient(0, 5000));
        QVERIFY2(
            storm.back()->connected, qPrintable(QStringLiteral("connection %1 not made").arg(i)));
    }
    ChatTestClient *late = new ChatTestClient;
    clients.emplace_back(late);
    QVERIFY(late->connectToServer());
    const QByteArray moi = hex("000A00000006006D006F0069");
    late->send(moi);

    // Every join, one after the other; the wait lasts as long as they come.
    qint64 quiet = 0;
    const bool announced = waitWhileProgressing(
        [&] { return steady->received.size() >= (count + 1) * joinFrame.size() + moi.size(); },
        [&] { return steady->received.size(); }, 4000, 60000, &quiet);
    QVERIFY2(announced,
        qPrintable(QStringLiteral("%1 of the %2 newcomers announced, then none for %3 "
                                  "(accepting not resumed after a turn's %4?)")
                       .arg(steady->texts().count(joinNotice))
                       .arg(count + 1)
                       .arg(seconds(quiet))
                       .arg(RelaisChat::accueilsParTour)));
    QCOMPARE(steady->received, joinFrame.repeated(count + 1) + moi);
    COMPARE_SOON(late->received, moi);
    QCOMPARE(serverSockets(), count + 2);

    for (int i = 0; i < count; ++i) {
        if (i % 2)
            storm[size_t(i)]->reset();
        else
            storm[size_t(i)]->closeNow();
    }
    const bool told = waitWhileProgressing(
        [&] { return serverSockets() == 2; }, [&] { return serverSockets(); }, 4000, 60000, &quiet);
    QVERIFY2(told,
        qPrintable(QStringLiteral("%1 connections still held, none gone for %2")
                       .arg(serverSockets())
                       .arg(seconds(quiet))));
    const QByteArray seul = hex("000C00000008007300650075006C");
    steady->send(seul);
    const QByteArray leaves = leaveFrame.repeated(count);
    COMPARE_SOON(late->received.size(), moi.size() + leaves.size() + seul.size());
    QCOMPARE(late->received, moi + leaves + seul);
    COMPARE_SOON(steady->received.size(),
        (count + 1) * joinFrame.size() + moi.size() + leaves.size() + seul.size());
    QCOMPARE(steady->received, joinFrame.repeated(count + 1) + moi + leaves + seul);
}

// Arrivals queued in the kernel, their notices limited to one a turn: a text
// said once the first of them is heard goes out after the next turn's, not
// after all of them.
void tst_serveurchat_hostile::arrivalsWaitForTexts()
{
    const int count = 300;
    REQUIRE_OPEN_FILES(rlim_t(2 * count + 100));
    ChatTestClient *alice = addClient();
    ChatTestClient *bruno = addClient();
    QVERIFY(alice && bruno);
    COMPARE_SOON(alice->texts(), QStringList { joinNotice });
    alice->received.clear();
    // One notice to the two of them fills a turn's share.
    changeLimits([](RelaisChat::Limites &limits) { limits.avisParTour = 2 * joinFrame.size(); });

    // Made on this thread, the relay's, which meanwhile runs no event loop:
    // all of them wait in the kernel's queue when it runs again.
    std::vector<std::unique_ptr<RawClient>> storm;
    for (int i = 0; i < count; ++i) {
        storm.emplace_back(new RawClient(0, 5000));
        QVERIFY(storm.back()->connected);
    }
    const QString said = QStringLiteral("entre deux");
    int joinsWhenSaid = -1;
    connect(&bruno->socket, &QTcpSocket::readyRead, this, [&] {
        if (joinsWhenSaid < 0 && bruno->texts().count(joinNotice) > 0) {
            joinsWhenSaid = bruno->texts().count(joinNotice);
            alice->send(chatFrame(said));
        }
    });
    VERIFY_WHILE_PROGRESSING(bruno->texts().contains(said), bruno->texts().size());
    const int joinsBefore = bruno->texts().indexOf(said);
    // Heard when it was said: the first turn's, and the next one's at most,
    // which may have run before bruno's read. Before it: those, the turn then
    // under way's and the next's.
    QVERIFY2(joinsWhenSaid <= 2 && joinsBefore <= joinsWhenSaid + 2,
        qPrintable(QStringLiteral("%1 arrivals told before the text, %2 when it was said")
                       .arg(joinsBefore)
                       .arg(joinsWhenSaid)));
    // Every one of them is announced all the same, in turn.
    COMPARE_WHILE_PROGRESSING(bruno->texts().count(joinNotice), count);
    QCOMPARE(serverSockets(), count + 2);
}

// A text of `length` characters that tells its sender and its rank.
static QString numberedText(int sender, int rank, int length)
{
    const QString head = QStringLiteral("%1:%2:").arg(sender).arg(rank);
    return head + QString(length - head.size(), QLatin1Char('x'));
}

// Whether `texts` holds, apart from the join notices, exactly the texts of
// `senders` senders, `count` each, every sender's in order.
static bool allInOrder(const QStringList &texts, int senders, int count, QString *why)
{
    QVector<int> next(senders, 0);
    for (const QString &text : texts) {
        if (text == joinNotice)
            continue;
        const int sender = text.section(':', 0, 0).toInt();
        const int rank = text.section(':', 1, 1).toInt();
        if (sender < 0 || sender >= senders || rank != next[sender]) {
            *why = QStringLiteral("unexpected %1").arg(text.left(40));
            return false;
        }
        ++next[sender];
    }
    for (int sender = 0; sender < senders; ++sender)
        if (next[sender] != count) {
            *why = QStringLiteral("%1 texts of sender %2").arg(next[sender]).arg(sender);
            return false;
        }
    return true;
}

void tst_serveurchat_hostile::fastSendersAllServed_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("length");
    QTest::newRow("4 clients, long texts") << 4 << 40 << 32000;
    QTest::newRow("30 clients, short texts") << 30 << 300 << 40;
}

void tst_serveurchat_hostile::fastSendersAllServed()
{
    QFETCH(int, senders);
    QFETCH(int, count);
    QFETCH(int, length);
    // The pause counts from the room, and bounds what is held for it; what is
    // held for the one furthest behind, which octetsRetenus() tells, is
    // bounded by the budget, lowered here to four times the room's bound: a
    // client kept was never further behind.
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.avanceMaximale = 1024 * 1024;
        limits.entree.budgetTotal = 4 * limits.salle.avanceMaximale;
    });
    for (int i = 0; i < senders; ++i)
        QVERIFY(addClient());

    // Each client reads all it receives and writes all its texts at once: its
    // socket sends them as fast as the relay takes them.
    qint64 held = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, [&] { held = qMax(held, relay->octetsRetenus()); });
    sampler.start(5);
    for (int i = 0; i < senders; ++i) {
        QStringList texts;
        for (int rank = 0; rank < count; ++rank)
            texts << numberedText(i, rank, length);
        clients[size_t(i)]->send(chatFrames(texts));
    }
    const int joins = senders * (senders - 1) / 2;
    auto delivered = [&] {
        int total = 0;
        for (const auto &client : clients)
            total += client->frameCount();
        return total;
    };
    COMPARE_WHILE_PROGRESSING(delivered(), senders * senders * count + joins);

    QCOMPARE(serverSockets(), senders);
    for (const auto &client : clients) {
        QString why;
        QVERIFY2(allInOrder(client->texts(), senders, count, &why), qPrintable(why));
    }
    const qint64 bound
        = relay->limites().entree.budgetTotal + LecteurTrames::lectureParTour + 2 * 65537;
    QVERIFY2(held <= bound,
        qPrintable(QStringLiteral("the relay held %1, past the budget of %2")
                       .arg(amount(held))
                       .arg(amount(relay->limites().entree.budgetTotal))));
}

void tst_serveurchat_hostile::stalledReaderCutDrainingReaderKept()
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.delaiArret = 1000;
        limits.salle.arret = 64 * 1024;
        limits.salle.avanceMaximale = 512 * 1024;
    });
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    ChatTestClient *drainer = addClient();
    QVERIFY(listener && talker && drainer);
    RawClient stalled(4096); // connects, then never reads a byte
    QVERIFY(stalled.connected);
    COMPARE_SOON(serverSockets(), 4);
    COMPARE_SOON(listener->texts().size(), 3);
    COMPARE_SOON(drainer->texts().size(), 1);
    for (ChatTestClient *client : { listener, talker, drainer })
        client->received.clear();

    // Far more than the relay may hold, for a reader that takes it slowly.
    drainer->readSlowly(32 * 1024, 10);
    const int count = 200;
    QStringList texts;
    for (int rank = 0; rank < count; ++rank)
        texts << numberedText(0, rank, 32000);
    const quint16 stalledPort = stalled.localPort();
    // What the relay has handed the stalled reader's kernel so far: it grows
    // exactly when the relay writes to it.
    auto handedOver = [&]() -> qint64 {
        const QTcpSocket *side = serverSocketOf(stalledPort);
        int unsentBytes = 0;
        int unread = 0;
        if (side)
            ::ioctl(int(side->socketDescriptor()), SIOCOUTQ, &unsentBytes);
        ::ioctl(stalled.handle(), FIONREAD, &unread);
        return qint64(unsentBytes) + unread;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    talker->send(chatFrames(texts));

    // The stalled reader goes, no sooner than its time allows, and soon after
    // the relay last wrote to it; the room then hears of its departure once,
    // and the draining reader gets everything. The last write happened by
    // `tookLast`.
    const int stall = relay->limites().salle.delaiArret;
    qint64 kernelHeld = handedOver();
    qint64 tookLast = 0;
    bool cut = false;
    while (elapsed.elapsed() - tookLast <= stall + lateCut + 2000) {
        const qint64 lookedAt = elapsed.elapsed();
        if (!serverHolds(stalledPort)) {
            cut = true;
            break;
        }
        const qint64 now = handedOver();
        if (now > kernelHeld) {
            kernelHeld = now;
            tookLast = lookedAt;
        }
        QTest::qWait(5);
    }
    const qint64 cutSeen = elapsed.elapsed();
    QVERIFY2(cut,
        qPrintable(QStringLiteral("still connected %1 after the relay last wrote to it, %2 taken "
                                  "by its kernel")
                       .arg(seconds(cutSeen - tookLast))
                       .arg(amount(kernelHeld))));
    QVERIFY2(cutSeen - tookLast <= stall + lateCut,
        qPrintable(QStringLiteral("cut %1 after the relay last wrote to it, long after its %2")
                       .arg(seconds(cutSeen - tookLast))
                       .arg(seconds(stall))));
    QVERIFY2(elapsed.elapsed() >= 900,
        qPrintable("cut " + seconds(elapsed.elapsed()) + " after the flood began, before its "
            + seconds(relay->limites().salle.delaiArret)));
    for (ChatTestClient *client : { listener, talker, drainer }) {
        COMPARE_WHILE_PROGRESSING(client->frameCount(), count + 1);
        QStringList got = client->texts();
        QCOMPARE(got.count(leaveNotice), 1);
        got.removeAll(leaveNotice);
        QString why;
        QVERIFY2(allInOrder(got, 1, count, &why), qPrintable(why));
    }
    QCOMPARE(serverSockets(), 3);
}

void tst_serveurchat_hostile::malformedFloodGetsItsShare()
{
    const int share = 4096;
    changeLimits([share](RelaisChat::Limites &limits) { limits.lectureParTour = share; });
    ChatTestClient *player = addClient();
    QVERIFY(player);
    RawClient flooder;
    QVERIFY(flooder.connected);
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(player->texts().size(), 1);
    player->received.clear();

    // Empty frames, as many as the kernel will queue before the relay gets a
    // turn, then one message from the other client.
    const qint64 flood = flooder.pour(QByteArray(64 * 1024, '\0'), 64 * 1024 * 1024);
    QVERIFY2(flood >= 64 * share, qPrintable(QString::number(flood)));
    QTcpSocket *flooderSide = serverSocketOf(flooder.localPort());
    QVERIFY(flooderSide);
    auto taken = [&] {
        int queued = 0;
        ::ioctl(int(flooderSide->socketDescriptor()), FIONREAD, &queued);
        return flood - flooder.unsent() - queued;
    };

    // Round trips, each sent as the previous one comes back: how much of the
    // flood the relay takes meanwhile is its share of a few turns.
    const int trips = 20;
    QStringList expected;
    QVector<qint64> takenAt;
    connect(&player->socket, &QTcpSocket::readyRead, [&] {
        while (takenAt.size() < player->frameCount() && takenAt.size() < trips) {
            takenAt << taken();
            if (takenAt.size() < trips) {
                expected << QString::number(takenAt.size());
                player->send(chatFrame(expected.last()));
            }
        }
    });
    expected << QStringLiteral("0");
    player->send(chatFrame(expected.last()));
    COMPARE_WITHIN(takenAt.size(), trips, 10000);
    QCOMPARE(player->texts(), expected);
    const qint64 perTrip = takenAt.last() / trips;
    QVERIFY2(perTrip <= 8 * share,
        qPrintable(QStringLiteral("%1 bytes of the flood taken per round trip").arg(perTrip)));
    QVERIFY(takenAt.last() < flood);

    // The flood is taken in the end, relays nothing, and costs no one his connection.
    COMPARE_WITHIN(flooder.unsent(), qint64(0), 10000);
    VERIFY_SOON(flooderSide->bytesAvailable() == 0);
    player->send(chatFrame("encore"));
    expected << QStringLiteral("encore");
    COMPARE_SOON(player->texts(), expected);
    QCOMPARE(serverSockets(), 2);
}

// Over budget, the reader furthest behind the room goes first, once it is
// past the room's bound: here two that stopped reading, the first one first.
void tst_serveurchat_hostile::budgetDropsLongestUnreadFirst()
{
    const qint64 budget = 512 * 1024;
    changeLimits([budget](RelaisChat::Limites &limits) {
        limits.entree.budgetTotal = budget;
        limits.salle.avanceMaximale = budget / 4;
    });
    ChatTestClient *reader = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(reader && talker);
    RawClient first(4096); // neither of these two ever reads
    QVERIFY(first.connected);
    COMPARE_SOON(serverSockets(), 3);

    // One text per echo, so that nothing but the silent clients holds bytes.
    const QByteArray frame = chatFrame(QString(32000, QLatin1Char('p')));
    int sent = 0;
    qint64 held = 0;
    auto sendOne = [&] {
        const int before = talker->frameCount();
        talker->send(frame);
        ++sent;
        if (!QTest::qWaitFor([&] { return talker->frameCount() > before; }, 5000))
            return false;
        held = qMax(held, relay->octetsRetenus());
        return true;
    };
    while (sent < 200 && relay->octetsRetenus() < budget / 2)
        QVERIFY(sendOne());
    QVERIFY(relay->octetsRetenus() >= budget / 2);

    // A second silent client, which stops reading later than the first.
    RawClient second(4096);
    QVERIFY(second.connected);
    COMPARE_SOON(serverSockets(), 4);
    COMPARE_SOON(talker->texts().count(joinNotice), 2);
    while (sent < 400 && serverHolds(first.localPort()))
        QVERIFY(sendOne());
    QVERIFY2(!serverHolds(first.localPort()), "the first silent client is still there");
    QVERIFY2(serverHolds(second.localPort()), "the second silent client went first");
    const qint64 bound = budget + frame.size() + LecteurTrames::lectureParTour;
    QVERIFY2(held <= bound, qPrintable(QStringLiteral("the relay held %1 bytes").arg(held)));

    // Then the second goes too, and the readers got every text.
    while (sent < 600 && serverHolds(second.localPort()))
        QVERIFY(sendOne());
    QVERIFY(!serverHolds(second.localPort()));
    QVERIFY2(held <= bound, qPrintable(QStringLiteral("the relay held %1 bytes").arg(held)));
    QCOMPARE(serverSockets(), 2);
    for (ChatTestClient *client : { reader, talker }) {
        COMPARE_SOON(client->frameCount(), (client == reader ? 3 : 2) + sent + 2);
        QStringList got = client->texts();
        QCOMPARE(got.count(leaveNotice), 2);
        QCOMPARE(got.count(QString(32000, QLatin1Char('p'))), sent);
    }
}

void tst_serveurchat_hostile::halfSentFrameEnds_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("ends");
    const QByteArray longest = chatFrame(QString(RelaisChat::texteMaximal, QLatin1Char('s')));
    const QByteArray bonjour = chatFrame("bonjour");
    QTest::newRow("largest length field alone") << hex("FFFF") << QByteArray() << true;
    QTest::newRow("one byte of length field") << hex("FF") << QByteArray() << true;
    QTest::newRow("all but the last byte")
        << longest.left(longest.size() - 1) << QByteArray() << true;
    QTest::newRow("finished in time, then a new half")
        << bonjour.left(5) << bonjour.mid(5) + bonjour.left(3) << true;
    QTest::newRow("finished in time") << bonjour.left(5) << bonjour.mid(5) << false;
}

void tst_serveurchat_hostile::halfSentFrameEnds()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    QFETCH(bool, ends);
    const int limit = 1000;
    changeLimits([limit](RelaisChat::Limites &limits) { limits.entree.delaiTrame = limit; });
    ChatTestClient *listener = addClient();
    RawClient sender;
    QVERIFY(listener && sender.connected);
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(listener->texts().size(), 1);
    listener->received.clear();

    const quint16 port = sender.localPort();
    // The relay has taken every byte sent: none waits in the sender's kernel,
    // nor on the relay's side.
    auto tookAll = [&] { return sender.unsent() == 0 && serverTookAll(port); };
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(sender.send(first));
    QVERIFY2(QTest::qWaitFor(tookAll, 5000), "the relay never took the first bytes");
    qint64 tookAt = elapsed.elapsed();
    QTest::qWait(limit * 6 / 10);
    QVERIFY(serverHolds(port));
    // The rest comes in time: the frame is relayed, and its clock stops.
    if (!rest.isEmpty()) {
        elapsed.restart();
        QVERIFY(sender.send(rest));
        QVERIFY2(QTest::qWaitFor(tookAll, 5000), "the relay never took the rest");
        tookAt = elapsed.elapsed();
        COMPARE_SOON(listener->texts(), QStringList { "bonjour" });
        listener->received.clear();
    }
    if (ends) {
        // No sooner than its time after the frame's first byte was sent, and
        // soon after its time from the relay's last take of its bytes.
        const bool cut = QTest::qWaitFor([&] { return !serverHolds(port); },
            int(tookAt + limit + lateCut + 2000 - elapsed.elapsed()));
        const qint64 after = elapsed.elapsed() - tookAt;
        QVERIFY2(cut,
            qPrintable("still connected " + seconds(after) + " after the relay last took a byte"));
        QVERIFY2(after <= limit + lateCut,
            qPrintable("cut " + seconds(after)
                + " after the relay last took a byte, long after its " + seconds(limit)));
        QVERIFY2(elapsed.elapsed() >= limit,
            qPrintable("ended " + seconds(elapsed.elapsed()) + " after its first byte, before its "
                + seconds(limit)));
        COMPARE_SOON(listener->texts(), QStringList { leaveNotice });
    } else {
        QTest::qWait(limit * 3 / 2);
        QVERIFY(serverHolds(port));
        QCOMPARE(listener->received, QByteArray());
    }
}

// A text of the flood: the longest a chat client would paste, near a frame's limit.
static const int floodLength = 32000;

// What a listener beside a flood has heard: the flooder's texts in their
// order, the leave notices, and anything else, but for the texts that
// `mine` takes (those the test itself times).
struct FloodHeard {
    int floodSeen = 0;
    int leaves = 0;
    int others = 0;

    template <typename Mine> void hear(const QByteArray &frame, Mine mine)
    {
        QDataStream in(frame.mid(2));
        QString text;
        in >> text;
        if (text == numberedText(0, floodSeen, floodLength))
            ++floodSeen;
        else if (text == leaveNotice)
            ++leaves;
        else if (!mine(text))
            ++others;
    }
    void hear(const QByteArray &frame)
    {
        hear(frame, [](const QString &) { return false; });
    }
};

// Limits lowered for the tests of readers that lag: a few megabytes of flood
// take them past every bound within a second or two.
static void lowerBounds(RelaisChat::Limites &limits)
{
    limits.salle.avanceMaximale = 1024 * 1024;
    limits.entree.budgetTotal = 4 * 1024 * 1024;
    limits.salle.delaiGrace = 1000;
}

void tst_serveurchat_hostile::laggingReaderCut_data()
{
    QTest::addColumn<int>("bytesPerSecond"); // 0: never reads
    QTest::addColumn<qint64>("hardBound"); // the budget
    QTest::addColumn<int>("graceMs");
    // A flood of 10 MB, of which the kernel takes a few for the reader: one
    // bound at a time within reach, the other out of it.
    const qint64 mega = 1024 * 1024;
    QTest::newRow("stalled, past the budget") << 0 << 4 * mega << 60000;
    QTest::newRow("trickling, past the budget") << 200 * 1024 << 4 * mega << 60000;
    QTest::newRow("stalled, past the soft bound too long") << 0 << 64 * mega << 1000;
    QTest::newRow("trickling, past the soft bound too long") << 200 * 1024 << 64 * mega << 1000;
}

// While one client floods, a reader that takes nothing or only a trickle is
// cut with a reset: over the budget at once, past the room's bound once its
// grace has run out, counted from the moment it passed it; meanwhile the room
// goes on, and the healthy clients get every text, in order.
void tst_serveurchat_hostile::laggingReaderCut()
{
    QFETCH(int, bytesPerSecond);
    QFETCH(qint64, hardBound);
    QFETCH(int, graceMs);
    changeLimits(lowerBounds);
    changeLimits([&](RelaisChat::Limites &limits) {
        limits.entree.budgetTotal = hardBound;
        limits.salle.delaiGrace = graceMs;
        // Only the bound of the row may cut it.
        limits.salle.delaiArret = 60000;
    });
    const int floodTexts = 160;
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    ChatTestClient *flooder = addClient();
    QVERIFY(listener && talker && flooder);
    RawClient lagging(4096);
    QVERIFY(lagging.connected);
    COMPARE_SOON(serverSockets(), 4);
    COMPARE_SOON(flooder->texts().size(), 1);
    COMPARE_SOON(listener->texts().size(), 3);
    for (ChatTestClient *client : { listener, talker, flooder })
        client->received.clear();
    const quint16 laggingPort = lagging.localPort();

    // Every client but the lagging one reads all it gets at once; the
    // listener checks the order of what it gets and notes when the talker's
    // texts arrive.
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> sentAt;
    QVector<qint64> arrivedAt;
    FloodHeard heard;
    connect(&listener->socket, &QTcpSocket::readyRead, [&] {
        listener->consumeFrames([&](const QByteArray &frame) {
            heard.hear(frame, [&](const QString &text) {
                if (text != QStringLiteral("sain %1").arg(arrivedAt.size()))
                    return false;
                arrivedAt << clock.elapsed();
                return true;
            });
        });
    });
    for (ChatTestClient *client : { talker, flooder })
        connect(&client->socket, &QTcpSocket::readyRead, [client] { client->received.clear(); });
    QTimer trickle;
    if (bytesPerSecond > 0) {
        const int periodMs = 20;
        connect(&trickle, &QTimer::timeout,
            [&] { lagging.takeSome(qint64(bytesPerSecond) * periodMs / 1000); });
        trickle.start(periodMs);
    }

    // Looks at the relay every millisecond: the most it holds, when the
    // lagging reader's client first stands more than the soft bound behind
    // the stream's end (what the relay holds from it on, and what the
    // relay's kernel holds for it; and the look before, when it did not),
    // when the lagging reader is no longer there.
    const qint64 softBound = relay->limites().salle.avanceMaximale;
    qint64 largest = 0;
    qint64 lookedAt = 0;
    qint64 withinUntil = -1;
    qint64 passedAt = -1;
    qint64 cutAt = -1;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    connect(&look, &QTimer::timeout, [&] {
        if (cutAt >= 0)
            return;
        const qint64 now = clock.elapsed();
        const qint64 held = relay->octetsRetenus();
        largest = qMax(largest, held);
        if (passedAt < 0 && held + serverQueued(laggingPort) > softBound) {
            passedAt = now;
            withinUntil = lookedAt;
        }
        if (!serverHolds(laggingPort))
            cutAt = now;
        lookedAt = now;
    });
    look.start(1);

    // The flood at once, and a short text every 100 ms for 3 s.
    const int shortTexts = 30;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        sentAt << clock.elapsed();
        talker->send(chatFrame(QStringLiteral("sain %1").arg(sentAt.size() - 1)));
        if (sentAt.size() == shortTexts)
            pace.stop();
    });
    QStringList flood;
    for (int rank = 0; rank < floodTexts; ++rank)
        flood << numberedText(0, rank, floodLength);
    flooder->send(chatFrames(flood));
    pace.start(100);

    qint64 quiet = 0;
    const bool cut = waitWhileProgressing([&] { return cutAt >= 0; },
        [&] { return largest + heard.floodSeen + arrivedAt.size() + lagging.taken; }, 4000, 30000,
        &quiet);
    QVERIFY2(cut,
        qPrintable(QStringLiteral("still connected at %1, %2 held, %3 of %4 flood texts "
                                  "relayed, no progress for %5")
                       .arg(seconds(clock.elapsed()))
                       .arg(amount(relay->octetsRetenus()))
                       .arg(heard.floodSeen)
                       .arg(floodTexts)
                       .arg(seconds(quiet))));
    look.stop();
    const qint64 margin = LecteurTrames::lectureParTour + 2 * 65537;
    QVERIFY2(largest <= hardBound + margin,
        qPrintable(QStringLiteral("%1 held for it, past the budget of %2")
                       .arg(amount(largest))
                       .arg(amount(hardBound))));
    if (graceMs < 60000) {
        // Cut by the soft bound: no sooner than its grace after it passed the
        // bound, not much later, and the room went on meanwhile.
        QVERIFY2(passedAt >= 0,
            qPrintable("cut at " + seconds(cutAt) + ", never seen past the soft bound"));
        QVERIFY2(cutAt - withinUntil >= graceMs,
            qPrintable(QStringLiteral("cut %1 after it passed the soft bound, before its %2")
                           .arg(seconds(cutAt - withinUntil))
                           .arg(seconds(graceMs))));
        QVERIFY2(cutAt - passedAt <= graceMs + 5000,
            qPrintable(QStringLiteral("cut %1 after it passed the soft bound, long after its %2")
                           .arg(seconds(cutAt - passedAt))
                           .arg(seconds(graceMs))));
        bool roomWentOn = false;
        for (int i = 0; i < arrivedAt.size(); ++i)
            roomWentOn = roomWentOn || (sentAt.at(i) >= passedAt && arrivedAt.at(i) <= cutAt);
        QVERIFY2(roomWentOn,
            qPrintable(QStringLiteral("no short text sent past the soft bound came before its cut, "
                                      "%1 later: the room waited for it")
                           .arg(seconds(cutAt - passedAt))));
    }

    // The rest of the flood and of the short texts, in order, and one leave.
    const bool all = waitWhileProgressing(
        [&] { return heard.floodSeen == floodTexts && arrivedAt.size() == shortTexts; },
        [&] { return heard.floodSeen + arrivedAt.size(); }, 4000, 30000, &quiet);
    QVERIFY2(all,
        qPrintable(QStringLiteral("%1 of %2 flood texts and %3 of %4 short texts, then nothing "
                                  "for %5")
                       .arg(heard.floodSeen)
                       .arg(floodTexts)
                       .arg(arrivedAt.size())
                       .arg(shortTexts)
                       .arg(seconds(quiet))));
    QCOMPARE(heard.others, 0);
    QCOMPARE(heard.leaves, 1);
    QCOMPARE(serverSockets(), 3);

    // The lagging reader learns of it at once, from a reset, and is not fed
    // what the relay had queued for it.
    trickle.stop();
    const qint64 before = lagging.taken;
    QCOMPARE(lagging.readToEnd(2000), End::Reset);
    QVERIFY2(lagging.taken - before <= 64 * 1024,
        qPrintable(QStringLiteral("%1 bytes after the cut").arg(lagging.taken - before)));
    if (bytesPerSecond > 0)
        QVERIFY(before > 0);
}

void tst_serveurchat_hostile::fullSpeedReadersKept_data()
{
    QTest::addColumn<bool>("lowered");
    QTest::addColumn<int>("floodTexts");
    QTest::newRow("bounds as shipped, 38 MB") << false << 600;
    QTest::newRow("lowered bounds, 10 MB") << true << 160;
}

// Readers that take all they get are never cut, however long the flood.
void tst_serveurchat_hostile::fullSpeedReadersKept()
{
    QFETCH(bool, lowered);
    QFETCH(int, floodTexts);
    if (lowered)
        changeLimits(lowerBounds);
    ChatTestClient *listener = addClient();
    ChatTestClient *flooder = addClient();
    QVERIFY(listener && flooder);
    COMPARE_SOON(listener->texts().size(), 1);
    listener->received.clear();

    // Each counts the texts of the flood it gets, intact, and anything else.
    int floodSeen[2] = { 0, 0 };
    int others = 0;
    ChatTestClient *readers[2] = { listener, flooder };
    for (int i = 0; i < 2; ++i) {
        ChatTestClient *reader = readers[i];
        connect(&reader->socket, &QTcpSocket::readyRead, [&, reader, i] {
            reader->consumeFrames([&](const QByteArray &frame) {
                QDataStream in(frame.mid(2));
                QString text;
                in >> text;
                if (text == numberedText(0, floodSeen[i], floodLength))
                    ++floodSeen[i];
                else
                    ++others;
            });
        });
    }
    QByteArray flood;
    for (int rank = 0; rank < floodTexts; ++rank)
        flood += chatFrame(numberedText(0, rank, floodLength));
    flooder->send(flood);

    VERIFY_WITHIN(floodSeen[0] == floodTexts && floodSeen[1] == floodTexts, 30000);
    QCOMPARE(others, 0);
    QCOMPARE(serverSockets(), 2);
}

void tst_serveurchat_hostile::roomPaceReadersKept_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<int>("floodTexts");
    // Each flood lasts some 3 to 4 s at the room's pace, past the soft
    // bound's grace; at the flooder's own pace the room would be past the
    // hard bound within a second.
    QTest::newRow("3 readers at 2 MB/s, 7.7 MB") << 3 << 2 * 1024 * 1024 << 120;
    QTest::newRow("5 readers at 3 MB/s, 10 MB") << 5 << 3 * 1024 * 1024 << 160;
}

// The room is the readers, not the fastest of them: while the flooder takes
// its own flood back at once, readers that all keep the same, slower pace are
// never cut, by any bound, however far ahead of them the flooder is. The
// flood waits for them.
void tst_serveurchat_hostile::roomPaceReadersKept()
{
    QFETCH(int, readers);
    QFETCH(int, bytesPerSecond);
    QFETCH(int, floodTexts);
    changeLimits(lowerBounds);
    ChatTestClient *flooder = addClient();
    QVERIFY(flooder);
    std::vector<std::unique_ptr<RawClient>> room;
    for (int i = 0; i < readers; ++i) {
        room.emplace_back(new RawClient(64 * 1024));
        QVERIFY(room.back()->connected);
        COMPARE_SOON(serverSockets(), i + 2);
    }
    // Each has taken the notices of those who came after it, and no more.
    for (int i = 0; i < readers; ++i) {
        RawClient &reader = *room[size_t(i)];
        const qint64 notices = qint64(joinFrame.size()) * (readers - 1 - i);
        VERIFY_SOON((reader.takeSome(notices - reader.taken), reader.taken == notices));
    }
    COMPARE_SOON(flooder->texts().size(), readers);
    connect(&flooder->socket, &QTcpSocket::readyRead, [flooder] { flooder->received.clear(); });
    std::vector<quint16> ports;
    std::vector<qint64> before;
    for (const auto &reader : room) {
        ports.push_back(reader->localPort());
        before.push_back(reader->taken);
    }

    // Every reader of the room takes the same share at each tick.
    const int periodMs = 20;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        for (const auto &reader : room)
            reader->takeSome(qint64(bytesPerSecond) * periodMs / 1000);
    });
    pace.start(periodMs);
    QByteArray flood;
    for (int rank = 0; rank < floodTexts; ++rank)
        flood += chatFrame(numberedText(0, rank, floodLength));
    flooder->send(flood);

    auto allTaken = [&] {
        for (size_t i = 0; i < room.size(); ++i)
            if (room[i]->taken - before[i] < flood.size())
                return false;
        return true;
    };
    qint64 quiet = 0;
    const bool done = waitWhileProgressing([&] { return allTaken() || anyCut(room, ports); },
        [&] {
            qint64 taken = 0;
            for (const auto &reader : room)
                taken += reader->taken;
            return taken;
        },
        4000, 60000, &quiet);
    pace.stop();
    for (size_t i = 0; i < room.size(); ++i)
        QVERIFY2(room[i]->ending == End::Open && serverHolds(ports[i]),
            qPrintable(QStringLiteral("reader %1 of the room cut, after %2 of the flood's %3; "
                                      "the others had taken %4")
                           .arg(i)
                           .arg(amount(room[i]->taken - before[i]))
                           .arg(amount(flood.size()))
                           .arg(amount(room[(i + 1) % room.size()]->taken
                               - before[(i + 1) % room.size()]))));
    QVERIFY2(done, qPrintable(QStringLiteral("nothing taken for %1").arg(seconds(quiet))));
    for (size_t i = 0; i < room.size(); ++i)
        QCOMPARE(room[i]->taken - before[i], qint64(flood.size()));
    QCOMPARE(serverSockets(), readers + 1);
}

// Readers that stopped reading are not the room, however many: the flood
// goes on at the pace of those that read, and the stalled ones fall behind
// the room until the budget cuts them, long before their grace is out.
void tst_serveurchat_hostile::stalledMajorityNotTheRoom()
{
    changeLimits(lowerBounds);
    changeLimits([](RelaisChat::Limites &limits) { limits.salle.delaiArret = 60000; });
    ChatTestClient *listener = addClient();
    ChatTestClient *flooder = addClient();
    QVERIFY(listener && flooder);
    std::vector<std::unique_ptr<RawClient>> stalled;
    addStoppedReaders(stalled, 3);
    if (QTest::currentTestFailed())
        return;
    COMPARE_SOON(listener->texts().size(), 4);
    listener->received.clear();
    connect(&flooder->socket, &QTcpSocket::readyRead, [flooder] { flooder->received.clear(); });
    FloodHeard heard;
    connect(&listener->socket, &QTcpSocket::readyRead,
        [&] { listener->consumeFrames([&](const QByteArray &frame) { heard.hear(frame); }); });
    const int floodTexts = 160;
    QStringList flood;
    for (int rank = 0; rank < floodTexts; ++rank)
        flood << numberedText(0, rank, floodLength);
    flooder->send(chatFrames(flood));

    qint64 quiet = 0;
    const bool all
        = waitWhileProgressing([&] { return heard.floodSeen == floodTexts && heard.leaves == 3; },
            [&] { return heard.floodSeen + heard.leaves; }, 4000, 30000, &quiet);
    QVERIFY2(all,
        qPrintable(QStringLiteral("%1 of %2 flood texts and %3 of 3 stalled readers cut, then "
                                  "nothing for %4, %5 held")
                       .arg(heard.floodSeen)
                       .arg(floodTexts)
                       .arg(heard.leaves)
                       .arg(seconds(quiet))
                       .arg(amount(relay->octetsRetenus()))));
    QCOMPARE(heard.others, 0);
    for (const auto &reader : stalled)
        QCOMPARE(reader->readToEnd(2000), End::Reset);
    QCOMPARE(serverSockets(), 2);
}

// Readers far slower than the flooder, the room's majority, that read a
// little at a time through a small receive buffer: the relay's kernel takes
// bytes for them only once a good part of its send buffer is free, seconds
// apart at their pace, yet they are reading all along. They stay the room:
// none is cut, and the flooder is held to their pace, the relay reading less
// of it.
void tst_serveurchat_hostile::slowSteadyMajorityHoldsTheSender()
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.avanceMaximale = 512 * 1024;
        limits.entree.budgetTotal = 2 * 1024 * 1024;
        limits.salle.delaiGrace = 1000;
    });
    ChatTestClient *flooder = addClient();
    QVERIFY(flooder);
    const int readers = 4;
    std::vector<std::unique_ptr<RawClient>> room;
    for (int i = 0; i < readers; ++i) {
        room.emplace_back(new RawClient(4096));
        QVERIFY(room.back()->connected);
        COMPARE_SOON(serverSockets(), i + 2);
    }
    COMPARE_SOON(flooder->texts().size(), readers);
    qint64 echoed = 0;
    connect(&flooder->socket, &QTcpSocket::readyRead, [&] {
        echoed += flooder->received.size();
        flooder->received.clear();
    });
    std::vector<quint16> ports;
    for (const auto &reader : room)
        ports.push_back(reader->localPort());

    // Some 100 KB/s each, in small reads.
    const int periodMs = 20;
    const qint64 share = 2 * 1024;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        for (const auto &reader : room)
            reader->takeSome(share);
    });
    pace.start(periodMs);
    const int floodTexts = 320;
    QByteArray flood;
    for (int rank = 0; rank < floodTexts; ++rank)
        flood += chatFrame(numberedText(0, rank, floodLength));
    flooder->send(flood);

    // Long enough for several of the reader's silences between writes, and
    // for the grace many times over.
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < 8000 && !anyCut(room, ports))
        QTest::qWait(100);
    pace.stop();
    for (size_t i = 0; i < room.size(); ++i)
        QVERIFY2(room[i]->ending == End::Open && serverHolds(ports[i]),
            qPrintable(QStringLiteral("reader %1 cut %2 in, having taken %3; the flooder "
                                      "had %4 of its %5 back")
                           .arg(i)
                           .arg(seconds(watch.elapsed()))
                           .arg(amount(room[i]->taken))
                           .arg(amount(echoed))
                           .arg(amount(flood.size()))));
    // The stream is no further ahead of the readers than the room's bound
    // and what the kernels hold between.
    qint64 slowest = room.front()->taken;
    for (const auto &reader : room)
        slowest = qMin(slowest, reader->taken);
    QVERIFY2(echoed < slowest + 8 * 1024 * 1024 && echoed < flood.size() / 2,
        qPrintable(QStringLiteral("the flooder had %1 of its %2 back, the slowest reader %3")
                       .arg(amount(echoed))
                       .arg(amount(flood.size()))
                       .arg(amount(slowest))));
    QCOMPARE(serverSockets(), readers + 1);
}

// The relay's own loop held up for longer than a stall is not counted
// against a client that reads steadily whenever the loop runs.
void tst_serveurchat_hostile::relayStallNotBlamed()
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.delaiArret = 1000;
        limits.salle.arret = 64 * 1024;
    });
    ChatTestClient *talker = addClient();
    QVERIFY(talker);
    RawClient reader;
    QVERIFY(reader.connected);
    COMPARE_SOON(serverSockets(), 2);
    QTimer pace; // 64 KiB every 5 ms, some 12 MB/s
    connect(&pace, &QTimer::timeout, [&] { reader.takeSome(64 * 1024); });
    pace.start(5);
    connect(&talker->socket, &QTcpSocket::readyRead, [talker] { talker->received.clear(); });

    const int texts = 160;
    QStringList flood;
    for (int rank = 0; rank < texts; ++rank)
        flood << numberedText(0, rank, floodLength);
    const QByteArray bytes = chatFrames(flood);
    talker->send(bytes);

    // The reader has much waiting for it when the relay's loop stops, the
    // reader's own with it, for twice as long as a stall.
    VERIFY_SOON(relay->octetsRetenus() > 4 * relay->limites().salle.arret && reader.taken > 0);
    QThread::msleep(ulong(relay->limites().salle.delaiArret) * 2);

    // Then it takes the rest, at whatever pace the machine allows.
    QElapsedTimer back;
    back.start();
    const quint16 port = reader.localPort();
    qint64 quiet = 0;
    const bool all
        = waitWhileProgressing([&] { return reader.taken == bytes.size() || !serverHolds(port); },
            [&] { return reader.taken; }, 4000, 60000, &quiet);
    QVERIFY2(serverHolds(port),
        qPrintable(QStringLiteral("cut %1 after the relay's loop came back, %2 of %3 taken")
                       .arg(seconds(back.elapsed()))
                       .arg(amount(reader.taken))
                       .arg(amount(bytes.size()))));
    QVERIFY2(all,
        qPrintable(QStringLiteral("still connected, %1 of %2 taken, no progress for %3")
                       .arg(amount(reader.taken))
                       .arg(amount(bytes.size()))
                       .arg(seconds(quiet))));
    QCOMPARE(reader.taken, qint64(bytes.size()));
    QCOMPARE(reader.ending, End::Open);
}

// Nor is it counted against a frame under way: a sender whose frame the
// relay's loop left unread for longer than the frame's grace finishes it once
// the loop is back, and its text goes out.
void tst_serveurchat_hostile::relayStallNotBlamedOnAFrame()
{
    const int grace = 2000;
    changeLimits([grace](RelaisChat::Limites &limits) { limits.entree.delaiTrame = grace; });
    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    RawClient sender;
    QVERIFY(sender.connected);
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(listener->texts().size(), 1);
    const quint16 port = sender.localPort();

    // The relay holds the first bytes of a frame, and the next ones' block.
    const qint64 before = relay->octetsTenus();
    const QByteArray frame = chatFrame(QStringLiteral("bonjour"));
    QVERIFY(sender.send(frame.left(5)));
    VERIFY_SOON(relay->octetsTenus() >= before + BudgetMemoire::blocSocket);

    // The relay's loop stops for twice the frame's grace, then runs two
    // rounds of its watch before the sender goes on.
    QThread::msleep(ulong(grace) * 2);
    QTest::qWait(2 * RelaisChat::periodeSurveillance);
    QVERIFY2(serverHolds(port), "the frame under way ended for the relay's own stall");
    QVERIFY(sender.send(frame.mid(5)));
    COMPARE_SOON(listener->texts().value(1), QStringLiteral("bonjour"));
    QVERIFY(serverHolds(port));
}

// Nor is the time the relay held a sender back while the room caught up: a
// frame begun before the pause, going on during it, and read once the pause
// ends comes as fast as the relay reads it, and its end is awaited.
void tst_serveurchat_hostile::heldBackFrameNotLate()
{
    const int grace = 2000;
    changeLimits([grace](RelaisChat::Limites &limits) {
        limits.salle.avanceMaximale = 256 * 1024;
        limits.entree.delaiTrame = grace;
        limits.entree.debitMinimal = 32 * 1024;
    });
    ChatTestClient *listener = addClient();
    ChatTestClient *flooder = addClient();
    QVERIFY(listener && flooder);
    // Most of the room stops reading: the relay pauses until they have
    // been silent long enough not to count.
    std::vector<std::unique_ptr<RawClient>> silent;
    addStoppedReaders(silent, 4);
    if (QTest::currentTestFailed())
        return;
    RawClient sender;
    QVERIFY(sender.connected);
    COMPARE_SOON(serverSockets(), 7);
    COMPARE_SOON(listener->texts().size(), 6);
    const quint16 port = sender.localPort();
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] { sender.takeSome(std::numeric_limits<qint64>::max()); });
    pace.start(20);
    connect(&flooder->socket, &QTcpSocket::readyRead, [flooder] { flooder->received.clear(); });

    // The relay holds the first part of the sender's frame when the flood
    // makes it pause; the second part comes during the pause.
    const QString text(RelaisChat::texteMaximal, QLatin1Char('s'));
    const QByteArray frame = chatFrame(text);
    const int part = 20000;
    const qint64 before = relay->octetsTenus();
    QVERIFY(sender.send(frame.left(part)));
    VERIFY_SOON(relay->octetsTenus() >= before + part);
    flooder->send(chatFrame(QString(32000, QLatin1Char('f'))).repeated(160));
    VERIFY_SOON(relay->lecturesEnPause());
    QVERIFY(sender.send(frame.mid(part, part)));
    VERIFY_WITHIN(!relay->lecturesEnPause(), 3 * SalleDiffusion::silenceSalle);
    QTest::qWait(2 * RelaisChat::periodeSurveillance);
    QVERIFY2(serverHolds(port), "the frame held back ended once read");
    QVERIFY(sender.send(frame.mid(2 * part)));
    VERIFY_SOON(listener->texts().contains(text));
    QVERIFY(serverHolds(port));
}

void tst_serveurchat_hostile::junkKeepsNoFrameAlive_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("ends");
    const QByteArray bonjour = chatFrame("bonjour");
    // The first piece begins a frame; each of the others, sent in turn, finishes
    // the frame begun before it, and begins another.
    QTest::newRow("one-byte frames") << QList<QByteArray> { hex("0001"), hex("580001") } << true;
    QTest::newRow("empty frames, one byte at a time")
        << QList<QByteArray> { hex("00"), hex("0000") } << true;
    QTest::newRow("text longer than its frame")
        << QList<QByteArray> { hex("000400"), hex("000008000400") } << true;
    // Nothing pending between a junk frame and the next: the clock goes on.
    QTest::newRow("junk frame ended, the next begun later")
        << QList<QByteArray> { hex("0001"), hex("58"), hex("0001") } << true;
    // Well formed, but no text to relay: padding after an empty text, or empty texts.
    QTest::newRow("padded empty texts") << QList<QByteArray> { hex("0010000000"),
        hex("00000000000000000000000000") + hex("0010000000") }
                                        << true;
    // Nothing ever left pending: whole frames of junk, one at a time.
    QTest::newRow("whole junk frames")
        << QList<QByteArray> { hex("000158"), hex("000158") } << true;
    QTest::newRow("empty texts") << QList<QByteArray> { hex("000400"),
        hex("000000") + hex("000400") }
                                 << true;
    QTest::newRow("readable frames")
        << QList<QByteArray> { bonjour.left(5), bonjour.mid(5) + bonjour.left(5) } << false;
}

// A connection that keeps a frame unfinished is ended after delaiTrame,
// however many malformed frames it completes meanwhile; only a readable frame
// counts as progress.
void tst_serveurchat_hostile::junkKeepsNoFrameAlive()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, ends);
    const int limit = 1000;
    changeLimits([limit](RelaisChat::Limites &limits) { limits.entree.delaiTrame = limit; });
    ChatTestClient *listener = addClient();
    RawClient loris;
    QVERIFY(listener && loris.connected);
    COMPARE_SOON(serverSockets(), 2);
    COMPARE_SOON(listener->texts().size(), 1);
    listener->received.clear();

    // The first piece, then the others in turn every 0.3 limit, until the
    // connection ends, 30 in all at most: past the time it is allowed.
    const quint16 port = loris.localPort();
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(loris.send(pieces.first()));
    // The frame's clock starts when the relay takes its first byte.
    QVERIFY2(QTest::qWaitFor([&] { return loris.unsent() == 0 && serverTookAll(port); }, 5000),
        "the relay never took the first piece");
    const qint64 tookAt = elapsed.elapsed();
    int sent = 1;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        if (sent < 30 && serverHolds(port))
            loris.send(pieces.at(1 + (sent++ - 1) % (pieces.size() - 1)));
    });
    pace.start(limit * 3 / 10);
    if (ends) {
        const bool cut = QTest::qWaitFor([&] { return !serverHolds(port); },
            int(tookAt + limit + lateCut + 2000 - elapsed.elapsed()));
        const qint64 after = elapsed.elapsed() - tookAt;
        QVERIFY2(cut,
            qPrintable(QStringLiteral("still connected %1 after the relay took its first byte, "
                                      "%2 pieces sent")
                           .arg(seconds(after))
                           .arg(sent)));
        QVERIFY2(after <= limit + lateCut,
            qPrintable(QStringLiteral("cut %1 after the relay took its first byte, long after its "
                                      "%2, %3 pieces sent")
                           .arg(seconds(after))
                           .arg(seconds(limit))
                           .arg(sent)));
        QVERIFY2(elapsed.elapsed() >= limit,
            qPrintable("ended " + seconds(elapsed.elapsed()) + " after its first byte, before its "
                + seconds(limit)));
        VERIFY_SOON(listener->texts().contains(leaveNotice));
        QCOMPARE(listener->texts().last(), leaveNotice);
        QCOMPARE(listener->texts().count(QStringLiteral("bonjour")), 0);
    } else {
        QTest::qWait(3 * limit);
        QVERIFY(serverHolds(port));
        QVERIFY(listener->texts().count(QStringLiteral("bonjour")) >= 5);
        QVERIFY(!listener->texts().contains(leaveNotice));
    }
}

// Connects to the relay and closes at once, over and over, on its own thread,
// `most` times or until told to stop; each connection first sends `said`,
// if any, and with `ownAddresses` comes from a loopback address of its own
// (127.2.x.y), which the relay's throttle of one address does not hold back.
// A connection the relay's queue has no room for is given up after a second,
// rather than retried by the kernel for longer: told to stop, the threads
// stop soon.
class Churn {
public:
    Churn(int threads, long most, const QByteArray &said = QByteArray(), bool ownAddresses = false)
    {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([this, most, said, ownAddresses] {
                for (long n; !stop && (n = claimed.fetch_add(1)) < most;) {
                    const quint32 from = ownAddresses
                        ? 0x7F020000u | quint32(n / 250 % 250) << 8 | quint32(n % 250 + 1)
                        : 0;
                    RawClient passing(0, 1000, from);
                    if (passing.connected && !said.isEmpty())
                        passing.send(said);
                    if (passing.connected)
                        ++pairs;
                    else
                        ++givenUp;
                }
            });
    }
    ~Churn() { finish(); }
    void finish()
    {
        stop = true;
        for (std::thread &worker : workers)
            if (worker.joinable())
                worker.join();
    }

    std::atomic<long> pairs { 0 };
    std::atomic<long> givenUp { 0 };

private:
    std::atomic<bool> stop { false };
    std::atomic<long> claimed { 0 };
    std::vector<std::thread> workers;
};

// Clients that stay connected and drain all they receive, on a thread of their own.
class Crowd {
public:
    Crowd()
    {
        poller = ::epoll_create1(EPOLL_CLOEXEC);
        reader = std::thread([this] {
            char sink[65536];
            epoll_event ready[64];
            while (!stop) {
                const int n = ::epoll_wait(poller, ready, 64, 50);
                for (int i = 0; i < n; ++i)
                    if (::recv(ready[i].data.fd, sink, sizeof sink, MSG_DONTWAIT) == 0)
                        ::epoll_ctl(poller, EPOLL_CTL_DEL, ready[i].data.fd, nullptr);
            }
        });
    }
    ~Crowd()
    {
        stop = true;
        reader.join();
        ::close(poller);
    }

    void join(int count)
    {
        for (int i = 0; i < count; ++i) {
            members.emplace_back(new RawClient);
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.fd = members.back()->handle();
            ::epoll_ctl(poller, EPOLL_CTL_ADD, event.data.fd, &event);
        }
    }

private:
    std::vector<std::unique_ptr<RawClient>> members;
    int poller = -1;
    std::atomic<bool> stop { false };
    std::thread reader;
};

// Connections opened and closed flat out beside a crowd of readers, each from
// an address of its own, and the throttle over all addresses lifted, so that
// every one is announced: the relay keeps up with them, and the pair chatting
// meanwhile is never cut, every one of its texts delivered.
void tst_serveurchat_hostile::churnBesideHealthyPair()
{
    const int crowdSize = 4000;
    REQUIRE_OPEN_FILES(rlim_t(3 * crowdSize));
    // A turn of the event loop that lasted a second would cut the pair.
    changeLimits([](RelaisChat::Limites &limits) {
        limits.salle.delaiArret = 1000;
        limits.salle.arret = 16 * 1024;
        limits.accueil.passagesEnTout = std::numeric_limits<int>::max();
    });
    ChatTestClient *alice = addClient();
    ChatTestClient *bruno = addClient();
    QVERIFY(alice && bruno);
    const quint16 alicePort = alice->socket.localPort();
    const quint16 brunoPort = bruno->socket.localPort();
    // In steps the relay's queue of connections not yet accepted can hold.
    Crowd crowd;
    for (int joined = 0; joined < crowdSize; joined += 500) {
        crowd.join(500);
        COMPARE_WHILE_PROGRESSING(serverSockets(), 2 + joined + 500);
    }

    // Alice says a numbered text every 100 ms while the churn lasts: 5,000
    // connections, for as long as they keep being made.
    QStringList said;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        said << QStringLiteral("texte %1").arg(said.size());
        alice->send(chatFrame(said.last()));
    });
    pace.start(100);
    const long most = 5000;
    Churn churn(4, most, QByteArray(), true);
    QElapsedTimer elapsed;
    elapsed.start();
    bool pairHeld = true;
    qint64 quiet = 0;
    const bool churned = waitWhileProgressing(
        [&] {
            pairHeld = serverHolds(alicePort) && serverHolds(brunoPort);
            return !pairHeld || churn.pairs + churn.givenUp >= most;
        },
        [&] { return churn.pairs + churn.givenUp; }, 4000, 60000, &quiet);
    churn.finish();
    pace.stop();
    QVERIFY2(pairHeld,
        qPrintable(QStringLiteral("the pair was cut after %1 and %2 connections")
                       .arg(seconds(elapsed.elapsed()))
                       .arg(churn.pairs.load())));
    QVERIFY2(churned,
        qPrintable(QStringLiteral("%1 connections made, %2 given up, then none for %3")
                       .arg(churn.pairs.load())
                       .arg(churn.givenUp.load())
                       .arg(seconds(quiet))));
    QVERIFY2(churn.pairs >= most / 2,
        qPrintable(QStringLiteral("%1 connections made, %2 given up after a second")
                       .arg(churn.pairs.load())
                       .arg(churn.givenUp.load())));

    auto textsOf = [](const ChatTestClient *client) {
        QStringList texts = client->texts();
        texts.removeAll(joinNotice);
        texts.removeAll(leaveNotice);
        return texts;
    };
    COMPARE_WHILE_PROGRESSING(textsOf(bruno), said);
    COMPARE_WHILE_PROGRESSING(textsOf(alice), said);
    QVERIFY(serverHolds(alicePort) && serverHolds(brunoPort));
    // Every connection of the churn is gone from the relay. The last ones may
    // wait out the throttle's window (delaiPassages) before the relay closes
    // them: that window, and a margin, with nothing seen to move.
    const int throttleWindow = AccueilClients::Limites().delaiPassages;
    waitWhileProgressing([&] { return serverSockets() == 2 + crowdSize; },
        [&] { return serverSockets(); }, throttleWindow + 2000, mostMs);
    QCOMPARE(serverSockets(), 2 + crowdSize);
    // Every one was announced, none held back: those made, and those given
    // up that the kernel still completed.
    auto joins = [&] { return bruno->texts().count(joinNotice) - crowdSize; };
    VERIFY_WHILE_PROGRESSING(joins() >= churn.pairs, joins());
    QVERIFY2(joins() <= churn.pairs + churn.givenUp,
        qPrintable(QStringLiteral("%1 announced, %2 made, %3 given up")
                       .arg(joins())
                       .arg(churn.pairs.load())
                       .arg(churn.givenUp.load())));
}

void tst_serveurchat_hostile::churnFromOneAddressHeldBack_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("ownAddresses"); // each connection from an address of its own
    QTest::newRow("closing at once") << QByteArray() << false;
    QTest::newRow("saying a text, then closing")
        << chatFrame(QStringLiteral("de passage")) << false;
    QTest::newRow("an address each, closing at once") << QByteArray() << true;
    QTest::newRow("an address each, saying a text, then closing")
        << chatFrame(QStringLiteral("de passage")) << true;
}

// Connections from one address opened and closed flat out, on 4 threads:
// past its passages, the address's newcomers are refused unannounced, so that
// the pair chatting meanwhile from the same address hears only a few notices
// between its texts. Spread over as many addresses as connections, each
// address far under its count, they are held back all the same, past the
// passages over all addresses. Connections that say a text before they close
// are no passages: every one is let in, announced and relayed. A newcomer
// from another address that talks is still announced.
void tst_serveurchat_hostile::churnFromOneAddressHeldBack()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, ownAddresses);
    ChatTestClient *alice = addClient();
    ChatTestClient *bruno = addClient();
    QVERIFY(alice && bruno);
    COMPARE_SOON(alice->texts(), QStringList { joinNotice });
    alice->received.clear();

    QStringList told;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        told << QStringLiteral("texte %1").arg(told.size());
        alice->send(chatFrame(told.last()));
    });
    pace.start(50);
    const int threads = 4;
    const long most = 400;
    QElapsedTimer elapsed;
    elapsed.start();
    Churn churn(threads, most, said, ownAddresses);
    qint64 quiet = 0;
    const bool churned = waitWhileProgressing([&] { return churn.pairs + churn.givenUp >= most; },
        [&] { return churn.pairs + churn.givenUp; }, 4000, 60000, &quiet);
    churn.finish();
    QVERIFY2(churned,
        qPrintable(QStringLiteral("%1 connections made, %2 given up, then none for %3")
                       .arg(churn.pairs.load())
                       .arg(churn.givenUp.load())
                       .arg(seconds(quiet))));
    // Every connection of the churn has gone from the relay, announced or not.
    COMPARE_WHILE_PROGRESSING(serverSockets(), 2);
    // From the relay's first passage on, which came after the churn began, to
    // its last arrival, before this: that many times of holding back at most,
    // each after the passages allowed and the connections already under way.
    const AccueilClients::Limites throttle;
    const int passages = ownAddresses ? throttle.passagesEnTout : throttle.passagesParAdresse;
    const qint64 periods = 1 + elapsed.elapsed() / throttle.delaiPassages;
    const int allowed = int(periods) * (passages + threads);
    // A few texts of the pair at least, however quick the churn.
    VERIFY_SOON(told.size() >= 3);
    pace.stop();
    COMPARE_WITHIN(bruno->texts().count(told.last()), 1, 10000);

    const QStringList heard = bruno->texts();
    const int joins = heard.count(joinNotice);
    if (!said.isEmpty())
        QCOMPARE(joins, int(churn.pairs.load()));
    else
        QVERIFY2(joins >= passages && joins <= allowed,
            qPrintable(QStringLiteral("%1 of %2 connections announced in %3, %4 at most")
                           .arg(joins)
                           .arg(churn.pairs.load())
                           .arg(seconds(elapsed.elapsed()))
                           .arg(allowed)));
    QCOMPARE(heard.count(leaveNotice), joins);
    // What an announced connection said is relayed; the others said nothing.
    QCOMPARE(heard.count(QStringLiteral("de passage")), said.isEmpty() ? 0 : joins);
    QStringList pair = heard;
    pair.removeAll(joinNotice);
    pair.removeAll(leaveNotice);
    pair.removeAll(QStringLiteral("de passage"));
    QCOMPARE(pair, told);
    QVERIFY(serverHolds(alice->socket.localPort()) && serverHolds(bruno->socket.localPort()));

    // Another address is not held back.
    std::unique_ptr<ChatTestClient> other(new ChatTestClient);
    QVERIFY(other->socket.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(other->connectToServer());
    other->send(chatFrame(QStringLiteral("d'ailleurs")));
    COMPARE_SOON(bruno->texts().mid(heard.size()),
        QStringList({ joinNotice, QStringLiteral("d'ailleurs") }));
}

void tst_serveurchat_hostile::burstKeepsTheRoom_data()
{
    QTest::addColumn<bool>("lowered");
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("textsEach");
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<int>("periodMs");
    // Readers that take what has come every 20 ms, and readers of a crowd on
    // a busy machine, that get to read but once a second or so: each take
    // then empties what its kernel held, and until the relay looks again it
    // can only guess what each has received.
    QTest::newRow("bounds as shipped, 8 x 40 longest texts, 8 MB/s")
        << false << 8 << 40 << 8 * 1024 * 1024 << 20;
    QTest::newRow("lowered bounds, 10 x 12 longest texts, 2 MB/s")
        << true << 10 << 12 << 2 * 1024 * 1024 << 20;
    QTest::newRow("bounds as shipped, 8 x 40 longest texts, a take a second")
        << false << 8 << 40 << 8 * 1024 * 1024 << 1100;
    QTest::newRow("lowered bounds, 10 x 12 longest texts, a take a second")
        << true << 10 << 12 << 2 * 1024 * 1024 << 1100;
}

// Many clients each pour out longest texts at once while each reads all it
// gets, at the same pace, slower than the relay: the room as a whole is
// behind, and none of it is further behind than the others. Nobody is cut,
// neither the senders nor the pair that chats beside them: the relay holds
// the senders back until the room has caught up, and every text reaches
// everyone.
void tst_serveurchat_hostile::burstKeepsTheRoom()
{
    QFETCH(bool, lowered);
    QFETCH(int, senders);
    QFETCH(int, textsEach);
    QFETCH(int, bytesPerSecond);
    QFETCH(int, periodMs);
    if (lowered)
        changeLimits([](RelaisChat::Limites &limits) {
            lowerBounds(limits);
            limits.entree.budgetTotal = 3 * 1024 * 1024;
        });
    ChatTestClient *listener = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(listener && talker);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < senders; ++i) {
        // Lowered bounds are less than what a kernel may take ahead for a
        // reader on its own: the readers' buffers are kept small for them.
        crowd.emplace_back(new RawClient(lowered ? 64 * 1024 : 0));
        QVERIFY(crowd.back()->connected);
        COMPARE_SOON(serverSockets(), 3 + i);
    }
    COMPARE_SOON(listener->texts().size(), 1 + senders);
    listener->received.clear();
    QStringList pairTexts;
    qint64 listenerTook = 0;
    connect(&listener->socket, &QTcpSocket::readyRead, [&] {
        listener->consumeFrames([&](const QByteArray &frame) {
            listenerTook += frame.size();
            if (frame.size() < 1000) {
                QDataStream in(frame.mid(2));
                QString text;
                in >> text;
                pairTexts << text;
            }
        });
    });
    connect(&talker->socket, &QTcpSocket::readyRead, [talker] { talker->received.clear(); });
    std::vector<qint64> before;
    for (const auto &reader : crowd)
        before.push_back(reader->taken);

    const QByteArray longest = chatFrame(QString(RelaisChat::texteMaximal, QLatin1Char('b')));
    const QByteArray burst = longest.repeated(textsEach);
    std::vector<qint64> sent(size_t(senders), 0);
    // Each sender pours what its kernel takes and reads its share, the
    // same for all; the pair chats all along.
    int said = 0;
    int ticks = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        for (size_t i = 0; i < crowd.size(); ++i) {
            if (sent[i] < burst.size())
                sent[i] += crowd[i]->pour(burst.mid(int(sent[i])), burst.size() - sent[i]);
            crowd[i]->takeSome(qint64(bytesPerSecond) * periodMs / 1000);
        }
        if (ticks++ % 3 == 0 || periodMs > 100)
            talker->send(chatFrame(QStringLiteral("pendant %1").arg(said++)));
    });
    pace.start(periodMs);

    // Every reader takes the whole burst, the pair's texts and no more.
    const qint64 total = qint64(burst.size()) * senders;
    auto everyoneTook = [&] {
        for (size_t i = 0; i < crowd.size(); ++i)
            if (crowd[i]->taken - before[i] < total)
                return false;
        return listenerTook >= total;
    };
    auto anyCut = [&] {
        if (!serverHolds(listener->socket.localPort()) || !serverHolds(talker->socket.localPort()))
            return true;
        for (const auto &reader : crowd)
            if (reader->ending != End::Open || !serverHolds(reader->localPort()))
                return true;
        return false;
    };
    qint64 quiet = 0;
    const bool done = waitWhileProgressing([&] { return everyoneTook() || anyCut(); },
        [&] {
            qint64 taken = listenerTook;
            for (const auto &reader : crowd)
                taken += reader->taken;
            return taken;
        },
        4000, 90000, &quiet);
    QVERIFY2(serverHolds(listener->socket.localPort()) && serverHolds(talker->socket.localPort()),
        qPrintable(QStringLiteral("the pair beside the burst cut, the listener after %1 of %2")
                       .arg(amount(listenerTook))
                       .arg(amount(total))));
    int cut = 0;
    for (const auto &reader : crowd)
        cut += reader->ending != End::Open || !serverHolds(reader->localPort());
    QVERIFY2(cut == 0,
        qPrintable(QStringLiteral("%1 of the %2 senders cut, the first after taking %3 of %4")
                       .arg(cut)
                       .arg(senders)
                       .arg(amount(crowd[0]->taken - before[0]))
                       .arg(amount(total))));
    QVERIFY2(done, qPrintable(QStringLiteral("nothing moved for %1").arg(seconds(quiet))));
    pace.stop();
    // What the pair said beside the burst reached the listener, in order.
    QVERIFY(said > 0);
    const QString last = QStringLiteral("pendant %1").arg(said - 1);
    VERIFY2_WITHIN(pairTexts.contains(last),
        qPrintable(QStringLiteral("%1 of the pair's %2 texts heard, the last \"%3\"")
                       .arg(pairTexts.size())
                       .arg(said)
                       .arg(pairTexts.value(pairTexts.size() - 1))),
        5000);
    for (int i = 0; i < said; ++i)
        QCOMPARE(pairTexts.value(i), QStringLiteral("pendant %1").arg(i));
}

// Connections that come, stay a moment saying nothing and go, one after the
// other, are passages of their address once the relay has told of their
// departure: past the throttle's count, the address's next newcomer is on
// trial, unannounced, and closed unannounced if it says nothing; one that
// talks is let in. Connections from another address that each say a text
// before they go, however briefly they stay and however many, are all let in.
void tst_serveurchat_hostile::briefStaysHeldBackTalkersNot()
{
    changeLimits([](RelaisChat::Limites &limits) {
        limits.accueil.passagesParAdresse = 3;
        limits.accueil.dureePassage = 5000;
        limits.accueil.delaiPassages = 5000;
        limits.accueil.delaiEssai = 500;
    });
    ChatTestClient *listener = addClient();
    QVERIFY(listener);
    // Each newcomer from `from` (127.0.0.x) comes, is announced, says `text`
    // if any, and goes, its departure told; false if it was not let in.
    auto stay = [&](quint32 from, const QString &text) {
        const int joins = listener->texts().count(joinNotice);
        const int leaves = listener->texts().count(leaveNotice);
        RawClient client(0, 2000, from);
        if (!client.connected || (!text.isEmpty() && !client.send(chatFrame(text))))
            return false;
        if (!waitUntil([&] { return listener->texts().count(joinNotice) > joins; }, soonMs))
            return false;
        if (!text.isEmpty() && !waitUntil([&] { return listener->texts().contains(text); }, soonMs))
            return false;
        client.closeNow();
        return waitUntil([&] { return listener->texts().count(leaveNotice) > leaves; }, soonMs);
    };
    const quint32 talkers = (127u << 24) | 6;
    for (int i = 0; i < 8; ++i)
        QVERIFY2(stay(talkers, QStringLiteral("bref %1").arg(i)),
            qPrintable(
                QStringLiteral("talker %1 not let in, or its text or departure untold").arg(i)));
    const quint32 silent = (127u << 24) | 5;
    for (int i = 0; i < 3; ++i)
        QVERIFY2(
            stay(silent, QString()), qPrintable(QStringLiteral("brief stay %1 not let in").arg(i)));
    // The fourth, silent, is closed after its trial, unannounced.
    const int joins = listener->texts().count(joinNotice);
    const int leaves = listener->texts().count(leaveNotice);
    RawClient held(0, 2000, silent);
    QVERIFY(held.connected);
    QVERIFY2(waitUntil([&] { return held.takeSome(1024), held.ending != End::Open; },
                 relay->limites().accueil.delaiEssai + soonMs),
        "a fourth brief stay let in");
    QTest::qWait(100);
    QCOMPARE(listener->texts().count(joinNotice), joins);
    QCOMPARE(listener->texts().count(leaveNotice), leaves);
    // One from the address held back that talks is let in, and its text
    // relayed; its going is told.
    QVERIFY(stay(silent, QStringLiteral("je parle")));
    // Talkers from their own address still come in.
    QVERIFY(stay(talkers, QStringLiteral("encore")));
}

QTEST_MAIN(tst_serveurchat_hostile)
#include "tst_serveurchat_hostile.moc"
