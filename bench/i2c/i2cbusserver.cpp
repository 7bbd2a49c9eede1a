/*
 * Serves simulated I2C buses to programs over a Unix stream socket. Socket notifiers drive it: the
 * listener's accepts clients, and a client's collects incoming bytes in that client's pending
 * buffer, from which whole requests are cut and answered in order. Request times are converted to
 * microseconds since the origin before a bus sees them. served() reports a transaction after its
 * reply was sent or failed; a malformed request or a failed send ends the connection.
 */
#include "i2cbusserver.h"

#include "i2cbus.h"
#include "protocol.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

quint64 littleEndian(const QByteArray &bytes, int offset, int size)
{
    quint64 value = 0;
    // Begins with the highest byte, which comes last in the message: 34 12 gives 0x1234.
    for (int index = size - 1; index >= 0; --index)
        value = (value << 8) | static_cast<quint8>(bytes.at(offset + index));
    return value;
}

void appendLittleEndian(QByteArray *bytes, quint32 value)
{
    for (int index = 0; index < 4; ++index)
        bytes->append(static_cast<char>((value >> (8 * index)) & 0xFF));
}

bool sendAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // end the bench by default. A send may take only part of the data, so the loop continues
        // from there.
        const ssize_t sent = ::send(fd, data, size_t(left), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        left -= sent;
    }
    return true;
}

} // namespace

I2cBusServer::I2cBusServer(QObject *parent) : QObject(parent) { }

I2cBusServer::~I2cBusServer()
{
    close();
}

void I2cBusServer::addBus(int number, I2cBus *bus)
{
    buses.insert(number, bus);
}

bool I2cBusServer::listen(const QString &path, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the path needs a zero byte after it.
    if (size_t(encoded.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("socket path too long: %1").arg(path);
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));

    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0
        || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        // Closed only after the error text was made, since close() may change errno.
        if (listener >= 0)
            ::close(listener);
        listener = -1;
        return false;
    }
    socketPath = path;
    listenerNotifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(listenerNotifier, &QSocketNotifier::activated, this, [this] { acceptClients(); });
    return true;
}

void I2cBusServer::close()
{
    // Works on a copy of the keys, because dropClient() erases entries from the map.
    const QList<int> fds = clients.keys();
    for (const int fd : fds)
        dropClient(fd);
    if (listener >= 0) {
        // The notifier goes before the descriptor is closed, so that it never watches a closed or
        // reused number.
        delete listenerNotifier;
        listenerNotifier = nullptr;
        ::close(listener);
        listener = -1;
        QFile::remove(socketPath);
    }
}

void I2cBusServer::acceptClients()
{
    // One activation may stand for several waiting clients. The listener does not block, so
    // accept4() fails once the queue is empty and ends the loop.
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        Client client { fd, new QSocketNotifier(fd, QSocketNotifier::Read, this), QByteArray() };
        // Captures the descriptor and not the client, whose map entry may be gone when the signal
        // comes.
        connect(client.notifier, &QSocketNotifier::activated, this, [this, fd] { readClient(fd); });
        clients.insert(fd, client);
    }
}

void I2cBusServer::readClient(int fd)
{
    auto found = clients.find(fd);
    if (found == clients.end())
        return;
    char buffer[4096];
    // Empties the socket before serving. A stream keeps no message borders, so one round may bring
    // half a request or several.
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received > 0) {
            found->pending.append(buffer, int(received));
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The program closed its end or went away.
        dropClient(fd);
        return;
    }
    // Serving may drop the client, so look it up again each time.
    for (;;) {
        found = clients.find(fd);
        if (found == clients.end() || !serveOne(*found))
            return;
    }
}

// Handles at most one request. True means that one was consumed and another may be waiting; false
// stops readClient(), either for lack of bytes or because the client is gone.
bool I2cBusServer::serveOne(Client &client)
{
    if (client.pending.size() < BENCH_I2C_REQUEST_SIZE)
        return false;
    const QByteArray &request = client.pending;
    // The header has the kind in byte 0, the bus in 1, the address in 2 and 3, the length in 4 to
    // 7 and the time in 8 to 15.
    const int kind = static_cast<quint8>(request.at(0));
    const int busNumber = static_cast<quint8>(request.at(1));
    const quint8 address = static_cast<quint8>(littleEndian(request, 2, 2) & 0x7F);
    const quint32 length = quint32(littleEndian(request, 4, 4));
    const quint64 nanoseconds = littleEndian(request, 8, 8);
    if (kind == BENCH_I2C_KIND_HELLO && length == 0) {
        client.pending.remove(0, BENCH_I2C_REQUEST_SIZE);
        // A time before the origin counts as 0, as the unsigned subtraction would otherwise wrap
        // to a huge value. No reply is sent to this kind of request.
        emit programStarted(nanoseconds > origin ? (nanoseconds - origin) / 1000 : 0);
        return true;
    }
    // The length is checked before it is converted to int and used as a size. After a bad header
    // the start of the next request is unknown, so the connection cannot go on.
    if (length > BENCH_I2C_MAX_TRANSFER
        || (kind != BENCH_I2C_KIND_WRITE && kind != BENCH_I2C_KIND_READ)) {
        qWarning("bench-i2c server: malformed request, dropping the connection");
        // Copied first, because dropClient() destroys the entry that client refers to.
        const int fd = client.fd;
        dropClient(fd);
        return false;
    }
    // Only a write has data after its header; the length of a read is the number of bytes wanted.
    const int total = BENCH_I2C_REQUEST_SIZE + (kind == BENCH_I2C_KIND_WRITE ? int(length) : 0);
    // Nothing has been removed yet, so an incomplete write is parsed again from its header when
    // more bytes arrive.
    if (client.pending.size() < total)
        return false;

    const QByteArray payload
        = client.pending.mid(BENCH_I2C_REQUEST_SIZE, total - BENCH_I2C_REQUEST_SIZE);
    // request is a reference to this buffer, so its fields must be read before this point.
    client.pending.remove(0, total);
    const quint64 microseconds = nanoseconds > origin ? (nanoseconds - origin) / 1000 : 0;

    I2cBus *bus = buses.value(busNumber);
    int error = ENOENT;
    QByteArray bytes = payload;
    if (bus) {
        if (kind == BENCH_I2C_KIND_WRITE)
            error = bus->write(address, microseconds, payload);
        else
            error = bus->read(address, microseconds, int(length), &bytes);
    }

    // A reply starts with two 32-bit words, the result and the number of data bytes that follow. A
    // failure sends the negated errno in two's complement: an error of 6 goes out as FA FF FF FF,
    // then a zero count.
    QByteArray reply;
    if (error != 0) {
        appendLittleEndian(&reply, quint32(-error));
        appendLittleEndian(&reply, 0);
    } else if (kind == BENCH_I2C_KIND_WRITE) {
        appendLittleEndian(&reply, length);
        appendLittleEndian(&reply, 0);
    } else {
        appendLittleEndian(&reply, quint32(bytes.size()));
        appendLittleEndian(&reply, quint32(bytes.size()));
        reply += bytes;
    }
    // Copied because a slot of served() may drop the client, for example by calling close().
    const int fd = client.fd;
    const bool delivered = sendAll(fd, reply);
    // Emitted even if the reply was not delivered, since the bus call has already been made. A
    // failed read reports no bytes, a failed write those the program tried to send.
    emit served(microseconds, busNumber, address, kind == BENCH_I2C_KIND_READ, error,
        kind == BENCH_I2C_KIND_READ && error != 0 ? QByteArray() : bytes);
    if (!delivered) {
        dropClient(fd);
        return false;
    }
    return true;
}

void I2cBusServer::dropClient(int fd)
{
    auto found = clients.find(fd);
    if (found == clients.end())
        return;
    // Disabled at once but deleted later, because this may run inside the notifier's own signal.
    // Disabling must come before the descriptor is closed.
    found->notifier->setEnabled(false);
    found->notifier->deleteLater();
    ::close(fd);
    clients.erase(found);
}
