/*
 * Runs a chat client wholly on signals from the socket and from standard input. Once connected, it
 * watches standard input; each line typed goes out as a frame and joins awaitingEcho, and each
 * text received is printed and checked against the oldest one there. When input has ended and that
 * list is empty, the client disconnects, and finished carries the exit code out.
 */
#include "chatclient.h"

#include <QDataStream>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <unistd.h>

ChatClient::ChatClient(QObject *parent) : QObject(parent)
{
    connect(&socket, &QTcpSocket::connected, this, &ChatClient::onConnected);
    connect(&socket, &QTcpSocket::readyRead, this, &ChatClient::onReadyRead);
    connect(&socket, &QTcpSocket::disconnected, this, &ChatClient::onDisconnected);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(&socket, &QAbstractSocket::errorOccurred, this, &ChatClient::onError);
#else
    connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
        &ChatClient::onError);
#endif
}

void ChatClient::start(const QString &host, quint16 port)
{
    this->host = host;
    this->port = port;
    socket.connectToHost(host, port);
}

void ChatClient::onConnected()
{
    // Watched only from here on: lines piped in earlier wait in standard input instead of being
    // sent to a socket not yet connected.
    input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(input, &QSocketNotifier::activated, this, &ChatClient::onStandardInput);
}

void ChatClient::onStandardInput()
{
    char chunk[4096];
    // One read a call: a second could block with nothing left, and the notifier fires again while
    // there is more.
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count > 0) {
        typed.append(chunk, int(count));
        int end;
        while ((end = typed.indexOf('\n')) >= 0) {
            sendLine(typed.left(end));
            typed.remove(0, end + 1);
        }
        return;
    }
    // End of input (or an unreadable one): send what is left, then leave once
    // the relay has sent back what was sent, so that a script sees its own
    // lines come back; a relay that does not has echoWaitMs.
    input->setEnabled(false);
    inputEnded = true;
    if (!typed.isEmpty())
        sendLine(typed);
    typed.clear();
    QTimer::singleShot(echoWaitMs, this, [this] { socket.disconnectFromHost(); });
    leaveOnceEchoed();
}

void ChatClient::leaveOnceEchoed()
{
    if (inputEnded && awaitingEcho.isEmpty())
        socket.disconnectFromHost();
}

void ChatClient::sendLine(const QByteArray &line)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    // The length is not known yet: 0 holds its place until the text is written. For abc the frame
    // has 2 + 4 + 6 = 12 bytes, and the length becomes 10.
    out << quint16(0) << QString::fromUtf8(line);
    if (frame.size() - 2 > 0xFFFF) {
        std::fprintf(stderr, "parloir-client: line too long for one frame, not sent\n");
        return;
    }
    qToBigEndian<quint16>(quint16(frame.size() - 2), frame.data());
    socket.write(frame);
    // Kept as decoded, not as typed: bytes that are not UTF-8 were replaced in the text sent, and
    // the echo is compared with that.
    awaitingEcho.append(QString::fromUtf8(line));
}

void ChatClient::onReadyRead()
{
    received.append(socket.readAll());
    for (;;) {
        if (received.size() < 2)
            return;
        const int length = qFromBigEndian<quint16>(received.constData());
        if (received.size() < 2 + length)
            return;
        QDataStream in(received.mid(2, length));
        QString text;
        in >> text;
        // Removed before the status is looked at, so that a malformed frame is skipped and the
        // next starts at its own length.
        received.remove(0, 2 + length);
        if (in.status() != QDataStream::Ok) {
            std::fprintf(stderr, "parloir-client: malformed frame of %d bytes skipped\n", length);
            continue;
        }
        const QByteArray line = text.toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (!awaitingEcho.isEmpty() && text == awaitingEcho.constFirst())
            awaitingEcho.removeFirst();
        leaveOnceEchoed();
    }
}

void ChatClient::onDisconnected()
{
    if (!inputEnded)
        std::fprintf(stderr, "parloir-client: the server closed the connection\n");
    emit finished(0);
}

void ChatClient::onError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // reported by onDisconnected
    // Which relay, as the user gave it: a wrong host or port shows at once.
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    std::fprintf(stderr, "parloir-client: %s %s port %u: %s\n",
        connected ? "connection to" : "cannot reach", qPrintable(host), unsigned(port),
        qPrintable(socket.errorString()));
    // With a connection standing, the end is left to onDisconnected, which gives 0.
    if (!connected)
        emit finished(1);
}
