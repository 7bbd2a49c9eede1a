// parloir-hostile: a flood beside readers that lag, against a running relay
// (a benchmark, not a test). One client sends long texts as fast as the relay
// takes them and reads all it gets; a healthy client sends a short text every
// period, and another healthy client times each one; beside them, readers that
// take at most a set number of bytes a second, or none. Prints how late the
// short texts were, how many arrived, when each lagging reader saw its
// connection end, and the relay's peak memory over its idle size.
#include "aideversion.h"
#include "chatwire.h"
#include "procstat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Connects to the relay, retrying for up to `patience` seconds while it is not
// listening yet.
int connectTo(const char *host, uint16_t port, double patience = 0)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        std::fprintf(stderr, "parloir-hostile: not an IPv4 address: %s\n", host);
        std::exit(2);
    }
    const double until = now() + patience;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        if (fd < 0 || errno != ECONNREFUSED || now() >= until) {
            std::perror("parloir-hostile: connect");
            std::exit(1);
        }
        ::close(fd);
        ::usleep(50 * 1000);
    }
}

// A text of `size` characters as a frame, ASCII in UTF-16.
std::vector<uint8_t> frameOf(const std::string &text)
{
    return chatwire::frameOf(std::u16string(text.begin(), text.end()));
}

struct Lagging {
    int fd = -1;
    double allowance = 0; // bytes it may take now
    double endedAt = -1; // seconds after the flood began; -1 while open
    bool reset = false;
    long long taken = 0;
};

const char usage[]
    = "usage: parloir-hostile --server-pid PID [--host H] [--port P] [--readers N]\n"
      "                       [--rate BYTES_PER_S] [--texts T] [--size S]\n"
      "                       [--short K] [--period MS] [--grace MS]\n"
      "  A flood of T texts of S characters beside N readers each taking at most\n"
      "  BYTES_PER_S bytes a second (0: none), while a healthy client sends K short\n"
      "  texts, one every MS milliseconds; the run ends MS of grace after the last.\n"
      "  Defaults: 127.0.0.1 50885, N=1 BYTES_PER_S=0 T=600 S=32000 K=200 MS=100,\n"
      "  grace 2000.\n";

} // namespace

int main(int argc, char *argv[])
{
    if (repondreAideVersion(argc, argv, "parloir-hostile", usage))
        return 0;
    const char *host = "127.0.0.1";
    uint16_t port = 50885;
    pid_t server = 0;
    int readers = 1;
    double rate = 0;
    int texts = 600;
    int size = 32000;
    int shorts = 200;
    int periodMs = 100;
    int graceMs = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--host")
            host = value;
        else if (option == "--port")
            port = uint16_t(std::atoi(value));
        else if (option == "--server-pid")
            server = pid_t(std::atoi(value));
        else if (option == "--readers")
            readers = std::atoi(value);
        else if (option == "--rate")
            rate = std::atof(value);
        else if (option == "--texts")
            texts = std::atoi(value);
        else if (option == "--size")
            size = std::atoi(value);
        else if (option == "--short")
            shorts = std::atoi(value);
        else if (option == "--period")
            periodMs = std::atoi(value);
        else if (option == "--grace")
            graceMs = std::atoi(value);
        else
            return optionInconnue("parloir-hostile", option.c_str(), usage);
    }
    if (argc % 2 == 0)
        return optionInconnue("parloir-hostile", argv[argc - 1], usage);
    if (server <= 0 || readers < 0 || texts < 1 || size < 1 || size > 32765 || shorts < 1
        || periodMs < 1) {
        std::fputs(usage, stderr);
        return 2;
    }

    // The healthy ones first, then the lagging readers; each reads the join
    // notices of those after it, which the settling time lets go by.
    const int receiver = connectTo(host, port, 20);
    const int talker = connectTo(host, port);
    const int flooder = connectTo(host, port);
    std::vector<Lagging> lagging(static_cast<size_t>(readers));
    for (Lagging &reader : lagging)
        reader.fd = connectTo(host, port);

    const int loop = ::epoll_create1(EPOLL_CLOEXEC);
    auto watch = [loop](int fd, uint32_t events, uint64_t tag, int operation) {
        epoll_event event = {};
        event.events = events;
        event.data.u64 = tag;
        ::epoll_ctl(loop, operation, fd, &event);
    };
    // Tags: 0 receiver, 1 talker, 2 flooder, 3 + i lagging reader i.
    watch(receiver, EPOLLIN, 0, EPOLL_CTL_ADD);
    watch(talker, EPOLLIN, 1, EPOLL_CTL_ADD);
    watch(flooder, EPOLLIN, 2, EPOLL_CTL_ADD);
    // A lagging reader reads on its own schedule; it hears of the end of its
    // connection from the kernel as soon as the kernel knows.
    for (size_t i = 0; i < lagging.size(); ++i)
        watch(lagging[i].fd, EPOLLRDHUP, 3 + i, EPOLL_CTL_ADD);

    std::vector<uint8_t> scratch(256 * 1024);
    std::vector<uint8_t> received; // the receiver's bytes not yet framed
    auto drain = [&](int fd, bool keep) {
        for (;;) {
            const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (n > 0 && keep)
                received.insert(received.end(), scratch.begin(), scratch.begin() + n);
            if (n == 0) {
                std::fprintf(stderr, "parloir-hostile: a healthy client was cut\n");
                std::exit(1);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                std::perror("parloir-hostile: a healthy client");
                std::exit(1);
            }
            if (n < ssize_t(scratch.size()))
                return;
        }
    };

    // Settle: the join notices arrive and are dropped.
    for (double until = now() + 0.5; now() < until;) {
        epoll_event events[16];
        const int ready = ::epoll_wait(loop, events, 16, 20);
        for (int i = 0; i < ready; ++i)
            if (events[i].data.u64 < 3)
                drain(events[i].data.u64 == 0     ? receiver
                        : events[i].data.u64 == 1 ? talker
                                                  : flooder,
                    false);
    }
    const long idleKiB = processStatusKiB(server, "VmRSS:");

    std::vector<uint8_t> flood;
    const std::vector<uint8_t> floodFrame = frameOf(std::string(size_t(size), 'f'));
    flood.reserve(floodFrame.size() * size_t(texts));
    for (int i = 0; i < texts; ++i)
        flood.insert(flood.end(), floodFrame.begin(), floodFrame.end());
    size_t floodSent = 0;
    watch(flooder, EPOLLIN | EPOLLOUT, 2, EPOLL_CTL_MOD);

    const double start = now();
    std::vector<double> sentAt;
    std::vector<double> delays(size_t(shorts), -1);
    int floodAtReceiver = 0;
    double lastTick = start;
    const double end = start + (shorts - 1) * periodMs / 1000.0 + graceMs / 1000.0;
    while (now() < end) {
        const double instant = now();
        // The short texts, each on its time.
        while (
            int(sentAt.size()) < shorts && instant >= start + sentAt.size() * periodMs / 1000.0) {
            const std::vector<uint8_t> frame = frameOf("h" + std::to_string(sentAt.size()));
            sentAt.push_back(now());
            if (::send(talker, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) {
                std::fprintf(stderr, "parloir-hostile: the talker could not send\n");
                return 1;
            }
        }
        // The lagging readers take their allowance every 10 ms.
        if (instant - lastTick >= 0.01) {
            for (Lagging &reader : lagging) {
                if (reader.endedAt >= 0 || rate <= 0)
                    continue;
                reader.allowance
                    = std::min(reader.allowance + rate * (instant - lastTick), rate / 10);
                while (reader.allowance >= 1 && reader.endedAt < 0) {
                    const ssize_t n = ::recv(reader.fd, scratch.data(),
                        std::min(scratch.size(), size_t(reader.allowance)), MSG_DONTWAIT);
                    if (n > 0) {
                        reader.allowance -= double(n);
                        reader.taken += n;
                    } else if (n == 0
                        || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        reader.endedAt = now() - start;
                        reader.reset = n < 0 && errno == ECONNRESET;
                    } else {
                        break;
                    }
                }
            }
            lastTick = instant;
        }

        epoll_event events[64];
        const int ready = ::epoll_wait(loop, events, 64, 2);
        for (int e = 0; e < ready; ++e) {
            const uint64_t tag = events[e].data.u64;
            if (tag >= 3) {
                Lagging &reader = lagging[size_t(tag - 3)];
                if (reader.endedAt < 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(reader.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    reader.endedAt = now() - start;
                    reader.reset = error == ECONNRESET;
                }
                watch(reader.fd, 0, tag, EPOLL_CTL_DEL);
                continue;
            }
            if (tag == 2 && (events[e].events & EPOLLOUT)) {
                while (floodSent < flood.size()) {
                    const ssize_t n = ::send(flooder, flood.data() + floodSent,
                        flood.size() - floodSent, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    floodSent += size_t(n);
                }
                if (floodSent == flood.size())
                    watch(flooder, EPOLLIN, 2, EPOLL_CTL_MOD);
            }
            if (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                drain(tag == 0 ? receiver : tag == 1 ? talker : flooder, tag == 0);
        }
        // The receiver's frames: short texts timed, the flood's counted.
        chatwire::takeFrames(received, [&](const uint8_t *text, size_t units) {
            if (units == size_t(size) && text[1] == 'f') {
                ++floodAtReceiver;
            } else if (units >= 2 && text[1] == 'h') {
                const size_t sequence = chatwire::numberAfterTag(text, units);
                if (sequence < size_t(shorts) && sequence < sentAt.size())
                    delays[sequence] = (now() - sentAt[sequence]) * 1000;
            }
        });
    }
    const long peakKiB = processStatusKiB(server, "VmHWM:");

    // Missing texts count as infinitely late.
    std::vector<double> sorted;
    int arrived = 0;
    for (double delay : delays) {
        arrived += delay >= 0;
        sorted.push_back(delay >= 0 ? delay : 1e18);
    }
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    const double maximum = sorted.back();
    auto shown = [](double ms) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", ms);
        return ms >= 1e17 ? std::string("none") : std::string(figure);
    };
    std::printf("flood: %d texts of %d characters (%.1f MB), %.1f MB of it sent\n", texts, size,
        double(flood.size()) / 1e6, double(floodSent) / 1e6);
    std::printf("lagging readers: %d at %.0f bytes/s\n", readers, rate);
    std::printf("healthy texts: %d of %d arrived, p99 %s ms, max %s ms\n", arrived, shorts,
        shown(p99).c_str(), shown(maximum).c_str());
    std::printf("flood texts at the healthy receiver: %d of %d\n", floodAtReceiver, texts);
    int ended = 0, resets = 0;
    double first = -1, last = -1;
    for (const Lagging &reader : lagging) {
        if (reader.endedAt < 0)
            continue;
        ++ended;
        resets += reader.reset;
        first = first < 0 ? reader.endedAt : std::min(first, reader.endedAt);
        last = std::max(last, reader.endedAt);
    }
    if (ended > 0)
        std::printf("lagging readers ended: %d of %d (%d by a reset), first at %.2f s, last at "
                    "%.2f s after the flood began\n",
            ended, readers, resets, first, last);
    else
        std::printf("lagging readers ended: 0 of %d\n", readers);
    for (size_t i = 0; i < lagging.size() && i < 3; ++i)
        std::printf("  reader %zu: %s after %lld bytes\n", i,
            lagging[i].endedAt < 0 ? "still open"
                                   : (lagging[i].reset ? "reset" : "closed normally"),
            lagging[i].taken);
    if (idleKiB >= 0 && peakKiB >= 0)
        std::printf("relay memory: %.1f MiB idle, peak %.1f MiB, peak over idle %.1f MiB\n",
            idleKiB / 1024.0, peakKiB / 1024.0, (peakKiB - idleKiB) / 1024.0);
    return 0;
}
