/*
 * Plays the same bytes to two relays, parloir and the reference, and fails where a client of one
 * received something other than its counterpart at the other. init starts both programs anew for
 * each data row; the test then fills a room of three clients at each and works through three
 * stages: joining, the row's pieces, and one client leaving. The received buffers are emptied
 * after the first two stages, so that each comparison covers its own stage. The rows state no
 * expected bytes, they ask only for agreement.
 */
#include "chattestclient.h"
#include "programprocess.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The reference relay listens beside parloir, so that both take the same steps at once.
const quint16 referencePort = 50886;
// The test names seats by number: senders 0 to 2, and the middle client 1 leaving 0 and 2 behind.
// Another size needs those changed too.
const int roomSize = 3;

// Ends every step: once each client has it, everything its sender sent before it
// has been relayed.
const QByteArray marker = chatFrame(QStringLiteral("fin"));

using Room = std::vector<std::unique_ptr<ChatTestClient>>;

} // namespace

// The reference relay and parloir, given the same exchange, send the same bytes
// to every client: the benchmarks that measure one against the other then
// compare the same work.
class tst_referencerelay : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sameBytesAsParloir_data();
    void sameBytesAsParloir();

private:
    static void connectRoom(quint16 port, const QProcess &program, Room &room);

    std::unique_ptr<QProcess> parloir, reference;
};

// Connects the clients one after the other, each once the relay has announced
// it to the clients before it; the first retries while the relay starts.
void tst_referencerelay::connectRoom(quint16 port, const QProcess &program, Room &room)
{
    for (int i = 0; i < roomSize; ++i) {
        std::unique_ptr<ChatTestClient> client;
        if (i == 0) {
            client = connectWhenListening(program, port);
        } else {
            client.reset(new ChatTestClient);
            client->connectToServer(5000, port);
        }
        QVERIFY2(client && client->socket.state() == QAbstractSocket::ConnectedState,
            qPrintable(QStringLiteral("client %1 of port %2: %3")
                           .arg(i)
                           .arg(port)
                           .arg(client ? client->socket.errorString()
                                       : QStringLiteral("the relay never listened"))));
        room.push_back(std::move(client));
        // Waiting here fixes the order of arrival, so both relays announce the same joins to the
        // same clients. Client j has one frame for each client after it: when client 2 has
        // connected, client 0 must hold 2 - 0 = 2 and client 1 must hold 1.
        for (int j = 0; j < i; ++j)
            QTRY_COMPARE(room[size_t(j)]->frames().size(), i - j);
    }
}

void tst_referencerelay::init()
{
    parloir = ProgramProcess::start(TargetProgram::command(QStringLiteral("parloir")));
    reference = ProgramProcess::start(TargetProgram::commandIn(QStringLiteral("tools/refrelay"),
        QStringLiteral("parloir-reference"), { "--port", QString::number(referencePort) }));
    // Started means only that the process runs; connectRoom waits until it listens.
    QVERIFY2(parloir->waitForStarted(10000), qPrintable(parloir->errorString()));
    QVERIFY2(reference->waitForStarted(10000), qPrintable(reference->errorString()));
}

void tst_referencerelay::cleanup()
{
    ProgramProcess::stop(parloir);
    ProgramProcess::stop(reference);
}

void tst_referencerelay::sameBytesAsParloir_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<QByteArrayList>("pieces"); // written one after the other, with a pause

    // 000A announces 10 bytes: the text's byte count, 00000006, then three UTF-16 units, 0061 0062
    // 0063.
    QTest::newRow("abc") << 0 << QByteArrayList { hex("000A00000006006100620063") };
    QTest::newRow("1 byte, then the rest")
        << 0 << QByteArrayList { hex("00"), hex("0A00000006006100620063") };
    QTest::newRow("length, then the rest")
        << 0 << QByteArrayList { hex("000A"), hex("00000006006100620063") };
    QTest::newRow("two frames in one write")
        << 0 << QByteArrayList { chatFrames({ QStringLiteral("un"), QStringLiteral("deux") }) };
    QTest::newRow("from the last client")
        << 2 << QByteArrayList { chatFrame(QStringLiteral("trois")) };
    QTest::newRow("empty text") << 0 << QByteArrayList { hex("000400000000") };
    QTest::newRow("null text") << 0 << QByteArrayList { hex("0004FFFFFFFF") };
    QTest::newRow("beyond Latin-1") << 1
                                    << QByteArrayList { chatFrame(QString::fromUtf8(
                                           "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")) };
    // 4 bytes of count and 32765 * 2 of text make 65534; one more character would make 65536, past
    // what the 16-bit length can say.
    QTest::newRow("longest text") << 0 << QByteArrayList { chatFrame(QString(32765, 'x')) };
    QTest::newRow("length 0 between texts")
        << 0
        << QByteArrayList { chatFrame(QStringLiteral("avant")) + hex("0000")
               + chatFrame(QStringLiteral("après")) };
    QTest::newRow("length 3") << 0 << QByteArrayList { hex("0003000000") };
    QTest::newRow("odd byte count") << 0 << QByteArrayList { hex("00050000000161") };
    QTest::newRow("byte count past the frame") << 0 << QByteArrayList { hex("0006000000040061") };
    QTest::newRow("text with bytes to spare")
        << 0 << QByteArrayList { hex("000A0000000200610062FFFF") };
    QTest::newRow("null text with bytes to spare")
        << 0 << QByteArrayList { hex("0006FFFFFFFF0061") };
    // The first piece already holds the whole text, a, but the frame announces 10 bytes and only 6
    // have come: 4 are due in the second piece.
    QTest::newRow("text with bytes to spare, in two pieces")
        << 0 << QByteArrayList { hex("000A000000020061"), hex("0062FFFF") };
    QTest::newRow("odd byte count with bytes to spare")
        << 0 << QByteArrayList { hex("000800000003006100FF") };
    QTest::newRow("byte count just under the null marker")
        << 0 << QByteArrayList { hex("0004FFFFFFFE") };
}

void tst_referencerelay::sameBytesAsParloir()
{
    QFETCH(int, sender);
    QFETCH(QByteArrayList, pieces);

    Room ours, theirs;
    connectRoom(chatPort, *parloir, ours);
    // A failed check in connectRoom returns from connectRoom alone; going on would index a room
    // that is not full.
    if (QTest::currentTestFailed())
        return;
    connectRoom(referencePort, *reference, theirs);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < roomSize; ++i) {
        QCOMPARE(theirs[size_t(i)]->received.toHex(), ours[size_t(i)]->received.toHex());
        ours[size_t(i)]->received.clear();
        theirs[size_t(i)]->received.clear();
    }

    for (const QByteArray &piece : pieces) {
        ours[size_t(sender)]->send(piece);
        theirs[size_t(sender)]->send(piece);
        // Runs the event loop and keeps the pieces apart, so that a cut frame reaches the relay in
        // parts.
        QTest::qWait(50);
    }
    ours[size_t(sender)]->send(marker);
    theirs[size_t(sender)]->send(marker);
    for (int i = 0; i < roomSize; ++i) {
        // The sender gets its own marker back as well. If a relay dropped it over a malformed
        // frame, the marker would not come and the wait would fail.
        QTRY_VERIFY(ours[size_t(i)]->received.endsWith(marker));
        QTRY_VERIFY(theirs[size_t(i)]->received.endsWith(marker));
        QCOMPARE(theirs[size_t(i)]->received.toHex(), ours[size_t(i)]->received.toHex());
        ours[size_t(i)]->received.clear();
        theirs[size_t(i)]->received.clear();
    }

    // The middle client leaves: the two others hear of it.
    ours[1]->socket.disconnectFromHost();
    theirs[1]->socket.disconnectFromHost();
    for (size_t i : { size_t(0), size_t(2) }) {
        QTRY_VERIFY(ours[i]->received.endsWith(leaveFrame));
        QTRY_VERIFY(theirs[i]->received.endsWith(leaveFrame));
        QCOMPARE(theirs[i]->received.toHex(), ours[i]->received.toHex());
    }
}

QTEST_GUILESS_MAIN(tst_referencerelay)
#include "tst_referencerelay.moc"
