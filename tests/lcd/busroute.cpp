#include "busroute.h"

#include "buspath.h"
#include "record.h"

#include <QMap>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor, whichever object that is, so one BusRoute
// may live at a time. While it is null, the wrappers pass calls through.
BusRoute *route = nullptr;
// Descriptors handed out for /dev/i2c-1 and the address bound on each.
QMap<int, int> boundAddresses;

} // namespace

// Address 3e with bytes 80 28 gives "3e 80 28"; a transfer of no byte gives the address alone,
// padded to two digits.
QString BusRoute::Transfer::text() const
{
    QString result = QString::number(address, 16).rightJustified(2, QLatin1Char('0'));
    if (!bytes.isEmpty())
        result += QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' '));
    return result;
}

BusRoute::BusRoute() : origin(Record::monotonicNanoseconds()), module(0)
{
    module.attachTo(&bus);
    // Published last, once the module is attached, so that no call is routed to a bus without it.
    route = this;
}

BusRoute::~BusRoute()
{
    route = nullptr;
    // The table outlives the object: a number left in it could come back for an ordinary file and
    // be taken for the bus under the next BusRoute.
    boundAddresses.clear();
}

quint64 BusRoute::now() const
{
    return (Record::monotonicNanoseconds() - origin) / 1000;
}

// Address 0 selects the transfers of all addresses.
QStringList BusRoute::transferTexts(quint8 address) const
{
    QStringList texts;
    for (const Transfer &transfer : transfers) {
        if (address == 0 || transfer.address == address)
            texts << transfer.text();
    }
    return texts;
}

extern "C" {
// With the linker's --wrap option, a call to open lands in __wrap_open, and __real_open names the
// original. Declaring both here gives the definitions below C linkage, which the linker needs to
// match the names.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_write(int fd, const void *data, size_t length);
ssize_t __real_read(int fd, void *buffer, size_t length);
int __real_close(int fd);

int __wrap_open(const char *path, int flags, ...);
int __wrap_open64(const char *path, int flags, ...);
int __wrap_ioctl(int fd, unsigned long request, ...);
ssize_t __wrap_write(int fd, const void *data, size_t length);
ssize_t __wrap_read(int fd, void *buffer, size_t length);
int __wrap_close(int fd);
}

// The result alone cannot tell a refused bus open from a path that is not ours, as both are -1;
// handled tells the caller which it is.
static int routeOpen(const char *path, int flags, bool *handled)
{
    // Every open of an I2C device path is noted for the test, and none reaches
    // the host's devices; of those paths, the ones the bench takes for bus 1
    // are the bus.
    *handled = route && QByteArray(path).startsWith("/dev/i2c");
    if (!*handled)
        return -1;
    route->openings.append({ QString::fromLatin1(path), flags });
    if (!route->busPresent || bench_i2c_bus_of_path(path) != 1) {
        errno = ENOENT;
        return -1;
    }
    // A real descriptor keeps the number from clashing with another open file and lets close work
    // as usual. Its address stays 0 until an ioctl binds one.
    const int fd = __real_open("/dev/null", O_RDWR | O_CLOEXEC);
    boundAddresses.insert(fd, 0);
    return fd;
}

int __wrap_open(const char *path, int flags, ...)
{
    bool handled = false;
    const int fd = routeOpen(path, flags, &handled);
    if (handled)
        return fd;
    // The mode is read when O_CREAT says that it was passed; fetching an argument that was not is
    // undefined.
    va_list arguments;
    va_start(arguments, flags);
    const int mode = (flags & O_CREAT) ? va_arg(arguments, int) : 0;
    va_end(arguments);
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    bool handled = false;
    const int fd = routeOpen(path, flags, &handled);
    if (handled)
        return fd;
    va_list arguments;
    va_start(arguments, flags);
    const int mode = (flags & O_CREAT) ? va_arg(arguments, int) : 0;
    va_end(arguments);
    return __real_open64(path, flags, mode);
}

// Negative descriptors are handled too, so an ioctl after a failed open is noted for the test
// before it gets EBADF.
static int routeIoctl(int fd, unsigned long request, unsigned long argument, bool *handled)
{
    *handled = route && (boundAddresses.contains(fd) || fd < 0);
    if (!*handled)
        return -1;
    route->bindings.append({ fd, request, argument });
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Addresses have seven bits: 0x7F is accepted, 0x80 gives EINVAL, and so does a request other
    // than the two that bind an address.
    if ((request != I2C_SLAVE && request != I2C_SLAVE_FORCE) || argument > 0x7F) {
        errno = EINVAL;
        return -1;
    }
    boundAddresses[fd] = int(argument);
    return 0;
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    const unsigned long argument = va_arg(arguments, unsigned long);
    va_end(arguments);
    bool handled = false;
    const int result = routeIoctl(fd, request, argument, &handled);
    return handled ? result : __real_ioctl(fd, request, argument);
}

#ifdef __USE_TIME_BITS64
// Where a 32-bit glibc is used with 64-bit time, calls to ioctl are compiled to this symbol, which
// --wrap treats as a separate name.
extern "C" int __real___ioctl_time64(int fd, unsigned long request, ...);
extern "C" int __wrap___ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    const unsigned long argument = va_arg(arguments, unsigned long);
    va_end(arguments);
    bool handled = false;
    const int result = routeIoctl(fd, request, argument, &handled);
    return handled ? result : __real___ioctl_time64(fd, request, argument);
}
#endif

ssize_t __wrap_write(int fd, const void *data, size_t length)
{
    if (!route || !boundAddresses.contains(fd))
        return __real_write(fd, data, length);
    const quint8 address = quint8(boundAddresses.value(fd));
    const QByteArray bytes(static_cast<const char *>(data), int(length));
    // Taken once before the transfer, so that the bus and the note carry the same time. Failed
    // writes are noted as well, with their error.
    const quint64 microseconds = route->now();
    const int error = route->bus.write(address, microseconds, bytes);
    route->module.checkForChange();
    route->transfers.append({ address, microseconds, bytes, error });
    if (error) {
        errno = error;
        return -1;
    }
    return ssize_t(length);
}

// Reads leave no entry in transfers. The result is the number of bytes the bus gave, not the
// length asked for.
ssize_t __wrap_read(int fd, void *buffer, size_t length)
{
    if (!route || !boundAddresses.contains(fd))
        return __real_read(fd, buffer, length);
    QByteArray bytes;
    const int error
        = route->bus.read(quint8(boundAddresses.value(fd)), route->now(), int(length), &bytes);
    if (error) {
        errno = error;
        return -1;
    }
    memcpy(buffer, bytes.constData(), size_t(bytes.size()));
    return bytes.size();
}

int __wrap_close(int fd)
{
    // Forgotten before the real close, since the kernel may hand the same number to the next file
    // opened.
    boundAddresses.remove(fd);
    return __real_close(fd);
}
