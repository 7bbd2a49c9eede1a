#include "referencerelay.h"

#include "chatwire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A queue is compacted once this much of it has been written.
const size_t writtenToCompact = 65536;
// How long accepting waits once the process is out of descriptors.
const int acceptPauseMs = 100;

const std::vector<uint8_t> joinFrame = chatwire::frameOf(chatwire::joinNotice);
const std::vector<uint8_t> leaveFrame = chatwire::frameOf(chatwire::leaveNotice);

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int listenOn(int family, uint16_t port)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1, zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound;
    if (family == AF_INET6) {
        // One socket for both families, as a dual-stack server listens.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

bool ReferenceRelay::listen(uint16_t port)
{
    listener = listenOn(AF_INET6, port);
    if (listener < 0 && errno != EADDRINUSE)
        listener = listenOn(AF_INET, port); // no IPv6 on this machine
    if (listener < 0)
        return false;
    epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = listener;
    return epoll >= 0 && epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) == 0;
}

void ReferenceRelay::run()
{
    epoll_event events[512];
    long long resumeAcceptAt = 0;
    for (;;) {
        int timeoutMs = -1;
        if (acceptPaused)
            timeoutMs = int(std::max(0LL, resumeAcceptAt - nowMs()));
        const int count = epoll_wait(epoll, events, 512, timeoutMs);
        if (count < 0 && errno != EINTR)
            return;
        if (acceptPaused && nowMs() >= resumeAcceptAt) {
            acceptPaused = false;
            epoll_event event = {};
            event.events = EPOLLIN;
            event.data.fd = listener;
            epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                acceptAll();
                if (acceptPaused)
                    resumeAcceptAt = nowMs() + acceptPauseMs;
                continue;
            }
            Client *client = size_t(fd) < byFd.size() ? byFd[size_t(fd)] : nullptr;
            if (!client)
                continue; // closed earlier in this turn
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                receive(client);
            if (!client->closed && (events[i].events & EPOLLOUT) && !client->dirty) {
                client->dirty = true;
                dirty.push_back(client);
            }
        }
        // Every client's queue in one send. A failed send drops that client,
        // which queues a leave notice to others: the loop takes them too.
        for (size_t i = 0; i < dirty.size(); ++i) {
            Client *client = dirty[i];
            client->dirty = false;
            if (!client->closed)
                flush(client);
        }
        dirty.clear();
        for (Client *client : leaving)
            delete client;
        leaving.clear();
    }
}

void ReferenceRelay::acceptAll()
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Level-triggered, the listener would wake every turn: it
                // rests until the pause is over.
                epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
                acceptPaused = true;
            }
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Announced to the clients already there, not to the newcomer.
        broadcast(joinFrame.data(), joinFrame.size());
        auto *client = new Client;
        client->fd = fd;
        if (byFd.size() <= size_t(fd))
            byFd.resize(size_t(fd) + 1, nullptr);
        byFd[size_t(fd)] = client;
        clients.push_back(client);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
}

void ReferenceRelay::receive(Client *client)
{
    const ssize_t count = recv(client->fd, chunk, sizeof chunk, 0);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop(client);
        return;
    }
    if (count < 0)
        return;
    // Frames are taken straight from the bytes just read; only the incomplete
    // end of them stays with the client.
    std::vector<uint8_t> &in = client->in;
    if (in.empty()) {
        const size_t taken = takeFrames(chunk, size_t(count));
        in.assign(chunk + taken, chunk + count);
    } else {
        in.insert(in.end(), chunk, chunk + count);
        in.erase(in.begin(), in.begin() + long(takeFrames(in.data(), in.size())));
    }
    if (in.empty())
        std::vector<uint8_t>().swap(in);
}

// Relays every complete frame of `bytes` and returns how many bytes they took.
// A body that holds one readable text (its byte count even and within the
// body, or the null marker) is relayed as that text, any surplus bytes
// skipped; any other frame is dropped whole.
size_t ReferenceRelay::takeFrames(const uint8_t *bytes, size_t held)
{
    size_t at = 0;
    while (held - at >= 2) {
        const size_t length = chatwire::read16(bytes + at);
        if (held - at - 2 < length)
            break;
        const uint8_t *body = bytes + at + 2;
        if (length >= 4) {
            const uint32_t textBytes = chatwire::read32(body);
            if (textBytes == 0xFFFFFFFFu) {
                broadcast(chatwire::nullFrame, sizeof chatwire::nullFrame);
            } else if (textBytes % 2 == 0 && textBytes == length - 4) {
                broadcast(bytes + at, 2 + length); // already as it is relayed
            } else if (textBytes % 2 == 0 && textBytes < length - 4) {
                frame.clear();
                chatwire::appendHeader(frame, textBytes);
                frame.insert(frame.end(), body + 4, body + 4 + textBytes);
                broadcast(frame.data(), frame.size());
            }
        }
        at += 2 + length;
    }
    return at;
}

void ReferenceRelay::broadcast(const uint8_t *bytes, size_t length)
{
    for (Client *client : clients) {
        client->out.insert(client->out.end(), bytes, bytes + length);
        if (!client->dirty) {
            client->dirty = true;
            dirty.push_back(client);
        }
    }
}

void ReferenceRelay::flush(Client *client)
{
    std::vector<uint8_t> &out = client->out;
    if (client->outStart < out.size()) {
        const ssize_t count = send(
            client->fd, out.data() + client->outStart, out.size() - client->outStart, MSG_NOSIGNAL);
        if (count > 0) {
            client->outStart += size_t(count);
        } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop(client);
            return;
        }
    }
    if (client->outStart == out.size()) {
        out.clear();
        client->outStart = 0;
    } else if (client->outStart > writtenToCompact && client->outStart * 2 > out.size()) {
        out.erase(out.begin(), out.begin() + long(client->outStart));
        client->outStart = 0;
    }
    watch(client, client->outStart < out.size());
}

void ReferenceRelay::watch(Client *client, bool write)
{
    if (client->writeWatched == write)
        return;
    epoll_event event = {};
    event.events = EPOLLIN | (write ? uint32_t(EPOLLOUT) : 0u);
    event.data.fd = client->fd;
    epoll_ctl(epoll, EPOLL_CTL_MOD, client->fd, &event);
    client->writeWatched = write;
}

void ReferenceRelay::drop(Client *client)
{
    if (client->closed)
        return;
    client->closed = true;
    epoll_ctl(epoll, EPOLL_CTL_DEL, client->fd, nullptr);
    close(client->fd);
    byFd[size_t(client->fd)] = nullptr;
    clients.erase(std::find(clients.begin(), clients.end(), client));
    leaving.push_back(client);
    // The departure, announced to those who remain.
    broadcast(leaveFrame.data(), leaveFrame.size());
}
