#include "ci2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

Ci2c::Ci2c(char bus, int address)
{
    char path[11] = "/dev/i2c-";
    path[9] = bus;
    path[10] = '\0';

    descriptor = open(path, O_RDWR);
    slaveAddress = address;
    // Not checked: without a bus every later transfer simply fails.
    ioctl(descriptor, I2C_SLAVE, slaveAddress);
}

Ci2c::~Ci2c()
{
    if (descriptor >= 0)
        close(descriptor);
}

int Ci2c::writeToI2C(unsigned char *data, int length)
{
    const ssize_t written = write(descriptor, data, length);
    // A short or failed write is not retried; the caller only learns of it.
    return written == length ? 0 : -1;
}

int Ci2c::readFromI2C(unsigned char *buffer, int length)
{
    return static_cast<int>(read(descriptor, buffer, length));
}
