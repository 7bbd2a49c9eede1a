#ifndef LOADGENERATOR_H
#define LOADGENERATOR_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Drives N chat clients against a running relay and checks every frame each of
// them receives: the join notices while they connect, the messages of every
// client (intact, each sender's in order, none missing) and the leave notices
// as they go. The clients connect and leave on one epoll loop; each phase of
// messages runs on `workers` threads, each serving its share of the clients on
// its own epoll loop, all starting at one moment.
struct LoadSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 50885;
    int clients = 100;
    int messages = 200; // per client and per phase
    int size = 32; // characters per text (one byte each in ASCII)
    int window = 4; // own messages in flight per client, in saturation phases
    int workers = 1; // threads sharing the clients during the phases
    std::vector<std::string> rates = { "max", "half" }; // messages per second, "max" or "half"
    double phaseTimeout = 60.0;
    pid_t serverPid = 0; // for the peak memory, 0 when unknown
};

struct PhaseResult {
    std::string rateLabel;
    double sentRate = 0; // messages per second actually sent
    double deliveryRate = 0; // frames received by clients per second
    double p50 = 0, p99 = 0, maximum = 0; // fan-out latency, milliseconds
    long long lost = 0, corrupt = 0, outOfOrder = 0;
    double serverCpu = -1; // the relay's processor time over the phase, percent of one core
    double loadCpu = 0; // this generator's, all threads together
};

struct LoadReport {
    long long joinsExpected = 0, joinsSeen = 0;
    long long leavesExpected = 0, leavesSeen = 0;
    long long unexpectedFrames = 0;
    std::vector<PhaseResult> phases;
    long serverPeakKiB = -1;
    std::string failure; // empty when every step completed
};

LoadReport runLoad(const LoadSettings &settings);

#endif // LOADGENERATOR_H
