/*
 * Prints what the program sees of the wall clock, one line per clock call:
 *   time_t BYTES
 *   time SECONDS YEAR            (or "time failed ERRNO-TEXT")
 *   clock_gettime SECONDS YEAR
 *   gettimeofday SECONDS YEAR
 * Built twice: as the project builds every program, and (clockprobe-legacy)
 * with the C library's default time_t, 32 bits on 32-bit ARM.
 */
#ifdef LEGACY_TIME
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#endif
#define _GNU_SOURCE

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#ifndef LEGACY_TIME
/* Every program of the project is built with 64-bit time and file offsets. */
_Static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");
_Static_assert(sizeof(off_t) == 8, "off_t must be 64 bits");
#endif

static void report(const char *call, int ok, long long seconds)
{
    if (!ok) {
        printf("%s failed %s\n", call, strerror(errno));
        return;
    }
    const time_t moment = (time_t)seconds;
    struct tm broken;
    if (!gmtime_r(&moment, &broken)) {
        printf("%s %lld gmtime-failed\n", call, seconds);
        return;
    }
    printf("%s %lld %d\n", call, seconds, broken.tm_year + 1900);
}

int main(void)
{
    printf("time_t %u\n", (unsigned)sizeof(time_t));

    errno = 0;
    const time_t now = time(NULL);
    report("time", now != (time_t)-1, (long long)now);

    struct timespec moment;
    const int gettime = clock_gettime(CLOCK_REALTIME, &moment);
    report("clock_gettime", gettime == 0, (long long)moment.tv_sec);

    struct timeval day;
    const int ofday = gettimeofday(&day, NULL);
    report("gettimeofday", ofday == 0, (long long)day.tv_sec);
    return 0;
}
