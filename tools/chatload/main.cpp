/*
 * Runs one load measurement from the command line and prints its outcome as a report with one
 * table row per phase. The options fill a LoadSettings, a relay is forked first if --start names
 * one, and runLoad does the whole measurement in a single blocking call. The relay is stopped
 * before anything is printed, so the report is written from the returned LoadReport alone. The
 * exit status is 0 for a clean run, 1 for a failed step or damaged frames, and 2 for values out of
 * range.
 */
#include "aideversion.h"
#include "loadgenerator.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char usage[]
    = "usage: parloir-load [--start PROGRAM | --server-pid PID] [--host H] [--port P]\n"
      "                    [--clients N] [--messages M] [--size S] [--window W]\n"
      "                    [--rates LIST] [--workers T] [--timeout SECONDS]\n"
      "  N clients each send M messages of S characters per phase; LIST holds one\n"
      "  phase per entry: 'max' (each client keeps W messages in flight), 'half'\n"
      "  (half the message rate of the last 'max' phase) or messages per second.\n"
      "  The phases run on T threads, each serving N/T of the clients.\n"
      "  --start runs the relay (offscreen) for the measurement and stops it after.\n"
      "  Defaults: 127.0.0.1 50885, N=100 M=200 S=32 W=4 T=1, LIST=max,half.\n";

// Splits at commas and drops empty entries: "max,,half," gives "max" and "half", and an empty list
// gives no words.
std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const size_t end = comma == std::string::npos ? list.size() : comma;
        if (end > at)
            words.push_back(list.substr(at, end - at));
        // Without a further comma, end is the list's size, so this goes one past it and ends the
        // loop. For "max,half", at goes 0, 4, 9 with a size of 8.
        at = end + 1;
    }
    return words;
}

// Returns right after the fork, without waiting for the program to be ready. The program gets no
// arguments, so --host and --port only tell the generator where to connect.
pid_t startServer(const char *program)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program, program, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit then ends the child without running the exit
        // handlers or flushing the stdio buffers it copied from the parent.
        std::perror(program);
        _exit(127);
    }
    return pid;
}

// Asks for a normal end and polls for 50 rounds of 100 ms, about 5 seconds, before forcing it.
// Either way waitpid reaps the child, so no zombie is left.
void stopServer(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (repondreAideVersion(argc, argv, "parloir-load", usage))
        return 0;
    LoadSettings settings;
    const char *program = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        // Every option from here on takes a value, so one standing last is refused, even a known
        // one.
        if (i + 1 >= argc)
            return optionInconnue("parloir-load", option.c_str(), usage);
        const char *value = argv[++i];
        if (option == "--start")
            program = value;
        else if (option == "--server-pid")
            settings.serverPid = pid_t(std::atoi(value));
        else if (option == "--host")
            settings.host = value;
        else if (option == "--port")
            settings.port = uint16_t(std::atoi(value));
        else if (option == "--clients")
            settings.clients = std::atoi(value);
        else if (option == "--messages")
            settings.messages = std::atoi(value);
        else if (option == "--size")
            settings.size = std::atoi(value);
        else if (option == "--window")
            settings.window = std::atoi(value);
        else if (option == "--workers")
            settings.workers = std::atoi(value);
        else if (option == "--rates")
            settings.rates = split(value);
        else if (option == "--timeout")
            settings.phaseTimeout = std::atof(value);
        else
            return optionInconnue("parloir-load", option.c_str(), usage);
    }
    // atoi gives 0 for text that is no number, which the lower bounds refuse. The size limit comes
    // from the frame's 16-bit length: 4 + 2 * 32765 = 65534 fits, one more character would need
    // 65536.
    if (settings.clients < 1 || settings.messages < 1 || settings.window < 1 || settings.workers < 1
        || settings.size > 32765) {
        std::fputs(usage, stderr);
        return 2;
    }
    // No more threads than clients to share out.
    settings.workers = std::min(settings.workers, settings.clients);

    // Every client is a descriptor here too.
    rlimit limits;
    // A process may raise its soft limit up to the hard one without privileges. Done before the
    // fork, this also reaches a relay begun with --start, which inherits the limit.
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
        limits.rlim_cur = limits.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limits);
    }

    pid_t started = 0;
    if (program) {
        started = startServer(program);
        // Replaces any --server-pid given: the relay started here is the one measured.
        settings.serverPid = started;
    }
    const LoadReport report = runLoad(settings);
    if (started > 0)
        stopServer(started);

    std::printf("%d clients, %d messages of %d characters each per phase, %d worker thread%s\n",
        settings.clients, settings.messages, settings.size, settings.workers,
        settings.workers == 1 ? "" : "s");
    std::printf(
        "join notices: %lld of %lld, leave notices: %lld of %lld, unexpected frames: %lld\n",
        report.joinsSeen, report.joinsExpected, report.leavesSeen, report.leavesExpected,
        report.unexpectedFrames);
    // Processor use over each phase, in percent of one core: near 100 for the
    // relay and below the generator's cores for itself, the relay is the limit.
    std::printf("| rate (msg/s) | sent msg/s | deliveries/s | p50 ms | p99 ms | max ms | lost | "
                "corrupt | out of order | relay CPU %% | load CPU %% |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const PhaseResult &phase : report.phases)
        std::printf(
            "| %s | %.0f | %.0f | %.2f | %.2f | %.2f | %lld | %lld | %lld | %.0f | %.0f |\n",
            phase.rateLabel.c_str(), phase.sentRate, phase.deliveryRate, phase.p50, phase.p99,
            phase.maximum, phase.lost, phase.corrupt, phase.outOfOrder, phase.serverCpu,
            phase.loadCpu);
    if (report.serverPeakKiB >= 0)
        std::printf("server peak memory (VmHWM): %.1f MiB\n", report.serverPeakKiB / 1024.0);
    // A step that did not complete decides the result by itself, after the figures gathered so far
    // have been printed.
    if (!report.failure.empty()) {
        std::printf("FAILED: %s\n", report.failure.c_str());
        return 1;
    }
    bool clean = report.unexpectedFrames == 0;
    for (const PhaseResult &phase : report.phases)
        clean = clean && phase.lost == 0 && phase.corrupt == 0 && phase.outOfOrder == 0;
    std::printf(
        clean ? "every frame delivered intact and in order\n" : "FAILED: frames lost or damaged\n");
    return clean ? 0 : 1;
}
