#include "ci2c.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Said once per program: every later failure on the bus follows from the first.
bool failureReported = false;

void reportFailure(const char *step, const char *path, int address, int error)
{
    if (failureReported)
        return;
    failureReported = true;
    std::fprintf(stderr, "Erreur : impossible %s `%s' (adresse 0x%02x) : %s\n", step, path, address,
        std::strerror(error));
}

} // namespace

Ci2c::Ci2c(char bus, int address)
{
    std::strcpy(devicePath, "/dev/i2c-");
    devicePath[9] = bus;
    devicePath[10] = '\0';

    descriptor = open(devicePath, O_RDWR);
    if (descriptor < 0)
        reportFailure("d'ouvrir", devicePath, address, errno);
    slaveAddress = address;
    const int bound = ioctl(descriptor, I2C_SLAVE, slaveAddress);
    if (descriptor >= 0 && bound < 0) {
        reportFailure("de lier", devicePath, slaveAddress, errno);
        // Unbound, the descriptor would write to whichever slave it had (the
        // general call address 0 on a fresh one): better that every transfer fails.
        close(descriptor);
        descriptor = -1;
    }
}

Ci2c::~Ci2c()
{
    if (descriptor >= 0)
        close(descriptor);
}

int Ci2c::writeToI2C(unsigned char *data, int length)
{
    const ssize_t written = write(descriptor, data, length);
    if (written == length)
        return 0;
    // A short or failed write is not retried; the caller only learns of it.
    reportFailure("d'écrire sur", devicePath, slaveAddress, written < 0 ? errno : EIO);
    return -1;
}

int Ci2c::readFromI2C(unsigned char *buffer, int length)
{
    return static_cast<int>(read(descriptor, buffer, length));
}
