// parloir-churn: connections opened and closed flat out beside a crowd of
// connected clients, and the relay's processor time they cost.
#include "aideversion.h"
#include "chatwire.h"
#include "procstat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::string host = "127.0.0.1";
    uint16_t port = 50885;
    // 0 leaves the relay's processor time unread: settled then relies on notices alone, and no CPU
    // figure is printed.
    pid_t serverPid = 0;
    int crowd = 100;
    int warmUp = 200;
    int pairs = 1000;
    int threads = 4;
    double timeout = 60;
};

const char usage[]
    = "usage: parloir-churn [--server-pid PID] [--host H] [--port P] [--crowd N]\n"
      "                     [--warm-up W] [--pairs P] [--threads T] [--timeout SECONDS]\n"
      "  Connects one observer (as soon as the relay listens), which reads every\n"
      "  notice, and N clients that stay connected and read nothing (small receive\n"
      "  buffers, so that the relay soon holds their notices itself); then T threads\n"
      "  connect and close W pairs, not measured, then P pairs, flat out (to the\n"
      "  loopback, each from an address of its own, 127.2.x.y). Prints the\n"
      "  relay's processor time (user and system) per 1000 pairs, from the first\n"
      "  measured connect until the observer has seen every pair's notices, or,\n"
      "  with --server-pid, until the relay is idle: a relay may hold back\n"
      "  connections that come and go saying nothing, and announce none of them.\n"
      "  Defaults: 127.0.0.1 50885, N=100 W=200 P=1000 T=4, timeout 60 s.\n";

// A connected socket, or -1; `receiveBuffer` > 0 shrinks its receive buffer;
// `local`, when given, is the address it connects from.
int connectTo(const sockaddr_in &address, int receiveBuffer = 0, const sockaddr_in *local = nullptr)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    // Set before connect, because the handshake is where TCP settles the window scale from the
    // buffer's size.
    if (receiveBuffer > 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (local
        && ::bind(descriptor, reinterpret_cast<const sockaddr *>(local), sizeof *local) != 0) {
        ::close(descriptor);
        return -1;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether the process `pid` is idle by `deadline`: its processor time (in
// clock ticks, 10 ms) grows by no more than a tick over half a second, a
// relay's periodic watch at most.
bool idleBy(pid_t pid, Clock::time_point deadline)
{
    const auto window = std::chrono::milliseconds(500);
    // The reading that growth is measured from. It moves only when the window starts again, so
    // single ticks add up instead of passing one by one.
    double since = processCpuSeconds(pid);
    auto from = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double now = processCpuSeconds(pid);
        if (now < 0)
            return false;
        // Between one tick (0.010) and two (0.020): from 1.00 s, a reading of 1.01 lets the window
        // run on, 1.02 starts it again from there.
        if (now - since > 0.015) {
            since = now;
            from = Clock::now();
        } else if (Clock::now() - from >= window) {
            return true;
        }
    }
    return false;
}

// Reads the relay's frames on one connection and counts its notices.
class Observer {
public:
    explicit Observer(int descriptor) : descriptor(descriptor)
    {
        // Started in the body, when every member run uses is initialised, the ones declared below
        // included.
        reader = std::thread([this] { run(); });
    }
    ~Observer()
    {
        // The reader sees this within the 100 ms its poll may last. The descriptor, which the
        // observer owns, is closed after the join so that the thread never polls a number reused
        // elsewhere.
        stop = true;
        reader.join();
        ::close(descriptor);
    }

    // Waits until `done` holds, or until `deadline`; whether it holds.
    template <typename Condition> bool waitUntil(Condition done, Clock::time_point deadline) const
    {
        while (!done()) {
            // Once the connection has ended the counts cannot grow, so waiting on is useless. done
            // is asked a last time for notices counted since the check above.
            if (Clock::now() >= deadline || ended)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Written by the reader thread and read by main's; joins includes the crowd's, which main
    // subtracts.
    std::atomic<long> joins { 0 };
    std::atomic<long> leaves { 0 };
    std::atomic<bool> ended { false };

private:
    void run()
    {
        const std::vector<uint8_t> join = chatwire::frameOf(chatwire::joinNotice);
        const std::vector<uint8_t> leave = chatwire::frameOf(chatwire::leaveNotice);
        std::vector<uint8_t> pending;
        uint8_t buffer[65536];
        while (!stop) {
            pollfd wait = { descriptor, POLLIN, 0 };
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended = true;
                return;
            }
            // A read can end anywhere in a frame: the incomplete tail stays in pending until the
            // next read brings the rest.
            pending.insert(pending.end(), buffer, buffer + got);
            size_t at = 0;
            while (pending.size() - at >= 2) {
                // The length field does not count its own 2 bytes: a length of 10 means 12 bytes
                // to have and to step over.
                const size_t size = 2 + chatwire::read16(pending.data() + at);
                if (pending.size() - at < size)
                    break;
                if (std::equal(join.begin(), join.end(), pending.begin() + long(at))
                    && size == join.size())
                    ++joins;
                else if (size == leave.size()
                    && std::equal(leave.begin(), leave.end(), pending.begin() + long(at)))
                    ++leaves;
                at += size;
            }
            pending.erase(pending.begin(), pending.begin() + long(at));
        }
    }

    int descriptor;
    std::atomic<bool> stop { false };
    std::thread reader;
};

// Connects and closes `count` connections on `threads` threads, flat out;
// returns how many connected. To a relay on the loopback, each comes from a
// loopback address of its own (127.2.x.y): the relay throttles an address
// whose connections come and go, and the figure is the cost of connections
// it takes in and announces.
long churn(const sockaddr_in &address, int count, int threads)
{
    std::atomic<int> claimed { 0 };
    std::atomic<long> connected { 0 };
    std::vector<std::thread> workers;
    const bool loopback = (ntohl(address.sin_addr.s_addr) >> 24) == 127;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Threads draw numbers from one counter, so none is used twice in a call and a fast
            // thread takes more. Each thread ends on drawing a number of count or above; a count
            // of 0 connects nothing.
            for (int n; (n = claimed.fetch_add(1)) < count;) {
                sockaddr_in local = {};
                local.sin_family = AF_INET;
                // Number 1234 gives 1234 / 250 = 4 and 1234 % 250 + 1 = 235, so 127.2.4.235. The
                // last byte stays within 1 to 250, and the addresses repeat after 62,500 numbers.
                // The port, left at 0, is the kernel's choice.
                local.sin_addr.s_addr
                    = htonl(0x7F020000u | uint32_t(n / 250 % 250) << 8 | uint32_t(n % 250 + 1));
                const int descriptor = connectTo(address, 0, loopback ? &local : nullptr);
                // A failed connection is left out without a retry, which is why the callers go by
                // the number returned and not by the one they asked for.
                if (descriptor >= 0) {
                    ::close(descriptor);
                    ++connected;
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    return connected;
}

} // namespace

int main(int argc, char *argv[])
{
    if (repondreAideVersion(argc, argv, "parloir-churn", usage))
        return 0;
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return optionInconnue("parloir-churn", option.c_str(), usage);
        const char *value = argv[++i];
        if (option == "--server-pid")
            settings.serverPid = pid_t(std::atoi(value));
        else if (option == "--host")
            settings.host = value;
        else if (option == "--port")
            settings.port = uint16_t(std::atoi(value));
        else if (option == "--crowd")
            settings.crowd = std::atoi(value);
        else if (option == "--warm-up")
            settings.warmUp = std::atoi(value);
        else if (option == "--pairs")
            settings.pairs = std::atoi(value);
        else if (option == "--threads")
            settings.threads = std::atoi(value);
        else if (option == "--timeout")
            settings.timeout = std::atof(value);
        else
            return optionInconnue("parloir-churn", option.c_str(), usage);
    }
    if (settings.crowd < 0 || settings.warmUp < 0 || settings.pairs < 1 || settings.threads < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings.port);
    if (::inet_pton(AF_INET, settings.host.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "parloir-churn: %s is not an IPv4 address\n", settings.host.c_str());
        return 2;
    }
    // Every client of the crowd is a descriptor here too.
    rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
        limits.rlim_cur = limits.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limits);
    }
    // One deadline covers the whole run: the wait for the relay, the crowd, the warm-up and the
    // measured pairs.
    const auto deadline
        = Clock::now() + std::chrono::milliseconds(static_cast<long long>(settings.timeout * 1000));

    // The relay may still be starting: the observer tries until it listens.
    int observed = connectTo(address);
    // Only a refusal is worth another try; an unreachable network, say, fails at once.
    while (observed < 0 && errno == ECONNREFUSED && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        observed = connectTo(address);
    }
    if (observed < 0) {
        std::perror("parloir-churn: connect");
        return 1;
    }
    Observer observer(observed);
    std::vector<int> crowd;
    for (int i = 0; i < settings.crowd; ++i) {
        const int descriptor = connectTo(address, 4096);
        if (descriptor < 0) {
            std::perror("parloir-churn: connect");
            return 1;
        }
        crowd.push_back(descriptor);
    }
    // The counts below take the crowd's joins as already in, so no pair may start before the last
    // of them is seen.
    if (!observer.waitUntil([&] { return observer.joins >= settings.crowd; }, deadline)) {
        std::fprintf(stderr, "parloir-churn: %ld of %d joins announced\n", observer.joins.load(),
            settings.crowd);
        return 1;
    }

    // Each pair announced is announced twice; the crowd leaves no notice
    // unless it is cut. The pairs are settled once all are announced, or once
    // the relay is idle again, having announced only some.
    auto announced = [&](long pairs) {
        // pairs counts from the start of the run, warm-up included: with a crowd of 100, 200
        // warm-up and 1000 measured pairs, the end asks for 1300 joins and 1200 leaves.
        return observer.joins >= settings.crowd + pairs && observer.leaves >= pairs;
    };
    // Tries the cheap answer first: idleBy needs at least half a second, which would be added to
    // the measured time even when the notices arrive at once. If the relay is not idle in time, or
    // no pid was given, the notices decide by the deadline.
    auto settled = [&](long pairs) {
        const auto soon = std::min(deadline, Clock::now() + std::chrono::milliseconds(300));
        if (observer.waitUntil([&] { return announced(pairs); }, soon))
            return true;
        if (settings.serverPid > 0 && idleBy(settings.serverPid, deadline))
            return true;
        return observer.waitUntil([&] { return announced(pairs); }, deadline);
    };
    const long warm = churn(address, settings.warmUp, settings.threads);
    if (!settled(warm)) {
        std::fprintf(stderr, "parloir-churn: warm-up not announced in time\n");
        return 1;
    }
    const long warmJoins = observer.joins.load() - settings.crowd;
    // Read after the warm-up has settled, so its cost stays out of the difference; -1 stands for
    // no reading.
    const double cpuBefore = settings.serverPid > 0 ? processCpuSeconds(settings.serverPid) : -1;
    const auto start = Clock::now();
    const long done = warm + churn(address, settings.pairs, settings.threads);
    const bool allSeen = settled(done);
    // Takes in the wait for the relay to settle, so pairs/s is the pace of the whole exchange, not
    // of connecting alone.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuAfter = settings.serverPid > 0 ? processCpuSeconds(settings.serverPid) : -1;

    std::printf("crowd %d, %ld pairs measured after %ld, %d threads, %.2f s, %.0f pairs/s\n",
        settings.crowd, done - warm, warm, settings.threads, seconds,
        double(done - warm) / seconds);
    // Each pair can account for one leave, so those beyond done come from the crowd: 1203 leaves
    // after 1200 pairs mean at least 3 of its clients were cut.
    std::printf(
        "joins seen %ld, leaves seen %ld (crowd cut: %ld), %ld of %ld measured pairs announced\n",
        observer.joins.load(), observer.leaves.load(), std::max(0L, observer.leaves.load() - done),
        observer.joins.load() - settings.crowd - warmJoins, done - warm);
    // Seconds times 1000 are milliseconds, times 1000 again per 1000 pairs: 0.5 s over 2000 pairs
    // gives 250.0 ms.
    if (cpuBefore >= 0 && cpuAfter >= 0)
        std::printf("relay CPU per 1000 pairs: %.1f ms\n",
            (cpuAfter - cpuBefore) * 1000.0 * 1000.0 / double(done - warm));
    // Held open until here: closed earlier, the crowd's own leaves would be counted among the
    // pairs'.
    for (int descriptor : crowd)
        ::close(descriptor);
    // The figures are printed all the same; the exit code tells a script that they cover an
    // incomplete run.
    if (!allSeen) {
        std::fprintf(stderr, "parloir-churn: notices missing at the deadline\n");
        return 1;
    }
    return 0;
}
