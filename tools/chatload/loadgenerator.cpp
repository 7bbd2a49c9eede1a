#include "loadgenerator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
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

std::vector<uint8_t> frameOf(const std::u16string &text)
{
    const uint32_t bytes = uint32_t(text.size() * 2);
    const uint16_t length = uint16_t(4 + bytes);
    std::vector<uint8_t> frame;
    frame.reserve(2 + length);
    frame.push_back(uint8_t(length >> 8));
    frame.push_back(uint8_t(length));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(uint8_t(bytes >> shift));
    for (char16_t unit : text) {
        frame.push_back(uint8_t(unit >> 8));
        frame.push_back(uint8_t(unit));
    }
    return frame;
}

// The text of message `sequence` of `client` in `phase`: a header naming it,
// then filler that depends on all three, so a misplaced byte shows.
std::string messageText(int client, int sequence, int phase, int size)
{
    char header[headerLength + 1];
    std::snprintf(header, sizeof header, "%04x%06x%02x", unsigned(client) & 0xFFFFu,
        unsigned(sequence) & 0xFFFFFFu, unsigned(phase) & 0xFFu);
    std::string text(header, headerLength);
    for (size_t i = headerLength; i < size_t(size); ++i)
        text.push_back(char('a' + (client * 7 + sequence * 13 + phase * 3 + int(i)) % 26));
    return text;
}

struct Client {
    int fd = -1;
    std::vector<uint8_t> in;
    size_t inStart = 0;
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

class Generator {
public:
    explicit Generator(const LoadSettings &settings) : settings(settings) { }
    LoadReport run();

private:
    bool connectAll();
    bool runPhase(int phase, const std::string &rate, double lastSaturationRate);
    bool leaveAll();

    int openConnection();
    bool waitUntil(const std::function<bool()> &done, double deadline, double nextWake = 0);
    void onReadable(int index);
    void onWritable(int index);
    void handleFrame(int index, const uint8_t *frame, size_t length);
    void sendMessage(int client, int sequence);
    void flush(int index);
    bool fail(const std::string &why);

    LoadSettings settings;
    LoadReport report;
    std::vector<Client> clients;
    int epoll = -1;
    std::vector<uint8_t> joinFrame = frameOf(u"<em>Un nouveau client vient de se connecter</em>");
    std::vector<uint8_t> leaveFrame = frameOf(u"<em>Un client vient de se déconnecter</em>");
    long long totalJoins = 0;
    long long totalLeaves = 0;
    int firstOpen = 0; // clients below this index have left

    // Current phase
    int phase = -1;
    bool saturating = false;
    std::vector<double> sentAt;
    std::vector<int> receipts;
    std::vector<double> latencies;
    long long delivered = 0;
    double lastDelivery = 0;
    PhaseResult *result = nullptr;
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

// Serves every socket until `done` holds or the deadline passes. `nextWake`,
// when set, bounds the wait so that timed sends go out on time.
bool Generator::waitUntil(const std::function<bool()> &done, double deadline, double nextWake)
{
    epoll_event events[256];
    while (!done()) {
        const double current = now();
        if (current > deadline)
            return false;
        double until = deadline;
        if (nextWake > 0)
            until = std::min(until, nextWake);
        const int timeoutMs = std::max(0, int((until - current) * 1000));
        const int count = epoll_wait(epoll, events, 256, timeoutMs);
        for (int i = 0; i < count; ++i) {
            const int index = int(events[i].data.u32);
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                onReadable(index);
            if (clients[size_t(index)].fd >= 0 && (events[i].events & EPOLLOUT))
                onWritable(index);
        }
        if (nextWake > 0 && now() >= nextWake)
            return true; // time for the caller to send
        if (!report.failure.empty())
            return false;
    }
    return true;
}

void Generator::onReadable(int index)
{
    Client &client = clients[size_t(index)];
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = recv(client.fd, chunk, sizeof chunk, 0);
        if (count > 0) {
            client.in.insert(client.in.end(), chunk, chunk + count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (count < 0 && errno == EINTR)
            continue;
        fail("client " + std::to_string(index) + " lost its connection");
        epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
        close(client.fd);
        client.fd = -1;
        return;
    }
    while (client.in.size() - client.inStart >= 2) {
        const uint8_t *at = client.in.data() + client.inStart;
        const size_t length = size_t(at[0]) << 8 | at[1];
        if (client.in.size() - client.inStart - 2 < length)
            break;
        handleFrame(index, at, 2 + length);
        client.inStart += 2 + length;
    }
    if (client.inStart == client.in.size()) {
        client.in.clear();
        client.inStart = 0;
    } else if (client.inStart > 65536) {
        client.in.erase(client.in.begin(), client.in.begin() + long(client.inStart));
        client.inStart = 0;
    }
}

void Generator::handleFrame(int index, const uint8_t *frame, size_t length)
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
    if (phase < 0) {
        ++report.unexpectedFrames;
        return;
    }
    // A message: exactly one ASCII text of the set size, as its sender wrote it.
    const size_t size = size_t(settings.size);
    const uint32_t bytes
        = uint32_t(frame[2]) << 24 | uint32_t(frame[3]) << 16 | uint32_t(frame[4]) << 8 | frame[5];
    std::string text;
    bool intact = length == 6 + 2 * size && bytes == 2 * size;
    for (size_t i = 0; intact && i < size; ++i) {
        const unsigned unit = unsigned(frame[6 + 2 * i]) << 8 | frame[7 + 2 * i];
        intact = unit > 0 && unit < 0x80;
        text.push_back(char(unit));
    }
    unsigned sender = 0, sequence = 0, phaseSeen = 0;
    if (intact)
        intact = std::sscanf(text.substr(0, headerLength).c_str(), "%4x%6x%2x", &sender, &sequence,
                     &phaseSeen)
                == 3
            && int(sender) < settings.clients && int(sequence) < settings.messages
            && int(phaseSeen) == phase
            && text == messageText(int(sender), int(sequence), phase, settings.size);
    if (!intact) {
        ++result->corrupt;
        return;
    }
    int &expected = client.nextFrom[sender];
    if (int(sequence) != expected)
        ++result->outOfOrder;
    expected = int(sequence) + 1;

    const size_t message = size_t(sender) * size_t(settings.messages) + sequence;
    const double current = now();
    ++delivered;
    lastDelivery = current;
    if (++receipts[message] == settings.clients)
        latencies.push_back((current - sentAt[message]) * 1000.0);
    if (int(sender) == index) {
        ++client.echoed;
        if (saturating && client.sent < settings.messages
            && client.sent - client.echoed < settings.window)
            sendMessage(index, client.sent);
    }
}

void Generator::sendMessage(int index, int sequence)
{
    Client &client = clients[size_t(index)];
    std::string text = messageText(index, sequence, phase, settings.size);
    const std::vector<uint8_t> frame = frameOf(std::u16string(text.begin(), text.end()));
    client.out.insert(client.out.end(), frame.begin(), frame.end());
    sentAt[size_t(index) * size_t(settings.messages) + size_t(sequence)] = now();
    ++client.sent;
    flush(index);
}

void Generator::flush(int index)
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
        event.events = EPOLLIN | (pending ? EPOLLOUT : 0u);
        event.data.u32 = uint32_t(index);
        epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
        client.writeWatched = pending;
    }
}

void Generator::onWritable(int index)
{
    flush(index);
}

bool Generator::connectAll()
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
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u32 = uint32_t(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        // Announced to the i clients before it, once each.
        const long long expected = (long long)i * (i + 1) / 2;
        report.joinsExpected = expected;
        if (!waitUntil([&] { return totalJoins >= expected; }, deadline))
            return fail("join notices missing after client " + std::to_string(i));
    }
    report.joinsSeen = totalJoins;
    for (int i = 0; i < settings.clients; ++i)
        if (clients[size_t(i)].joins != settings.clients - 1 - i)
            return fail("client " + std::to_string(i) + " heard "
                + std::to_string(clients[size_t(i)].joins) + " join notices");
    return true;
}

bool Generator::runPhase(int phaseNumber, const std::string &rate, double lastSaturationRate)
{
    const int n = settings.clients;
    const int m = settings.messages;
    report.phases.emplace_back();
    result = &report.phases.back();
    result->rateLabel = rate;
    phase = phaseNumber;
    sentAt.assign(size_t(n) * size_t(m), 0.0);
    receipts.assign(size_t(n) * size_t(m), 0);
    latencies.clear();
    delivered = 0;
    for (Client &client : clients) {
        client.nextFrom.assign(size_t(n), 0);
        client.sent = 0;
        client.echoed = 0;
    }

    double messagesPerSecond = 0;
    saturating = rate == "max";
    if (rate == "half")
        messagesPerSecond = lastSaturationRate / 2;
    else if (!saturating)
        messagesPerSecond = std::atof(rate.c_str());
    if (!saturating && messagesPerSecond <= 0)
        return fail("no rate to run at: " + rate);
    if (!saturating) {
        char label[64];
        std::snprintf(label, sizeof label, "%.0f", messagesPerSecond);
        result->rateLabel = label;
    }

    const long long expectedDeliveries = (long long)n * n * m;
    const double start = now();
    const double deadline = start + settings.phaseTimeout;
    bool complete;
    if (saturating) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < std::min(settings.window, m); ++k)
                sendMessage(i, k);
        complete = waitUntil([&] { return delivered >= expectedDeliveries; }, deadline);
    } else {
        // Message k is client k mod n's, due at start + k / rate.
        const long long total = (long long)n * m;
        long long next = 0;
        complete = false;
        while (now() < deadline) {
            const double current = now();
            while (next < total && start + double(next) / messagesPerSecond <= current) {
                sendMessage(int(next % n), int(next / n));
                ++next;
            }
            const double wake = next < total ? start + double(next) / messagesPerSecond : 0;
            if (!waitUntil([&] { return delivered >= expectedDeliveries; }, deadline, wake))
                break;
            if (delivered >= expectedDeliveries) {
                complete = true;
                break;
            }
        }
    }
    const double elapsed = std::max(lastDelivery - start, 1e-9);
    result->sentRate = double(n) * m / elapsed;
    result->deliveryRate = double(delivered) / elapsed;
    result->lost = expectedDeliveries - delivered;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        const size_t count = latencies.size();
        result->p50 = latencies[(count - 1) / 2];
        result->p99 = latencies[size_t(std::ceil(0.99 * double(count))) - 1];
        result->maximum = latencies.back();
    }
    phase = -1;
    if (!complete)
        return fail("phase " + result->rateLabel + " did not complete");
    return true;
}

bool Generator::leaveAll()
{
    const double deadline = now() + settings.phaseTimeout;
    const int n = settings.clients;
    long long expected = 0;
    for (int i = 0; i < n; ++i) {
        Client &leaving = clients[size_t(i)];
        if (leaving.leaves != i)
            return fail("client " + std::to_string(i) + " heard " + std::to_string(leaving.leaves)
                + " leave notices");
        epoll_ctl(epoll, EPOLL_CTL_DEL, leaving.fd, nullptr);
        close(leaving.fd);
        leaving.fd = -1;
        firstOpen = i + 1;
        expected += n - 1 - i;
        report.leavesExpected = expected;
        if (!waitUntil([&] { return totalLeaves >= expected; }, deadline))
            return fail("leave notices missing after client " + std::to_string(i) + " left");
    }
    report.leavesSeen = totalLeaves;
    return true;
}

long peakMemoryKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

LoadReport Generator::run()
{
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (settings.size < int(headerLength))
        fail("texts must be at least " + std::to_string(headerLength) + " characters");
    if (report.failure.empty() && connectAll()) {
        double saturationRate = 0;
        bool ok = true;
        for (size_t i = 0; ok && i < settings.rates.size(); ++i) {
            ok = runPhase(int(i), settings.rates[i], saturationRate);
            if (settings.rates[i] == "max")
                saturationRate = report.phases.back().sentRate;
        }
        if (ok)
            leaveAll();
    }
    if (settings.serverPid > 0)
        report.serverPeakKiB = peakMemoryKiB(settings.serverPid);
    for (Client &client : clients)
        if (client.fd >= 0)
            close(client.fd);
    close(epoll);
    return report;
}

} // namespace

LoadReport runLoad(const LoadSettings &settings)
{
    return Generator(settings).run();
}
