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
//   visits      every 2 s, --crowd N visitors from one address (127.0.0.4)
//               each sending 300 short texts, and leaving once it has had as
//               many bytes back; prints how many the relay closed first.
//   passing     --rate R connections a second (default 500), each sending a
//               short text and closing, beside --crowd N readers that drain.
//   readers     --crowd N readers that read 200 KB/s each, beside one client
//               that sends longest texts at 1 MB/s and reads all it gets;
//               prints how many readers the relay cut, and how much of what
//               the sender meant to send was still unsent at the end.
//   descriptors 20 readers each from an address of its own, then 1 s later
//               --crowd N connections, 8 from each address (127.2.x.y), each
//               saying one short text and then reading all it gets (run the
//               relay with few descriptors); prints how many of the first 20
//               and of the crowd the relay closed.
//   rotation    --crowd N readers that drain; 2 s later, 2 connections opened
//               and closed flat out, each from the next of --addresses A
//               (default 4000) loopback addresses (127.4.x.y); prints the
//               bytes each reader received a second from then on.
//   flaky       a client from 127.0.0.3 that stays 1/3 s, leaves and comes
//               again; every 2 s a newcomer from the same address says one
//               text at once and leaves 1 s after the listener heard it;
//               prints how many newcomers were never heard.
//   budget      --crowd N senders, each sending longest texts at 1.1 KB/s
//               (the first text of each begun at a point of its own, so that
//               texts end evenly over time) and reading all it gets, beside
//               30 clients that never read and reconnect as soon as they are
//               cut; prints how many of either the relay cut.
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

enum Kind { Member, Newcomer, Passing, Churner, Visitor, Reader, Sender, NonReader, First, Flaky };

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
    size_t received = 0; // visits: bytes received
    double credit = 0; // readers and senders: bytes they may read or send now
    size_t framePosition = 0; // senders: where in the longest frame they are
    long long queued = 0; // senders: bytes queued in all
    long long mostUnsent = 0; // senders: the most bytes queued and not yet sent
};

// Readers and non-readers do not read as bytes come: only the connection's
// end wakes them.
uint32_t interestOf(const Connection &c)
{
    const bool reads = c.kind != Reader && c.kind != NonReader;
    return EPOLLRDHUP | (reads ? uint32_t(EPOLLIN) : 0u)
        | (c.out.empty() ? 0u : uint32_t(EPOLLOUT));
}

const char usage[]
    = "usage: parloir-crowds --server-pid PID --case CASE [--host H] [--port P]\n"
      "                      [--crowd N] [--ipv6] [--rate R] [--addresses A] [--duration S]\n"
      "  CASE: addresses, partial, padding, junk, burst, churn, passing, visits, readers,\n"
      "  descriptors, rotation, flaky, budget (see the source).\n";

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
    int rotation = 4000;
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
        else if (option == "--addresses")
            rotation = std::atoi(value);
        else if (option == "--duration")
            duration = std::atof(value);
        else
            return optionInconnue("parloir-crowds", option.c_str(), usage);
    }
    static const char *cases[] = { "addresses", "partial", "padding", "junk", "burst", "churn",
        "passing", "visits", "readers", "descriptors", "rotation", "flaky", "budget" };
    if (server <= 0 || crowd < 0 || rate < 1 || rotation < 1 || rotation > 65000 || duration < 1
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
    long long crowdEnded = 0, reconnects = 0, churned = 0, visitors = 0, visitorsClosed = 0;
    long long firstsEnded = 0, sendersEnded = 0, nonReadersCut = 0, flakyVisits = 0, flakyCut = 0;
    long long nextRotation = 0;
    // Rotation: the readers' bytes when the churn began and when the crowd went.
    double rotationFrom = -1;
    long long rotationBytesFrom = 0, rotationBytesTo = -1, membersReceived = 0;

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
    const Address visitorAddress = addressOf(ipv6 ? "fd00:23:fffe::1" : "127.0.0.4", 0);
    std::vector<uint8_t> visit;
    for (int t = 0; t < 300; ++t) {
        const std::vector<uint8_t> text = frameOf("v");
        visit.insert(visit.end(), text.begin(), text.end());
    }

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
        watch(c, interestOf(*c), EPOLL_CTL_MOD);
    };
    auto groupAddress = [](int first, int second, int index) {
        char text[32];
        std::snprintf(text, sizeof text, "127.%d.%d.%d", first, second + index / 256, index % 256);
        return addressOf(text, 0);
    };
    auto startMember = [&](int i, Kind kind) -> Connection * {
        Connection *c = take();
        if (!c)
            return nullptr;
        const Address *local = caseName == "addresses" ? &memberAddresses[size_t(i)] : nullptr;
        if (kind == Newcomer)
            local = &newcomerAddress;
        if (kind == Visitor)
            local = &visitorAddress;
        if (kind == Flaky)
            local = &newcomerAddress;
        Address own;
        if (caseName == "descriptors") {
            own = kind == First ? groupAddress(3, 0, i + 1) : groupAddress(2, 0, i / 8 + 1);
            local = &own;
        }
        if (kind == Churner && caseName == "rotation") {
            own = groupAddress(4, 0, int(nextRotation++ % rotation) + 1);
            local = &own;
        }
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
    double nextNewcomer = 0, nextPassing = 0, nextSample = 0, nextVisits = 0, lastPace = 0;
    bool crowdMembersOn = false;
    double lastCrowdEnded = -1, firstCrowdEnded = -1;
    int churnInFlight = 0;
    // A connection that ended is let go; in the addresses case a member of the
    // crowd comes straight back from the same address while the crowd is on.
    auto releaseOrReconnect = [&](Connection *c) {
        const Kind kind = c->kind;
        const bool again = !crowdGone
            && ((kind == Member && caseName == "addresses") || kind == NonReader || kind == Flaky);
        const int index = c->index;
        release(c);
        if (again) {
            ++reconnects;
            startMember(index, kind);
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
            // The crowd of these cases is made below, on its own.
            const bool ownCrowd = caseName == "visits" || caseName == "readers"
                || caseName == "descriptors" || caseName == "flaky" || caseName == "budget";
            if (!ownCrowd)
                for (int i = 0; i < crowd; ++i)
                    startMember(i, Member);
            if (caseName == "readers") {
                for (int i = 0; i < crowd; ++i)
                    startMember(i, Reader);
                startMember(0, Sender);
            }
            if (caseName == "descriptors")
                for (int i = 0; i < 20; ++i)
                    startMember(i, First);
            if (caseName == "flaky")
                startMember(0, Flaky);
            if (caseName == "budget") {
                for (int i = 0; i < crowd; ++i)
                    startMember(i, Sender);
                for (int i = 0; i < 30; ++i)
                    startMember(i, NonReader);
            }
            nextNewcomer = instant + 1;
            nextVisits = instant;
            lastPace = instant;
        }
        if (crowdOn && !crowdGone && !crowdMembersOn && instant >= crowdAt + 1) {
            crowdMembersOn = true;
            if (caseName == "descriptors")
                for (int i = 0; i < crowd; ++i)
                    startMember(i, Member);
        }
        if (crowdOn && !crowdGone && caseName == "rotation" && rotationFrom < 0
            && instant >= crowdAt + 2) {
            rotationFrom = instant;
            rotationBytesFrom = membersReceived;
        }
        // Readers and senders at their pace, each 10 ms; the flaky client's
        // stays end.
        if (crowdOn && !crowdGone && instant >= lastPace + 0.01) {
            const double elapsed = instant - lastPace;
            lastPace = instant;
            for (size_t i = 0; i < poolNext; ++i) {
                Connection &c = pool[i];
                if (c.fd < 0 || !c.connected)
                    continue;
                if (c.kind == Flaky && instant >= c.since + 1.0 / 3) {
                    ++flakyVisits;
                    releaseOrReconnect(&c);
                    continue;
                }
                if (c.kind == Reader) {
                    c.credit = std::min(c.credit + 200000 * elapsed, 200000 * 0.1);
                    while (c.credit >= 1) {
                        const size_t most = std::min(scratch.size(), size_t(c.credit));
                        const ssize_t n = ::recv(c.fd, scratch.data(), most, MSG_DONTWAIT);
                        if (n <= 0)
                            break;
                        c.credit -= double(n);
                    }
                }
                if (c.kind == Sender) {
                    const double pace = caseName == "readers" ? 1000000 : 1100;
                    c.credit += pace * elapsed;
                    const size_t bytes = size_t(c.credit);
                    c.credit -= double(bytes);
                    for (size_t left = bytes; left > 0;) {
                        const size_t piece = std::min(left, longest.size() - c.framePosition);
                        queue(&c, longest, c.framePosition, c.framePosition + piece);
                        c.framePosition = (c.framePosition + piece) % longest.size();
                        left -= piece;
                    }
                    c.queued += (long long)bytes;
                    if (bytes > 0)
                        flush(&c);
                    c.mostUnsent = std::max(c.mostUnsent, (long long)(c.out.size() - c.sent));
                }
            }
        }
        if (crowdOn && !crowdGone) {
            // Newcomers until 3 s before the crowd goes, so that each has time.
            if ((caseName == "addresses" || caseName == "flaky") && instant >= nextNewcomer
                && instant < crowdEnd - 3) {
                newcomerAt.push_back(instant);
                newcomerHeard.push_back(-1);
                {
                    std::lock_guard<std::mutex> guard(shared.lock);
                    shared.newcomerHeardAt.push_back(-1);
                }
                newcomers.push_back(startMember(int(newcomerAt.size() - 1), Newcomer));
                nextNewcomer = instant + (caseName == "flaky" ? 2 : 0.5);
            }
            if (caseName == "churn" || (caseName == "rotation" && rotationFrom >= 0))
                while (churnInFlight < (caseName == "churn" ? 4 : 2)) {
                    startMember(0, Churner);
                    ++churnInFlight;
                }
            if (caseName == "visits" && instant >= nextVisits && instant < crowdEnd - 2) {
                for (int i = 0; i < crowd; ++i)
                    visitors += startMember(i, Visitor) != nullptr;
                nextVisits = instant + 2;
            }
            if (caseName == "passing")
                while (nextPassing <= instant) {
                    startMember(0, Passing);
                    nextPassing = std::max(nextPassing, instant - 0.1) + 1.0 / rate;
                }
        }
        if (crowdOn && !crowdGone && instant >= crowdEnd) {
            crowdGone = true;
            rotationBytesTo = membersReceived;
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
                    } else if (c->kind == Visitor) {
                        queue(c, visit, 0, visit.size());
                    } else if (caseName == "partial" || caseName == "padding") {
                        queue(c, caseName == "partial" ? longest : padded, 0,
                            (caseName == "partial" ? longest : padded).size() - 1);
                        c->nextAt = instant + 20;
                    } else if (caseName == "burst") {
                        for (int t = 0; t < 50; ++t)
                            queue(c, longest, 0, longest.size());
                    } else if (caseName == "descriptors" && c->kind == Member) {
                        const std::vector<uint8_t> text = frameOf("c");
                        queue(c, text, 0, text.size());
                    } else if (caseName == "budget" && c->kind == Sender) {
                        // Texts end evenly: each sender begins its first at
                        // a point of its own.
                        c->framePosition = longest.size() * size_t(c->index) / size_t(crowd);
                        queue(c, longest, 0, c->framePosition);
                        c->queued = (long long)c->framePosition;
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
                if (c->kind == Visitor)
                    ++visitorsClosed;
                if (c->kind == Flaky)
                    ++flakyCut;
                releaseOrReconnect(c);
                continue;
            }
            // A reader or a non-reader is woken only by its connection's end.
            if (c->kind == Reader || c->kind == NonReader) {
                if (got & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    if (c->kind == Reader) {
                        ++crowdEnded;
                        lastCrowdEnded = now();
                        if (firstCrowdEnded < 0)
                            firstCrowdEnded = lastCrowdEnded;
                    } else {
                        ++nonReadersCut;
                    }
                    releaseOrReconnect(c);
                    continue;
                }
                if ((got & EPOLLOUT) && !c->out.empty())
                    flush(c);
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
            if (readSome(c->fd, scratch, 0, [&](ssize_t n) {
                    c->received += size_t(n);
                    membersReceived += c->kind == Member ? n : 0;
                })) {
                // A visitor leaves once it has had as many bytes back as it sent.
                if (c->kind == Visitor && c->received >= visit.size()) {
                    ++churned;
                    release(c);
                }
                continue;
            }
            if (c->kind == Visitor)
                visitorsClosed += c->received < visit.size();
            sendersEnded += c->kind == Sender;
            if (c->kind == Member) {
                ++crowdEnded;
                lastCrowdEnded = now();
                if (firstCrowdEnded < 0)
                    firstCrowdEnded = lastCrowdEnded;
            }
            firstsEnded += c->kind == First;
            if (c->kind == Flaky)
                ++flakyCut;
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
    if (caseName == "visits")
        std::printf("visitors closed by the relay: %lld of %lld\n", visitorsClosed, visitors);
    if (caseName == "readers") {
        long long queued = 0, unsent = 0;
        for (const Connection &c : pool)
            if (c.kind == Sender) {
                queued = c.queued;
                unsent = c.mostUnsent;
            }
        char last[64] = "";
        if (crowdEnded > 0)
            std::snprintf(last, sizeof last, " from %.1f to %.1f s after the crowd came",
                firstCrowdEnded - crowdAt, lastCrowdEnded - crowdAt);
        std::printf("crowd: readers cut %lld of %d%s; the sender%s %.1f MB, at most %.1f MB of it "
                    "waiting to be sent\n",
            crowdEnded, crowd, last, sendersEnded ? " (cut) had" : "'s", queued / 1e6,
            unsent / 1e6);
    }
    if (caseName == "descriptors")
        std::printf("crowd: first readers closed %lld of 20; crowd closed %lld of %d\n",
            firstsEnded, crowdEnded, crowd);
    if (caseName == "rotation" && rotationFrom >= 0 && rotationBytesTo >= 0)
        std::printf("crowd: %.1f kB a reader a second; %.0f connections a second\n",
            double(rotationBytesTo - rotationBytesFrom) / crowd / (crowdEnd - rotationFrom) / 1e3,
            double(churned) / (crowdEnd - rotationFrom));
    if (caseName == "flaky") {
        size_t heard = 0;
        for (double heardAfter : newcomerHeard)
            heard += heardAfter >= 0;
        std::printf("crowd: joins refused %zu of %zu; the flaky client's %lld stays, %lld cut "
                    "early\n",
            newcomerHeard.size() - heard, newcomerHeard.size(), flakyVisits + flakyCut, flakyCut);
    }
    if (caseName == "budget")
        std::printf("crowd: senders cut %lld of %d; non-readers cut %lld times\n", sendersEnded,
            crowd, nonReadersCut);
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
