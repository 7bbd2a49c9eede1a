#ifndef CHATTESTCLIENT_H
#define CHATTESTCLIENT_H

#include <QByteArray>
#include <QDataStream>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>

#include "chatwire.h"
#include "progresswait.h"

// Bytes written as hexadecimal digits, "000A00000006...".
inline QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// The bytes of one chat frame as a well-behaved client writes it.
inline QByteArray chatFrame(const QString &text)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint16(0) << text;
    qToBigEndian<quint16>(quint16(frame.size() - 2), frame.data());
    return frame;
}

inline QByteArray chatFrames(const QStringList &texts)
{
    QByteArray frames;
    for (const QString &text : texts)
        frames += chatFrame(text);
    return frames;
}

// The port the program listens on, and the one the relay of an in-process
// test got (its fixture sets it), which the clients connect to by default.
const quint16 chatPort = 50885;
inline quint16 relayPort = chatPort;
const QString joinNotice = QString::fromStdU16String(chatwire::joinNotice);
const QString leaveNotice = QString::fromStdU16String(chatwire::leaveNotice);

// The two notices as they travel, byte for byte: a frame length of 100 and of
// 88, the text's byte count, then its UTF-16 code units ("é" is 00 E9).
const QByteArray joinFrame
    = hex("006400000060"
          "003C0065006D003E0055006E0020006E006F0075007600650061007500200063"
          "006C00690065006E00740020007600690065006E007400200064006500200073"
          "006500200063006F006E006E00650063007400650072003C002F0065006D003E");
const QByteArray leaveFrame = hex("005800000054"
                                  "003C0065006D003E0055006E00200063006C00690065006E0074002000760069"
                                  "0065006E00740020006400650020007300650020006400E90063006F006E006E"
                                  "00650063007400650072003C002F0065006D003E");

// Waits until `client` has received as many bytes as `expected` (3 s at
// most, a relay in good health takes milliseconds), then
// compares all it has received with them: a wrong byte fails at once, and
// anything received before the bytes awaited, or instead of them, shows.
#define COMPARE_RECEIVED(client, expected)                                                         \
    do {                                                                                           \
        if (!waitUntil([&]() { return (client)->received.size() >= (expected).size(); }, soonMs))  \
            QVERIFY2((client)->received.size() >= (expected).size(),                               \
                qPrintable(QStringLiteral("%1 bytes received of the %2 awaited")                   \
                               .arg((client)->received.size())                                     \
                               .arg((expected).size())));                                          \
        QCOMPARE((client)->received, expected);                                                    \
    } while (false)

// A chat client on loopback that keeps every byte it receives.
class ChatTestClient : public QObject {
public:
    ChatTestClient()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
    }

    bool connectToServer(int timeoutMs = 5000, quint16 port = relayPort)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(timeoutMs);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // From now on, takes at most `chunk` bytes every `periodMs`: a reader that
    // is slow but never stops draining.
    void readSlowly(int chunk, int periodMs)
    {
        disconnect(&socket, &QTcpSocket::readyRead, this, nullptr);
        socket.setReadBufferSize(chunk);
        connect(&pace, &QTimer::timeout, this, [this, chunk] { received += socket.read(chunk); });
        pace.start(periodMs);
    }

    // Takes the complete frames received so far out of `received`, calling
    // `each` with every one, raw and valid only during the call, in order;
    // returns how many there were. For a client that receives more than is
    // worth keeping.
    template <typename Each> int consumeFrames(Each each)
    {
        int end = 0;
        const int count = walkFrames(
            [&](int at, int size) {
                each(QByteArray::fromRawData(received.constData() + at, size));
            },
            &end);
        received.remove(0, end);
        return count;
    }

    // How many complete frames have been received so far.
    int frameCount() const
    {
        return walkFrames([](int, int) {});
    }

    // The complete frames received so far, raw.
    QList<QByteArray> frames() const
    {
        QList<QByteArray> result;
        walkFrames([&](int at, int size) { result << received.mid(at, size); });
        return result;
    }

    // The texts of the complete frames received so far.
    QStringList texts() const
    {
        QStringList result;
        for (const QByteArray &frame : frames()) {
            QDataStream in(frame.mid(2));
            QString text;
            in >> text;
            result << text;
        }
        return result;
    }

    QTcpSocket socket;
    QByteArray received;

private:
    // Walks the complete frames received, each delimited by its length field,
    // calling `each` with the offset and size of every one, in order; returns
    // how many there are, and puts where the last one ends in `end` if given.
    template <typename Each> int walkFrames(Each each, int *end = nullptr) const
    {
        int count = 0;
        int at = 0;
        while (received.size() - at >= 2) {
            const int length = qFromBigEndian<quint16>(received.constData() + at);
            if (received.size() - at - 2 < length)
                break;
            each(at, 2 + length);
            ++count;
            at += 2 + length;
        }
        if (end)
            *end = at;
        return count;
    }

    QTimer pace;
};

// A first client that doubles as the probe of a relay just started: it retries
// until `program` listens on `port`, for 20 s at most or until it ends.
inline std::unique_ptr<ChatTestClient> connectWhenListening(
    const QProcess &program, quint16 port = chatPort)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000 && program.state() != QProcess::NotRunning) {
        std::unique_ptr<ChatTestClient> client(new ChatTestClient);
        if (client->connectToServer(1000, port))
            return client;
        QTest::qWait(100);
    }
    return nullptr;
}

#endif // CHATTESTCLIENT_H
