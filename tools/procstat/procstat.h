#ifndef PROCSTAT_H
#define PROCSTAT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

// Processor time used so far by process `pid`, in seconds; -1 when unknown.
inline double processCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The fields after the command name, which is in parentheses: utime and
    // stime are the 12th and 13th of them.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(line.c_str() + close + 1,
            " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime)
        != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A figure in KiB of process `pid`'s status, such as "VmRSS:" or "VmHWM:";
// -1 when unknown.
inline long processStatusKiB(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

#endif // PROCSTAT_H
