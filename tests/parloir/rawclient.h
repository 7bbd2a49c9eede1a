#ifndef RAWCLIENT_H
#define RAWCLIENT_H

#include "chattestclient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaType>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// How a connection has ended, as its client saw it.
enum class End { Open, Closed, Reset };
Q_DECLARE_METATYPE(End)

// A client on a bare socket, for what QTcpSocket will not do: never read,
// reset the connection, close only its sending half.
class RawClient {
public:
    // A connection not made within `connectTimeout` ms (0: the kernel's own
    // retries) is given up. `from`, when not 0, is the IPv4 address (host
    // order) it connects from, a loopback one.
    explicit RawClient(int receiveBuffer = 0, int connectTimeout = 0, quint32 from = 0)
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // What is left of it once closed (TIME_WAIT, on an ephemeral port)
        // must not keep a later test's server from listening on that port.
        const int reuse = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (receiveBuffer > 0)
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // A blocking connect waits no longer than the send timeout.
        const timeval timeout = { connectTimeout / 1000, connectTimeout % 1000 * 1000 };
        if (connectTimeout > 0)
            ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (from != 0) {
            sockaddr_in local = {};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from);
            ::bind(descriptor, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(relayPort);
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

    // Sends `bytes` over and over without waiting, until the kernel takes no
    // more or `most` bytes have gone; returns how many went.
    qint64 pour(const QByteArray &bytes, qint64 most)
    {
        const int flags = ::fcntl(descriptor, F_GETFL);
        ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
        qint64 sent = 0;
        while (sent < most) {
            const ssize_t n
                = ::send(descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::fcntl(descriptor, F_SETFL, flags);
        return sent;
    }

    // Takes at most `most` of the bytes waiting, without waiting for more;
    // returns how many. Once the connection has ended, `ending` tells how.
    qint64 takeSome(qint64 most)
    {
        char buffer[64 * 1024];
        qint64 got = 0;
        while (ending == End::Open && got < most) {
            const ssize_t n = ::recv(descriptor, buffer,
                size_t(qMin<qint64>(qint64(sizeof buffer), most - got)), MSG_DONTWAIT);
            if (n > 0)
                got += n;
            else if (n == 0)
                ending = End::Closed;
            else if (errno == ECONNRESET)
                ending = End::Reset;
            else if (errno != EINTR)
                break;
        }
        taken += got;
        return got;
    }
    // Reads all that comes until the connection ends, for `timeoutMs` at most.
    End readToEnd(int timeoutMs)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (ending == End::Open && elapsed.elapsed() < timeoutMs) {
            pollfd waiting = { descriptor, POLLIN, 0 };
            ::poll(&waiting, 1, int(qMax<qint64>(1, timeoutMs - elapsed.elapsed())));
            takeSome(std::numeric_limits<qint64>::max());
        }
        return ending;
    }

    // Bytes sent and not yet taken by the other end's kernel.
    qint64 unsent() const
    {
        int bytes = 0;
        ::ioctl(descriptor, SIOCOUTQ, &bytes);
        return bytes;
    }

    quint16 localPort() const
    {
        sockaddr_in address = {};
        socklen_t size = sizeof address;
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &size);
        return ntohs(address.sin_port);
    }
    void closeNow()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

    int handle() const { return descriptor; }

    bool connected = false;
    End ending = End::Open;
    qint64 taken = 0;

private:
    int descriptor = -1;
};

#endif // RAWCLIENT_H
