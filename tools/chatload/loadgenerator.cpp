#include "loadgenerator.h"

#include "chatwire.h"
#include "procstat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const size_t headerLength = 12; // 4 hex digits of client, 6 of sequence, 2 of phase

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Character `i` of the filler after the header of a message: it depends on
// the sender, the sequence number and the phase, so a misplaced byte shows.
char fillerAt(unsigned client, unsigned sequence, unsigned phase, size_t i)
{
    return char('a' + (client * 7 + sequence * 13 + phase * 3 + i) % 26);
}

// The text of message `sequence` of `client` in `phase`: a header naming it,
// then the filler.
std::string messageText(int client, int sequence, int phase, int size)
{
    char header[headerLength + 1];
    std::snprintf(header, sizeof header, "%04x%06x%02x", unsigned(client) & 0xFFFFu,
        unsigned(sequence) & 0xFFFFFFu, unsigned(phase) & 0xFFu);
    std::string text(header, headerLength);
    for (size_t i = headerLength; i < size_t(size); ++i)
        text.push_back(fillerAt(unsigned(client), unsigned(sequence), unsigned(phase), i));
    return text;
}

// Reads `digits` lower-case hexadecimal digits, one per UTF-16 code unit, as
// the header was written. False on anything else.
bool readHex(const uint8_t *units, size_t digits, unsigned &value)
{
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (units[2 * i] != 0)
            return false;
        const uint8_t c = units[2 * i + 1];
        if (c >= '0' && c <= '9')
            value = value << 4 | unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value << 4 | unsigned(c - 'a' + 10);
        else
            return false;
    }
    return true;
}

double ownCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Client {
    int fd = -1;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outStart = 0;
    bool writeWatched = false;
    long long joins = 0;
    long long leaves = 0;
    // Current phase
    std::vector<int> nextFrom; // next sequence number expected from each sender
    int sent = 0;
    int echoed = 0;
};

// What every loop of one phase reads, fixed before the loops start.
struct Phase {
    int number = -1; // -1 between phases
    bool saturating = false;
    double messagesPerSecond = 0;
    double start = 0;
    double deadline = 0;
    std::vector<double> sentAt; // per message, written by its sender's loop only
};

// One epoll loop serving clients [first, last) of the shared list.
class Loop {
public:
    Loop(const LoadSettings &settings, std::vector<Client> &clients, Phase &phase, int first,
        int last) :
        first(first),
        last(last), settings(settings), clients(clients), phase(phase)
    {
        for (size_t i = 0; i < size_t(settings.size) + 26; ++i) {
            alphabet.push_back(0);
            alphabet.push_back(uint8_t('a' + i % 26));
        }
    }
    ~Loop();

    void add(int index);
    void remove(int index);
    void attach(); // adds every open client of this loop
    void detach();
    bool waitUntil(const std::function<bool()> &done, double deadline, double nextWake = 0);
    // Sends this loop's share of the current phase's messages and takes every
    // frame its clients receive until they have them all. False on a timeout.
    bool runPhase();

    int first, last;
    std::string failure;
    long long totalJoins = 0, totalLeaves = 0, unexpectedFrames = 0;
    // Current phase
    long long delivered = 0, corrupt = 0, outOfOrder = 0;
    double lastDelivery = 0;
    std::vector<int> receipts; // per message, among this loop's clients
    std::vector<double> completedAt; // per message: when the last of them had it

private:
    void onReadable(int index);
    void handleFrame(int index, const uint8_t *frame, size_t length, double receivedAt);
    bool checkMessage(const uint8_t *frame, size_t length, unsigned &sender, unsigned &sequence);
    void sendMessage(int index, int sequence);
    void flush(int index);
    void fail(const std::string &why);

    const LoadSettings &settings;
    std::vector<Client> &clients;
    Phase &phase; // its sentAt entries of this loop's clients are written here
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    const std::vector<uint8_t> joinFrame = chatwire::frameOf(chatwire::joinNotice);
    const std::vector<uint8_t> leaveFrame = chatwire::frameOf(chatwire::leaveNotice);
    // "abc...zabc...", long enough for a filler from any letter, in UTF-16BE.
    std::vector<uint8_t> alphabet;
};

Loop::~Loop()
{
    close(epoll);
}

void Loop::fail(const std::string &why)
{
    if (failure.empty())
        failure = why;
}

void Loop::add(int index)
{
    const Client &client = clients[size_t(index)];
    epoll_event event = {};
    event.events = EPOLLIN | (client.writeWatched ? uint32_t(EPOLLOUT) : 0u);
    event.data.u32 = uint32_t(index);
    epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
}

void Loop::remove(int index)
{
    epoll_ctl(epoll, EPOLL_CTL_DEL, clients[size_t(index)].fd, nullptr);
}

void Loop::attach()
{
    for (int i = first; i < last; ++i)
        if (clients[size_t(i)].fd >= 0)
            add(i);
}

void Loop::detach()
{
    for (int i = first; i < last; ++i)
        if (clients[size_t(i)].fd >= 0)
            remove(i);
}

// Serves this loop's sockets until `done` holds or the deadline passes.
// `nextWake`, when set, bounds the wait so that timed sends go out on time.
bool Loop::waitUntil(const std::function<bool()> &done, double deadline, double nextWake)
{
    epoll_event events[256];
    while (!done()) {
        const double current = now();
        if (current > deadline)
            return false;
        double until = deadline;
        if (nextWake > 0)
            until = std::min(until, nextWake);
        // Rounded up: a timed send may go out up to a millisecond late (its
        // latency counts from when it went), but the loop never spins while
        // it waits, which would take the processor from a relay beside it.
        const int timeoutMs = std::max(0, int(std::ceil((until - current) * 1000)));
        const int count = epoll_wait(epoll, events, 256, timeoutMs);
        for (int i = 0; i < count; ++i) {
            const int index = int(events[i].data.u32);
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                onReadable(index);
            if (clients[size_t(index)].fd >= 0 && (events[i].events & EPOLLOUT))
                flush(index);
        }
        if (nextWake > 0 && now() >= nextWake)
            return true; // time for the caller to send
        if (!failure.empty())
            return false;
    }
    return true;
}

void Loop::onReadable(int index)
{
    Client &client = clients[size_t(index)];
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = recv(client.fd, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (count <= 0) {
            fail("client " + std::to_string(index) + " lost its connection");
            remove(index);
            close(client.fd);
            client.fd = -1;
            return;
        }
        // Every frame of one read arrived at one moment. They are taken
        // straight from it; only an incomplete end stays with the client.
        const double receivedAt = now();
        const uint8_t *bytes = chunk;
        size_t held = size_t(count);
        if (!client.in.empty()) {
            client.in.insert(client.in.end(), chunk, chunk + count);
            bytes = client.in.data();
            held = client.in.size();
        }
        size_t at = 0;
        while (held - at >= 2) {
            const size_t length = chatwire::read16(bytes + at);
            if (held - at - 2 < length)
                break;
            handleFrame(index, bytes + at, 2 + length, receivedAt);
            at += 2 + length;
        }
        if (bytes == chunk)
            client.in.assign(chunk + at, chunk + held);
        else
            client.in.erase(client.in.begin(), client.in.begin() + long(at));
    }
}

// A message of the current phase: exactly one ASCII text of the set size, as
// its sender wrote it (see messageText).
bool Loop::checkMessage(const uint8_t *frame, size_t length, unsigned &sender, unsigned &sequence)
{
    const size_t size = size_t(settings.size);
    if (length != 6 + 2 * size || chatwire::read32(frame + 2) != 2 * size)
        return false;
    const uint8_t *units = frame + 6;
    unsigned phaseSeen = 0;
    if (!readHex(units, 4, sender) || !readHex(units + 8, 6, sequence)
        || !readHex(units + 20, 2, phaseSeen))
        return false;
    if (int(sender) >= settings.clients || int(sequence) >= settings.messages
        || int(phaseSeen) != phase.number)
        return false;
    // The filler runs through the alphabet from a letter of its own: it is
    // compared with the alphabet, written out as the frame carries it.
    const size_t from = size_t(fillerAt(sender, sequence, phaseSeen, headerLength) - 'a');
    return std::memcmp(
               units + 2 * headerLength, alphabet.data() + 2 * from, 2 * (size - headerLength))
        == 0;
}

void Loop::handleFrame(int index, const uint8_t *frame, size_t length, double receivedAt)
{
    Client &client = clients[size_t(index)];
    if (length == joinFrame.size() && std::equal(joinFrame.begin(), joinFrame.end(), frame)) {
        ++client.joins;
        ++totalJoins;
        return;
    }
    if (length == leaveFrame.size() && std::equal(leaveFrame.begin(), leaveFrame.end(), frame)) {
        ++client.leaves;
        ++totalLeaves;
        return;
    }
    if (phase.number < 0) {
        ++unexpectedFrames;
        return;
    }
    unsigned sender = 0, sequence = 0;
    if (!checkMessage(frame, length, sender, sequence)) {
        ++corrupt;
        return;
    }
    int &expected = client.nextFrom[sender];
    if (int(sequence) != expected)
        ++outOfOrder;
    expected = int(sequence) + 1;

    const size_t message = size_t(sender) * size_t(settings.messages) + sequence;
    ++delivered;
    lastDelivery = receivedAt;
    if (++receipts[message] == last - first)
        completedAt[message] = receivedAt;
    if (int(sender) == index) {
        ++client.echoed;
        if (phase.saturating && client.sent < settings.messages
            && client.sent - client.echoed < settings.window)
            sendMessage(index, client.sent);
    }
}

void Loop::sendMessage(int index, int sequence)
{
    Client &client = clients[size_t(index)];
    std::string text = messageText(index, sequence, phase.number, settings.size);
    const std::vector<uint8_t> frame = chatwire::frameOf(std::u16string(text.begin(), text.end()));
    client.out.insert(client.out.end(), frame.begin(), frame.end());
    phase.sentAt[size_t(index) * size_t(settings.messages) + size_t(sequence)] = now();
    ++client.sent;
    flush(index);
}

void Loop::flush(int index)
{
    Client &client = clients[size_t(index)];
    while (client.outStart < client.out.size()) {
        const ssize_t count = send(client.fd, client.out.data() + client.outStart,
            client.out.size() - client.outStart, MSG_NOSIGNAL);
        if (count > 0) {
            client.outStart += size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    const bool pending = client.outStart < client.out.size();
    if (!pending) {
        client.out.clear();
        client.outStart = 0;
    }
    if (pending != client.writeWatched) {
        epoll_event event = {};
        event.events = EPOLLIN | (pending ? uint32_t(EPOLLOUT) : 0u);
        event.data.u32 = uint32_t(index);
        epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
        client.writeWatched = pending;
    }
}

bool Loop::runPhase()
{
    const int n = settings.clients;
    const int m = settings.messages;
    const long long expected = (long long)(last - first) * n * m;
    auto complete = [&] { return delivered >= expected; };
    if (phase.saturating) {
        for (int i = first; i < last; ++i)
            for (int k = 0; k < std::min(settings.window, m); ++k)
                sendMessage(i, k);
        return waitUntil(complete, phase.deadline);
    }
    // Message k of the phase is client k mod n's, due at start + k / rate;
    // this loop sends those of its own clients.
    int sequence = 0, client = first;
    while (now() < phase.deadline) {
        const double current = now();
        double due = 0;
        while (sequence < m) {
            due = phase.start + double((long long)sequence * n + client) / phase.messagesPerSecond;
            if (due > current)
                break;
            sendMessage(client, sequence);
            if (++client == last) {
                client = first;
                ++sequence;
            }
        }
        const double wake = sequence < m ? due : 0;
        if (!waitUntil(complete, phase.deadline, wake))
            return false;
        if (complete())
            return true;
    }
    return false;
}

class Generator {
public:
    explicit Generator(const LoadSettings &settings) : settings(settings) { }
    LoadReport run();

private:
    bool connectAll(Loop &all);
    bool runPhase(int number, const std::string &rate, double lastSaturationRate);
    bool leaveAll(Loop &all);
    int openConnection();
    bool fail(const std::string &why);

    LoadSettings settings;
    LoadReport report;
    std::vector<Client> clients;
    Phase phase;
    std::vector<std::unique_ptr<Loop>> workers;
};

bool Generator::fail(const std::string &why)
{
    if (report.failure.empty())
        report.failure = why;
    return false;
}

int Generator::openConnection()
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(settings.port);
    if (getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return -1;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool Generator::connectAll(Loop &all)
{
    const double deadline = now() + settings.phaseTimeout;
    clients.resize(size_t(settings.clients));
    for (int i = 0; i < settings.clients; ++i) {
        int fd = openConnection();
        // The relay may still be starting: the first client retries for a while.
        while (fd < 0 && i == 0 && now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fd = openConnection();
        }
        if (fd < 0)
            return fail(
                "client " + std::to_string(i) + " could not connect: " + std::strerror(errno));
        clients[size_t(i)].fd = fd;
        all.add(i);
        // Announced to the i clients before it, once each.
        const long long expected = (long long)i * (i + 1) / 2;
        report.joinsExpected = expected;
        if (!all.waitUntil([&] { return all.totalJoins >= expected; }, deadline))
            return fail("join notices missing after client " + std::to_string(i));
    }
    report.joinsSeen = all.totalJoins;
    for (int i = 0; i < settings.clients; ++i)
        if (clients[size_t(i)].joins != settings.clients - 1 - i)
            return fail("client " + std::to_string(i) + " heard "
                + std::to_string(clients[size_t(i)].joins) + " join notices");
    return true;
}

bool Generator::runPhase(int number, const std::string &rate, double lastSaturationRate)
{
    const int n = settings.clients;
    const int m = settings.messages;
    report.phases.emplace_back();
    PhaseResult &result = report.phases.back();
    result.rateLabel = rate;

    phase.saturating = rate == "max";
    phase.messagesPerSecond = 0;
    if (rate == "half")
        phase.messagesPerSecond = lastSaturationRate / 2;
    else if (!phase.saturating)
        phase.messagesPerSecond = std::atof(rate.c_str());
    if (!phase.saturating && phase.messagesPerSecond <= 0)
        return fail("no rate to run at: " + rate);
    if (!phase.saturating) {
        char label[64];
        std::snprintf(label, sizeof label, "%.0f", phase.messagesPerSecond);
        result.rateLabel = label;
    }
    phase.number = number;
    phase.sentAt.assign(size_t(n) * size_t(m), 0.0);
    for (Client &client : clients) {
        client.nextFrom.assign(size_t(n), 0);
        client.sent = 0;
        client.echoed = 0;
    }
    for (auto &worker : workers) {
        worker->delivered = worker->corrupt = worker->outOfOrder = 0;
        worker->lastDelivery = 0;
        worker->receipts.assign(size_t(n) * size_t(m), 0);
        worker->completedAt.assign(size_t(n) * size_t(m), 0.0);
    }

    // Every loop starts at one moment, set once all of their threads are up.
    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    std::vector<char> completed(workers.size(), 0);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers.size(); ++w)
        threads.emplace_back([&, w] {
            ++ready;
            while (!go.load())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            completed[w] = workers[w]->runPhase();
        });
    while (ready.load() < int(workers.size()))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    const double serverCpuBefore
        = settings.serverPid > 0 ? processCpuSeconds(settings.serverPid) : -1;
    const double ownCpuBefore = ownCpuSeconds();
    phase.start = now();
    phase.deadline = phase.start + settings.phaseTimeout;
    go.store(true);
    for (std::thread &thread : threads)
        thread.join();
    const double serverCpuAfter
        = settings.serverPid > 0 ? processCpuSeconds(settings.serverPid) : -1;
    const double ownCpuAfter = ownCpuSeconds();

    long long delivered = 0;
    double lastDelivery = phase.start;
    bool complete = true;
    for (size_t w = 0; w < workers.size(); ++w) {
        const Loop &worker = *workers[w];
        delivered += worker.delivered;
        result.corrupt += worker.corrupt;
        result.outOfOrder += worker.outOfOrder;
        lastDelivery = std::max(lastDelivery, worker.lastDelivery);
        complete = complete && completed[w];
        if (!worker.failure.empty())
            fail(worker.failure);
    }
    // A message's fan-out is done when the last loop's last client has it.
    std::vector<double> latencies;
    latencies.reserve(size_t(n) * size_t(m));
    for (size_t message = 0; message < size_t(n) * size_t(m); ++message) {
        double doneAt = 0;
        bool everywhere = true;
        for (const auto &worker : workers) {
            everywhere = everywhere && worker->receipts[message] == worker->last - worker->first;
            doneAt = std::max(doneAt, worker->completedAt[message]);
        }
        if (everywhere)
            latencies.push_back((doneAt - phase.sentAt[message]) * 1000.0);
    }

    const long long expectedDeliveries = (long long)n * n * m;
    const double elapsed = std::max(lastDelivery - phase.start, 1e-9);
    result.sentRate = double(n) * m / elapsed;
    result.deliveryRate = double(delivered) / elapsed;
    result.lost = expectedDeliveries - delivered;
    const double wall = now() - phase.start;
    if (serverCpuBefore >= 0 && serverCpuAfter >= 0)
        result.serverCpu = 100.0 * (serverCpuAfter - serverCpuBefore) / wall;
    result.loadCpu = 100.0 * (ownCpuAfter - ownCpuBefore) / wall;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        const size_t count = latencies.size();
        result.p50 = latencies[(count - 1) / 2];
        result.p99 = latencies[size_t(std::ceil(0.99 * double(count))) - 1];
        result.maximum = latencies.back();
    }
    phase.number = -1;
    if (!complete)
        return fail("phase " + result.rateLabel + " did not complete");
    return report.failure.empty();
}

bool Generator::leaveAll(Loop &all)
{
    const double deadline = now() + settings.phaseTimeout;
    const int n = settings.clients;
    long long expected = 0;
    for (int i = 0; i < n; ++i) {
        Client &leaving = clients[size_t(i)];
        if (leaving.leaves != i)
            return fail("client " + std::to_string(i) + " heard " + std::to_string(leaving.leaves)
                + " leave notices");
        all.remove(i);
        close(leaving.fd);
        leaving.fd = -1;
        expected += n - 1 - i;
        report.leavesExpected = expected;
        if (!all.waitUntil([&] { return all.totalLeaves >= expected; }, deadline))
            return fail("leave notices missing after client " + std::to_string(i) + " left");
    }
    report.leavesSeen = all.totalLeaves;
    return true;
}

LoadReport Generator::run()
{
    const int n = settings.clients;
    if (settings.size < int(headerLength))
        fail("texts must be at least " + std::to_string(headerLength) + " characters");
    // Joins and leaves go one client at a time on one loop over them all;
    // the phases share the clients out among the workers, in equal slices.
    Loop all(settings, clients, phase, 0, n);
    const int workerCount = std::max(1, std::min(settings.workers, n));
    for (int w = 0; w < workerCount; ++w)
        workers.emplace_back(new Loop(settings, clients, phase, int((long long)n * w / workerCount),
            int((long long)n * (w + 1) / workerCount)));
    if (report.failure.empty() && connectAll(all)) {
        all.detach();
        for (auto &worker : workers)
            worker->attach();
        double saturationRate = 0;
        bool ok = true;
        for (size_t i = 0; ok && i < settings.rates.size(); ++i) {
            ok = runPhase(int(i), settings.rates[i], saturationRate);
            if (settings.rates[i] == "max")
                saturationRate = report.phases.back().sentRate;
        }
        for (auto &worker : workers)
            worker->detach();
        all.attach();
        if (ok)
            leaveAll(all);
    }
    report.unexpectedFrames = all.unexpectedFrames;
    for (auto &worker : workers)
        report.unexpectedFrames += worker->unexpectedFrames;
    if (!all.failure.empty())
        fail(all.failure);
    if (settings.serverPid > 0)
        report.serverPeakKiB = processStatusKiB(settings.serverPid, "VmHWM:");
    for (Client &client : clients)
        if (client.fd >= 0)
            close(client.fd);
    return report;
}

} // namespace

LoadReport runLoad(const LoadSettings &settings)
{
    return Generator(settings).run();
}
