/*
 * libbench-clock.so: moves the wall clock of the program it is preloaded into
 * by BENCH_CLOCK_OFFSET seconds (a whole number, negative for the past).
 * Monotonic and CPU clocks are left alone, so sleeps and timeouts keep their
 * length.
 *
 * Wrapped: time, clock_gettime, gettimeofday, and on 32-bit targets the 64-bit
 * time entry points (__time64, __clock_gettime64, __gettimeofday64) that
 * glibc's headers call instead when a program is built with _TIME_BITS=64.
 * Everything else reaches the C library untouched.
 */

/* This file defines both the 32-bit and the 64-bit entry points by their own
 * names: the headers must not rename time() into __time64(). */
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* About 31700 years either way: far enough for any test, small enough that
 * no sum below overflows 64 bits. */
#define MAX_OFFSET_SECONDS 1000000000000LL

static int64_t offset_seconds;
static int offset_known;

static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "bench-clock: %s%s\n", what, detail);
    _exit(125);
}

static void read_offset(void)
{
    if (offset_known)
        return;
    const char *text = getenv("BENCH_CLOCK_OFFSET");
    int64_t offset = 0;
    if (text && *text) {
        char *end = NULL;
        errno = 0;
        long long value = strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || value > MAX_OFFSET_SECONDS || value < -MAX_OFFSET_SECONDS)
            fail("BENCH_CLOCK_OFFSET is not a whole number of seconds within 10^12: ", text);
        offset = value;
    }
    offset_seconds = offset;
    offset_known = 1;
}

/* A wrong value shows at once, not at the program's first look at the clock. */
__attribute__((constructor)) static void start(void)
{
    read_offset();
}

static void *next_symbol(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        fail("the C library has no ", name);
    return symbol;
}

static int moves_with_wall_clock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE
        || clock == CLOCK_REALTIME_ALARM || clock == CLOCK_TAI;
}

/* Seconds of the moved clock as the program's `long` seconds (time_t without
 * _TIME_BITS). On 32-bit targets a date past 2038 does not fit: the call
 * then fails with EOVERFLOW, as the C library's own 32-bit calls do. */
static int fits_in_long(int64_t seconds)
{
    return seconds >= LONG_MIN && seconds <= LONG_MAX;
}

struct legacy_timeval {
    long tv_sec;
    long tv_usec;
};

time_t time(time_t *result)
{
    static int (*real_clock_gettime)(clockid_t, struct timespec *);
    if (!real_clock_gettime)
        real_clock_gettime = (int (*)(clockid_t, struct timespec *))next_symbol("clock_gettime");
    read_offset();
    struct timespec now;
    if (real_clock_gettime(CLOCK_REALTIME, &now) != 0)
        return (time_t)-1;
    const int64_t seconds = (int64_t)now.tv_sec + offset_seconds;
    if (!fits_in_long(seconds)) {
        errno = EOVERFLOW;
        return (time_t)-1;
    }
    if (result)
        *result = (time_t)seconds;
    return (time_t)seconds;
}

int clock_gettime(clockid_t clock, struct timespec *moment)
{
    static int (*real)(clockid_t, struct timespec *);
    if (!real)
        real = (int (*)(clockid_t, struct timespec *))next_symbol("clock_gettime");
    read_offset();
    const int status = real(clock, moment);
    if (status != 0 || !moves_with_wall_clock(clock))
        return status;
    const int64_t seconds = (int64_t)moment->tv_sec + offset_seconds;
    if (!fits_in_long(seconds)) {
        errno = EOVERFLOW;
        return -1;
    }
    moment->tv_sec = (time_t)seconds;
    return 0;
}

int gettimeofday(struct legacy_timeval *moment, void *zone)
{
    static int (*real)(struct legacy_timeval *, void *);
    if (!real)
        real = (int (*)(struct legacy_timeval *, void *))next_symbol("gettimeofday");
    read_offset();
    const int status = real(moment, zone);
    if (status != 0 || !moment)
        return status;
    const int64_t seconds = (int64_t)moment->tv_sec + offset_seconds;
    if (!fits_in_long(seconds)) {
        errno = EOVERFLOW;
        return -1;
    }
    moment->tv_sec = (long)seconds;
    return 0;
}

#if __TIMESIZE == 32
/* The C library's 64-bit time records on 32-bit targets (its struct __timespec64
 * and struct __timeval64), written out here since its headers name them only
 * in programs built with _TIME_BITS=64. */
struct timespec64 {
    int64_t tv_sec;
#if __BYTE_ORDER == __BIG_ENDIAN
    int32_t padding;
    int32_t tv_nsec;
#else
    int32_t tv_nsec;
    int32_t padding;
#endif
};

struct timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

int64_t __time64(int64_t *result);
int __clock_gettime64(clockid_t clock, struct timespec64 *moment);
int __gettimeofday64(struct timeval64 *moment, void *zone);

int64_t __time64(int64_t *result)
{
    static int64_t (*real)(int64_t *);
    if (!real)
        real = (int64_t(*)(int64_t *))next_symbol("__time64");
    read_offset();
    const int64_t now = real(NULL);
    if (now == -1)
        return -1;
    const int64_t seconds = now + offset_seconds;
    if (result)
        *result = seconds;
    return seconds;
}

int __clock_gettime64(clockid_t clock, struct timespec64 *moment)
{
    static int (*real)(clockid_t, struct timespec64 *);
    if (!real)
        real = (int (*)(clockid_t, struct timespec64 *))next_symbol("__clock_gettime64");
    read_offset();
    const int status = real(clock, moment);
    if (status == 0 && moves_with_wall_clock(clock))
        moment->tv_sec += offset_seconds;
    return status;
}

int __gettimeofday64(struct timeval64 *moment, void *zone)
{
    static int (*real)(struct timeval64 *, void *);
    if (!real)
        real = (int (*)(struct timeval64 *, void *))next_symbol("__gettimeofday64");
    read_offset();
    const int status = real(moment, zone);
    if (status == 0 && moment)
        moment->tv_sec += offset_seconds;
    return status;
}
#endif
