// parloir-crowds: crowds, bursts and churn beside a healthy pair, against a
// running relay (a benchmark, not a test). A talker sends a short text every
// 100 ms and a listener, which only reads, times each one; beside them one of
// the crowds below. Prints how late the short texts were and how many
// arrived, whether either of the pair was cut, what became of the crowd, and
// the relay's memory: idle, at its peak, and 10 s after the crowd has gone.
// The pair runs on a thread and an epoll loop of its own, on the same cores as
// the crowd: a short text's delay is the relay's, not the time the crowd's
// loop spends sending or draining a flood of its own.
//
// Cases (--case):
//   addresses   --crowd N silent readers, each from an address of its own
//               (127.1.x.y, or with --ipv6 a /64 of its own, fd00:23:0:N::1,
//               which must be on the loopback), each reconnecting as soon as it
//               is cut or turned away; every 500 ms a newcomer from yet another
//               address (127.0.0.3, fd00:23:ffff::1) says one text at once, and
//               leaves 1 s after the listener has heard it.
//   partial     --crowd N connections, each holding all but the last byte of a
//               longest frame.
//   padding     --crowd N connections, each holding all but the last byte of a
//               longest frame of an empty text padded to 65,535 bytes, which it
//               completes every 20 s before starting the next.
//   junk        --crowd N connections, each sending a one-byte frame a second.
//   burst       --crowd N senders of 50 longest texts each, all at once, each
//               reading all it receives.
//   churn       4 connections opened and closed flat out beside --crowd N
//               readers that drain.
//   passing     --rate R connections a second (default 500), each sending a
//               short text and closing, beside --crowd N readers that drain.
// The crowd comes 1 s after the pair has settled and goes at --duration S
// (default 20) seconds; the run ends 10 s later.
#include "aideversion.h"
#include "chatwire.h"
#include "procstat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads what has come on `fd`, `most` reads of the scratch's size at the most
// (0: until nothing is left), handing the size of each piece to `take`; false
// once the connection has ended.
template <typename Take> bool readSome(int fd, std::vector<uint8_t> &scratch, int most, Take take)
{
    for (int reads = 0; most == 0 || reads < most; ++reads) {
        const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            take(n);
            if (n < ssize_t(scratch.size()))
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

std::vector<uint8_t> frameOf(const std::string &text)
{
    return chatwire::frameOf(std::u16string(text.begin(), text.end()));
}

// An address to connect to or from, IPv4 or IPv6.
struct Address {
    sockaddr_storage storage = {};
    socklen_t size = 0;
};

Address addressOf(const std::string &host, uint16_t port)
{
    Address a;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a.storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.size = sizeof *v6;
    } else {
        std::fprintf(stderr, "parloir-crowds: not an address: %s\n", host.c_str());
        std::exit(2);
    }
    return a;
}

// A non-blocking connection begun from `local` (when given) to `server`; -1
// when the socket could not even be made.
int begin(const Address &server, const Address *local)
{
    const int fd
        = ::socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (local
        && ::bind(fd, reinterpret_cast<const sockaddr *>(&local->storage), local->size) != 0) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&server.storage), server.size) != 0
        && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectBlocking(const Address &server, double patience)
{
    const double until = now() + patience;
    for (;;) {
        const int fd = ::socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0
            && ::connect(fd, reinterpret_cast<const sockaddr *>(&server.storage), server.size)
                == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        if (now() >= until) {
            std::perror("parloir-crowds: connect");
            std::exit(1);
        }
        ::usleep(50 * 1000);
    }
}

// What the pair's thread and the crowd's loop share, under `lock`.
struct PairShared {
    std::mutex lock;
    // When the crowd came, and the talker began (-1 before).
    double start = -1;
    // When (now()) the listener heard each newcomer's text, -1 until then;
    // the crowd's loop adds one for each newcomer it starts.
    std::vector<double> newcomerHeardAt;
    // When (s after the crowd came) one of the pair was first cut, and which.
    double cutAt = -1;
    const char *cut = "";
};

// The healthy pair, on its own epoll loop until `end`: the talker sends a short
// text every 100 ms from the crowd's coming to `crowdEnd`; the listener times
// each one, from the moment its bytes were received, and notes the
// newcomers' texts. Both read all they are sent. Fills `sentAt` and `delays`
// (ms, -1 for a text never heard).
void runPair(int listenerFd, int talkerFd, double crowdEnd, double end, PairShared &shared,
    std::vector<double> &sentAt, std::vector<double> &delays)
{
    const int loop = ::epoll_create1(EPOLL_CLOEXEC);
    int fds[2] = { listenerFd, talkerFd };
    bool open[2] = { true, true };
    for (int i = 0; i < 2; ++i) {
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = uint32_t(i);
        ::epoll_ctl(loop, EPOLL_CTL_ADD, fds[i], &event);
    }
    std::vector<uint8_t> scratch(256 * 1024);
    std::vector<uint8_t> heard; // the listener's bytes not yet framed
    std::vector<uint8_t> out; // the talker's bytes not yet sent
    bool waitingOut = false;
    double start = -1;
    const double begun = now();

    auto sendOut = [&] {
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(
                talkerFd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        out.erase(out.begin(), out.begin() + long(sent));
        if (open[1] && waitingOut != !out.empty()) {
            waitingOut = !out.empty();
            epoll_event event = {};
            event.events = EPOLLIN | EPOLLRDHUP | (waitingOut ? uint32_t(EPOLLOUT) : 0u);
            event.data.u32 = 1;
            ::epoll_ctl(loop, EPOLL_CTL_MOD, talkerFd, &event);
        }
    };
    // The listener's complete frames: the talker's texts timed, newcomers' noted.
    auto frames = [&](double at) {
        chatwire::takeFrames(heard, [&](const uint8_t *text, size_t units) {
            if (units < 2 || (text[1] != 'h' && text[1] != 'n'))
                return;
            const size_t sequence = chatwire::numberAfterTag(text, units);
            if (text[1] == 'h' && sequence < sentAt.size() && delays[sequence] < 0)
                delays[sequence] = (at - sentAt[sequence]) * 1000;
            if (text[1] == 'n') {
                std::lock_guard<std::mutex> guard(shared.lock);
                if (sequence < shared.newcomerHeardAt.size()
                    && shared.newcomerHeardAt[sequence] < 0)
                    shared.newcomerHeardAt[sequence] = at;
            }
        });
    };

    while (now() < end) {
        if (start < 0) {
            std::lock_guard<std::mutex> guard(shared.lock);
            start = shared.start;
        }
        const double instant = now();
        const double nextText = start + double(sentAt.size()) * 0.1;
        if (start >= 0 && instant < crowdEnd && instant >= nextText && open[1]) {
            const std::vector<uint8_t> frame = frameOf("h" + std::to_string(sentAt.size()));
            sentAt.push_back(instant);
            delays.push_back(-1);
            out.insert(out.end(), frame.begin(), frame.end());
            sendOut();
        }
        // Until the next text is due (1 ms while the crowd has not come).
        int timeout = 1;
        if (start >= 0)
            timeout = int(std::min(50.0, std::max(0.0, (nextText - now()) * 1000 + 1)));
        epoll_event events[2];
        const int ready = ::epoll_wait(loop, events, 2, timeout);
        for (int e = 0; e < ready; ++e) {
            const int which = int(events[e].data.u32);
            if (!open[which])
                continue;
            if (which == 1 && (events[e].events & EPOLLOUT))
                sendOut();
            if (!(events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                continue;
            // At most 1 MB a turn from either (the loop is level-triggered,
            // the rest comes next turn): the talker keeps its pace through a
            // burst.
            const bool stillOpen = readSome(fds[which], scratch, 4, [&](ssize_t n) {
                if (which == 0) {
                    heard.insert(heard.end(), scratch.begin(), scratch.begin() + n);
                    frames(now());
                }
            });
            if (stillOpen)
                continue;
            open[which] = false;
            ::epoll_ctl(loop, EPOLL_CTL_DEL, fds[which], nullptr);
            std::lock_guard<std::mutex> guard(shared.lock);
            if (shared.cutAt < 0) {
                shared.cutAt = now() - (start >= 0 ? start : begun);
                shared.cut = which == 0 ? "listener" : "talker";
            }
        }
    }
    ::close(loop);
}

enum Kind { Member, Newcomer, Passing, Churner };

struct Connection {
    int fd = -1;
    Kind kind = Member;
    int index = 0;
    bool connected = false;
    std::vector<uint8_t> out; // bytes still to send
    size_t sent = 0;
    double since = 0;
    double nextAt = 0; // padding and junk: when to send next
    bool endedByRelay = false;
};

const char usage[]
    = "usage: parloir-crowds --server-pid PID --case CASE [--host H] [--port P]\n"
      "                      [--crowd N] [--ipv6] [--rate R] [--duration S]\n"
      "  CASE: addresses, partial, padding, junk, burst, churn, passing (see the source).\n";

} // namespace

int main(int argc, char *argv[])
{
    if (repondreAideVersion(argc, argv, "parloir-crowds", usage))
        return 0;
    std::string host = "127.0.0.1";
    uint16_t port = 50885;
    pid_t server = 0;
    std::string caseName;
    int crowd = 400;
    bool ipv6 = false;
    int rate = 500;
    double duration = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--ipv6") {
            ipv6 = true;
            continue;
        }
        if (++i >= argc)
            return optionInconnue("parloir-crowds", option.c_str(), usage);
        if (option == "--host")
            host = value;
        else if (option == "--port")
            port = uint16_t(std::atoi(value));
        else if (option == "--server-pid")
            server = pid_t(std::atoi(value));
        else if (option == "--case")
            caseName = value;
        else if (option == "--crowd")
            crowd = std::atoi(value);
        else if (option == "--rate")
            rate = std::atoi(value);
        else if (option == "--duration")
            duration = std::atof(value);
        else
            return optionInconnue("parloir-crowds", option.c_str(), usage);
    }
    static const char *cases[]
        = { "addresses", "partial", "padding", "junk", "burst", "churn", "passing" };
    if (server <= 0 || crowd < 0 || rate < 1 || duration < 1
        || std::find_if(
               std::begin(cases), std::end(cases), [&](const char *c) { return caseName == c; })
            == std::end(cases)) {
        std::fputs(usage, stderr);
        return 2;
    }
    rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (ipv6 && host == "127.0.0.1")
        host = "::1";
    const Address relay = addressOf(host, port);

    const int loop = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Connection *> byFd(size_t(files.rlim_cur), nullptr);
    std::vector<Connection> pool(size_t(crowd) + 4096);
    size_t poolNext = 0;
    std::vector<Connection *> freeList;
    auto take = [&]() -> Connection * {
        if (!freeList.empty()) {
            Connection *c = freeList.back();
            freeList.pop_back();
            *c = Connection();
            return c;
        }
        if (poolNext < pool.size())
            return &pool[poolNext++];
        return nullptr;
    };
    auto watch = [&](Connection *c, uint32_t events, int operation) {
        epoll_event event = {};
        event.events = events;
        event.data.ptr = c;
        ::epoll_ctl(loop, operation, c->fd, &event);
    };
    auto release = [&](Connection *c) {
        if (c->fd >= 0) {
            ::epoll_ctl(loop, EPOLL_CTL_DEL, c->fd, nullptr);
            ::close(c->fd);
        }
        c->fd = -1;
        freeList.push_back(c);
    };

    const int listenerFd = connectBlocking(relay, 20);
    const int talkerFd = connectBlocking(relay, 5);

    std::vector<uint8_t> scratch(256 * 1024);
    long long crowdEnded = 0, reconnects = 0, churned = 0;

    // Newcomers: when each began, and (ms after that) when the listener heard
    // its text, as the pair's thread last told.
    std::vector<double> newcomerAt, newcomerHeard;
    std::vector<Connection *> newcomers;
    PairShared shared;
    std::vector<double> sentAt, delays;

    // The crowd's members, each from its own address where the case asks.
    auto memberAddress = [&](int i) {
        char text[64];
        if (ipv6)
            std::snprintf(text, sizeof text, "fd00:23:0:%x::1", i + 1);
        else
            std::snprintf(text, sizeof text, "127.1.%d.%d", (i + 1) / 256, (i + 1) % 256);
        return addressOf(text, 0);
    };
    std::vector<Address> memberAddresses;
    const Address newcomerAddress = addressOf(ipv6 ? "fd00:23:ffff::1" : "127.0.0.3", 0);

    std::vector<uint8_t> longest = frameOf(std::string(32765, 'l'));
    // An empty text padded to 65,535 bytes after the length field.
    std::vector<uint8_t> padded(2 + 65535, 0);
    padded[0] = padded[1] = 0xFF;
    const std::vector<uint8_t> junkFrame = { 0x00, 0x01, 0x58 };

    auto queue = [&](Connection *c, const std::vector<uint8_t> &bytes, size_t from, size_t to) {
        c->out.insert(c->out.end(), bytes.begin() + long(from), bytes.begin() + long(to));
    };
    auto flush = [&](Connection *c) {
        while (c->sent < c->out.size()) {
            const ssize_t n = ::send(c->fd, c->out.data() + c->sent, c->out.size() - c->sent,
                MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            c->sent += size_t(n);
        }
        if (c->sent == c->out.size()) {
            c->out.clear();
            c->sent = 0;
        }
        watch(c, EPOLLIN | EPOLLRDHUP | (c->out.empty() ? 0u : uint32_t(EPOLLOUT)), EPOLL_CTL_MOD);
    };
    auto startMember = [&](int i, Kind kind) -> Connection * {
        Connection *c = take();
        if (!c)
            return nullptr;
        const Address *local = caseName == "addresses" ? &memberAddresses[size_t(i)] : nullptr;
        if (kind == Newcomer)
            local = &newcomerAddress;
        c->fd = begin(relay, local);
        if (c->fd < 0) {
            freeList.push_back(c);
            return nullptr;
        }
        c->kind = kind;
        c->index = i;
        c->since = now();
        watch(c, EPOLLOUT | EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        return c;
    };

    // Settle, then note the relay's idle size.
    const double settleUntil = now() + 1;
    bool crowdOn = false, crowdGone = false;
    const double crowdAt = settleUntil;
    const double crowdEnd = crowdAt + duration;
    const double end = crowdEnd + 10;
    std::thread pair(runPair, listenerFd, talkerFd, crowdEnd, end, std::ref(shared),
        std::ref(sentAt), std::ref(delays));
    long idleKiB = -1, peakKiB = 0, afterKiB = -1;
    double nextNewcomer = 0, nextPassing = 0, nextSample = 0;
    double lastCrowdEnded = -1;
    int churnInFlight = 0;
    // A connection that ended is let go; in the addresses case a member of the
    // crowd comes straight back from the same address while the crowd is on.
    auto releaseOrReconnect = [&](Connection *c) {
        const bool again = c->kind == Member && caseName == "addresses" && !crowdGone;
        const int index = c->index;
        release(c);
        if (again) {
            ++reconnects;
            startMember(index, Member);
        }
    };

    while (now() < end) {
        const double instant = now();
        if (idleKiB < 0 && instant >= settleUntil - 0.2)
            idleKiB = processStatusKiB(server, "VmRSS:");
        if (instant >= nextSample) {
            peakKiB = std::max(peakKiB, processStatusKiB(server, "VmRSS:"));
            nextSample = instant + 0.05;
        }
        if (!crowdOn && instant >= crowdAt) {
            crowdOn = true;
            {
                std::lock_guard<std::mutex> guard(shared.lock);
                shared.start = instant;
            }
            if (caseName == "addresses")
                for (int i = 0; i < crowd; ++i)
                    memberAddresses.push_back(memberAddress(i));
            for (int i = 0; i < crowd; ++i)
                startMember(i, Member);
            nextNewcomer = instant + 1;
        }
        if (crowdOn && !crowdGone) {
            // Newcomers until 3 s before the crowd goes, so that each has time.
            if (caseName == "addresses" && instant >= nextNewcomer && instant < crowdEnd - 3) {
                newcomerAt.push_back(instant);
                newcomerHeard.push_back(-1);
                {
                    std::lock_guard<std::mutex> guard(shared.lock);
                    shared.newcomerHeardAt.push_back(-1);
                }
                newcomers.push_back(startMember(int(newcomerAt.size() - 1), Newcomer));
                nextNewcomer = instant + 0.5;
            }
            if (caseName == "churn")
                while (churnInFlight < 4) {
                    startMember(0, Churner);
                    ++churnInFlight;
                }
            if (caseName == "passing")
                while (nextPassing <= instant) {
                    startMember(0, Passing);
                    nextPassing = std::max(nextPassing, instant - 0.1) + 1.0 / rate;
                }
        }
        if (crowdOn && !crowdGone && instant >= crowdEnd) {
            crowdGone = true;
            for (Connection &c : pool)
                if (c.fd >= 0)
                    release(&c);
        }
        if (crowdGone && afterKiB < 0 && instant >= crowdEnd + 10 - 0.1)
            afterKiB = processStatusKiB(server, "VmRSS:");
        // Each newcomer leaves 1 s after its text was heard.
        if (!newcomers.empty()) {
            std::lock_guard<std::mutex> guard(shared.lock);
            for (size_t n = 0; n < newcomers.size(); ++n)
                if (newcomerHeard[n] < 0 && shared.newcomerHeardAt[n] >= 0)
                    newcomerHeard[n] = (shared.newcomerHeardAt[n] - newcomerAt[n]) * 1000;
        }
        for (size_t n = 0; n < newcomers.size(); ++n)
            if (newcomers[n] && newcomerHeard[n] >= 0
                && instant >= newcomerAt[n] + newcomerHeard[n] / 1000 + 1) {
                if (newcomers[n]->fd >= 0 && newcomers[n]->kind == Newcomer
                    && newcomers[n]->index == int(n))
                    release(newcomers[n]);
                newcomers[n] = nullptr;
            }
        // Padding and junk: each member's next piece on its time.
        if (crowdOn && !crowdGone && (caseName == "padding" || caseName == "junk"))
            for (size_t i = 0; i < poolNext; ++i) {
                Connection &c = pool[i];
                if (c.fd < 0 || c.kind != Member || !c.connected || c.nextAt > instant)
                    continue;
                if (caseName == "junk") {
                    queue(&c, junkFrame, 0, junkFrame.size());
                    c.nextAt = instant + 1;
                } else {
                    queue(&c, padded, padded.size() - 1, padded.size());
                    queue(&c, padded, 0, padded.size() - 1);
                    c.nextAt = instant + 20;
                }
                flush(&c);
            }

        epoll_event events[256];
        const int ready = ::epoll_wait(loop, events, 256, 2);
        for (int e = 0; e < ready; ++e) {
            Connection *c = static_cast<Connection *>(events[e].data.ptr);
            if (c->fd < 0)
                continue;
            const uint32_t got = events[e].events;
            if (!c->connected && (got & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0 && !(got & (EPOLLERR | EPOLLHUP))) {
                    c->connected = true;
                    if (c->kind == Churner) {
                        ++churned;
                        --churnInFlight;
                        release(c);
                        continue;
                    }
                    if (c->kind == Newcomer) {
                        const std::vector<uint8_t> text = frameOf("n" + std::to_string(c->index));
                        queue(c, text, 0, text.size());
                    } else if (c->kind == Passing) {
                        const std::vector<uint8_t> text = frameOf("p");
                        queue(c, text, 0, text.size());
                    } else if (caseName == "partial" || caseName == "padding") {
                        queue(c, caseName == "partial" ? longest : padded, 0,
                            (caseName == "partial" ? longest : padded).size() - 1);
                        c->nextAt = instant + 20;
                    } else if (caseName == "burst") {
                        for (int t = 0; t < 50; ++t)
                            queue(c, longest, 0, longest.size());
                    }
                    flush(c);
                    if (c->kind == Passing && c->out.empty()) {
                        ++churned;
                        release(c);
                    }
                    continue;
                }
                // Refused, reset or never taken.
                if (c->kind == Churner)
                    --churnInFlight;
                releaseOrReconnect(c);
                continue;
            }
            if ((got & EPOLLOUT) && !c->out.empty()) {
                flush(c);
                if (c->kind == Passing && c->out.empty()) {
                    ++churned;
                    release(c);
                    continue;
                }
            }
            if (!(got & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                continue;
            if (readSome(c->fd, scratch, 0, [](ssize_t) {}))
                continue;
            if (c->kind == Member) {
                ++crowdEnded;
                lastCrowdEnded = now();
            }
            releaseOrReconnect(c);
        }
    }
    pair.join();
    for (size_t n = 0; n < newcomerHeard.size(); ++n)
        if (newcomerHeard[n] < 0 && shared.newcomerHeardAt[n] >= 0)
            newcomerHeard[n] = (shared.newcomerHeardAt[n] - newcomerAt[n]) * 1000;

    std::vector<double> sorted;
    int arrived = 0;
    for (double delay : delays) {
        arrived += delay >= 0;
        sorted.push_back(delay >= 0 ? delay : 1e18);
    }
    std::sort(sorted.begin(), sorted.end());
    auto shown = [](double ms) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", ms);
        return ms >= 1e17 ? std::string("none") : std::string(figure);
    };
    const double p99 = sorted.empty()
        ? 1e18
        : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    std::printf("case %s, crowd %d%s\n", caseName.c_str(), crowd, ipv6 ? ", IPv6" : "");
    std::printf("healthy texts: %d of %zu arrived, p99 %s ms, max %s ms\n", arrived, sorted.size(),
        shown(p99).c_str(), shown(sorted.empty() ? 1e18 : sorted.back()).c_str());
    if (shared.cutAt >= 0)
        std::printf("pair: the %s was cut %.2f s after the crowd came\n", shared.cut, shared.cutAt);
    else
        std::printf("pair: never cut\n");
    if (caseName == "addresses") {
        std::vector<double> served;
        for (double heardAfter : newcomerHeard)
            if (heardAfter >= 0)
                served.push_back(heardAfter);
        std::sort(served.begin(), served.end());
        std::printf("newcomers heard: %zu of %zu, median %s ms; crowd reconnections: %lld\n",
            served.size(), newcomerAt.size(),
            shown(served.empty() ? 1e18 : served[served.size() / 2]).c_str(), reconnects);
    }
    if (caseName == "churn" || caseName == "passing")
        std::printf("connections made and closed: %lld (%.0f a second)\n", churned,
            double(churned) / duration);
    if (caseName == "partial" || caseName == "padding" || caseName == "junk")
        std::printf("crowd connections ended by the relay: %lld of %d%s\n", crowdEnded, crowd,
            lastCrowdEnded >= 0 ? "" : " (none)");
    if (idleKiB >= 0)
        std::printf("relay memory: idle %.1f MiB, peak over idle %.1f MiB, 10 s after the crowd "
                    "went %.1f MiB over idle\n",
            idleKiB / 1024.0, (peakKiB - idleKiB) / 1024.0, (afterKiB - idleKiB) / 1024.0);
    return 0;
}
