/* Which paths name an I2C bus: "/dev/i2c-" followed by the bus number in
 * decimal digits, nothing else. Shared by the preload library and the tests'
 * in-process bus, so that both take the same paths for a bus. Plain C, libc
 * only, as the preload library is. */
#ifndef BENCH_I2C_BUSPATH_H
#define BENCH_I2C_BUSPATH_H

#include <string.h>

/* The bus number of an absolute path naming an I2C bus, or -1 for every other path. */
static inline int bench_i2c_bus_of_path(const char *path)
{
    static const char prefix[] = "/dev/i2c-";
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *digits = path + sizeof prefix - 1;
    if (*digits < '0' || *digits > '9')
        return -1;
    long bus = 0;
    for (const char *c = digits; *c; ++c) {
        if (*c < '0' || *c > '9' || bus > 100000)
            return -1;
        bus = bus * 10 + (*c - '0');
    }
    return (int)bus;
}

#endif /* BENCH_I2C_BUSPATH_H */
