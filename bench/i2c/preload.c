/* libbench-i2c.so: gives a program the I2C buses of the bench.
 *
 * Loaded with LD_PRELOAD, it makes /dev/i2c-<n> exist for the buses listed in
 * BENCH_I2C_BUSES and forwards every transaction to the bench over the Unix
 * socket BENCH_I2C_SOCKET. Only those paths and the descriptors handed out for
 * them are touched; every other call goes straight to the C library.
 * BENCH_I2C_DEBUG=1 logs what is intercepted on standard error. */

/* The wrappers must define the plain symbols, not the 64-bit or fortified
 * aliases that these macros would redirect them to. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE

#include "buspath.h"
#include "protocol.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* From linux/i2c-dev.h and linux/i2c.h, kept here to depend on libc alone. */
#define REQUEST_RETRIES 0x0701
#define REQUEST_TIMEOUT 0x0702
#define REQUEST_SLAVE 0x0703
#define REQUEST_TENBIT 0x0704
#define REQUEST_FUNCS 0x0705
#define REQUEST_SLAVE_FORCE 0x0706
#define REQUEST_RDWR 0x0707
#define REQUEST_PEC 0x0708
#define REQUEST_SMBUS 0x0720
/* REQUEST_FUNCS reports these two bits, which match what bus_ioctl() and bus_transfer() carry out:
   plain reads and writes, and the quick write. */
#define FUNCTION_PLAIN_I2C 0x00000001UL
#define FUNCTION_SMBUS_QUICK 0x00010000UL
#define SMBUS_WRITE 0
#define SMBUS_QUICK 0

/* The argument of I2C_SMBUS (struct i2c_smbus_ioctl_data). */
struct smbus_request {
    /* The ioctl argument is read through this layout, so the field order and types must stay as
       they are. Two bytes of padding after `command` put `size` at offset 4 and `data` at offset
       8. */
    uint8_t read_write;
    uint8_t command;
    uint32_t size;
    void *data;
};

#define MAX_DESCRIPTORS 64

typedef int (*open_function)(const char *, int, ...);
typedef int (*openat_function)(int, const char *, int, ...);
typedef int (*open2_function)(const char *, int);
typedef int (*openat2_function)(int, const char *, int);
typedef int (*ioctl_function)(int, unsigned long, ...);
typedef ssize_t (*write_function)(int, const void *, size_t);
typedef ssize_t (*read_function)(int, void *, size_t);
typedef ssize_t (*read_chk_function)(int, void *, size_t, size_t);
typedef int (*close_function)(int);
typedef int (*dup_function)(int);
typedef int (*dup2_function)(int, int);
typedef int (*dup3_function)(int, int, int);

/* One open of a bus device file. Duplicated descriptors share it, as they share
 * the kernel's file description: binding an address through one binds it for all. */
struct bus_file {
    /* How many entries of `descriptors` point here. Zero marks the slot as free for open_bus(). */
    int users;
    int bus;
    /* Zero until an I2C_SLAVE request binds an address. */
    int address;
    /* The O_ACCMODE bits given to open(). bus_transfer() checks them, because the descriptor
       underneath is opened read-write whatever the program asked for. */
    int access_mode;
};

struct emulated_descriptor {
    /* Valid while `file` is set. The table starts zeroed, so without a look at `file` an unused
       entry would pass for descriptor 0. */
    int fd;
    struct bus_file *file;
};

static struct bus_file files[MAX_DESCRIPTORS];
static struct emulated_descriptor descriptors[MAX_DESCRIPTORS];
/* 0 when free, 1 when held. It guards both tables and the conversation on bench_socket. */
static int lock_word;
static int bench_socket = -1;
/* The process that made the connection. After a fork it differs from getpid() in the child, which
   is how connect_bench() notices. */
static pid_t bench_socket_owner;
/* -1 until the environment has been looked at, then 0 or 1. */
static int debug_enabled = -1;
/* Emulated descriptors open: while there is none, calls skip the lock. */
static int emulated_count;

/* Spins until the holder is done, which can take a whole exchange with the bench. The lock is not
   recursive: code that holds it must not call a wrapper that takes it, such as close(), or it
   waits for itself. */
static void lock(void)
{
    while (__atomic_exchange_n(&lock_word, 1, __ATOMIC_ACQUIRE))
        ;
}

static void unlock(void)
{
    __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE);
}

/* RTLD_NEXT searches the libraries after this one, so it finds the C library's function and not
   the wrapper of the same name. With nothing to forward to, the program cannot go on, hence the
   abort. */
static void *next_symbol(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        fprintf(stderr, "bench-i2c: cannot find %s in the C library\n", name);
        abort();
    }
    return symbol;
}

/* Declares a static pointer and looks it up on first use: REAL(close_function, close) gives
   real_close. As it expands to a declaration followed by a statement, it cannot be the lone body
   of an if, and the name can appear once per scope. */
#define REAL(type, name)                                                                           \
    static type real_##name;                                                                       \
    if (!real_##name)                                                                              \
        real_##name = (type)next_symbol(#name);

/* Unset, empty and "0" mean off. The answer is kept, so a later change of the environment has no
   effect. */
static int debugging(void)
{
    if (debug_enabled < 0) {
        const char *value = getenv("BENCH_I2C_DEBUG");
        debug_enabled = value && *value && strcmp(value, "0") != 0;
    }
    return debug_enabled;
}

/* The prefix is joined to the format at compile time, so the first argument must be a string
   literal. Printing may change errno, so callers set or restore errno after it. */
#define DEBUG(...)                                                                                 \
    do {                                                                                           \
        if (debugging()) {                                                                         \
            fprintf(stderr, "bench-i2c: " __VA_ARGS__);                                            \
        }                                                                                          \
    } while (0)

/* A relative path naming a bus (from /dev, or through a descriptor of /dev) is
 * the bus too: it must not reach a real device either. */
static int bus_of_path_at(int directory, const char *path)
{
    /* -1 means "not a bus", and the caller then passes the path on unchanged, so the C library
       reports a null one. */
    if (!path)
        return -1;
    /* An absolute path makes the directory irrelevant, as it does for openat(). */
    if (path[0] == '/')
        return bench_i2c_bus_of_path(path);
    /* Spares other relative paths the lookup of their directory. */
    if (!strstr(path, "i2c-"))
        return -1;
    char base[256];
    ssize_t length;
    if (directory == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return -1;
        length = (ssize_t)strlen(base);
    } else {
        /* The kernel shows an open directory as a link to its path, which gives the prefix that
           the relative path lacks. */
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
        length = readlink(link, base, sizeof base - 1);
        if (length < 0)
            return -1;
        /* readlink() adds no terminator. One byte of the buffer was held back for it. */
        base[length] = '\0';
    }
    while (path[0] == '.' && path[1] == '/')
        path += 2;
    char full[512];
    /* In the root directory `base` is "/" and is dropped, so dev/i2c-1 becomes /dev/i2c-1 without
       a double slash. From /dev, ./i2c-1 gives the same path. A name that would be cut short is
       not matched at all. */
    if (snprintf(full, sizeof full, "%s/%s", length > 1 ? base : "", path) >= (int)sizeof full)
        return -1;
    return bench_i2c_bus_of_path(full);
}

static int bus_of_path(const char *path)
{
    return bus_of_path_at(AT_FDCWD, path);
}

/* Each run of digits in the list is a bus number and anything else separates them: "1,3" and "1 3"
   both name buses 1 and 3. An unset or empty list provides none. */
static int bench_provides(int bus)
{
    const char *list = getenv("BENCH_I2C_BUSES");
    if (!list)
        return 0;
    const char *c = list;
    while (*c) {
        while (*c && (*c < '0' || *c > '9'))
            ++c;
        if (!*c)
            break;
        long number = 0;
        while (*c >= '0' && *c <= '9') {
            number = number * 10 + (*c - '0');
            ++c;
        }
        if (number == bus)
            return 1;
    }
    return 0;
}

/* Connects to the bench once per process; a forked child makes its own connection
 * so that its messages and the parent's never interleave. Called with the lock held. */
static int connect_bench(void)
{
    if (bench_socket >= 0 && bench_socket_owner == getpid())
        return 0;
    /* A forked child got this descriptor from its parent. Closing it here leaves the parent's
       connection open. The real close() is needed because the wrapper would wait for the lock
       already held. */
    if (bench_socket >= 0) {
        REAL(close_function, close);
        real_close(bench_socket);
        bench_socket = -1;
    }
    const char *path = getenv("BENCH_I2C_SOCKET");
    if (!path || !*path) {
        fprintf(stderr, "bench-i2c: BENCH_I2C_SOCKET is not set, there is no bench to reach\n");
        errno = ENOENT;
        return -1;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    /* A path as long as sun_path leaves no room for the terminating zero, so it is refused too.
       That is what lets strcpy() below fit. */
    if (strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "bench-i2c: socket path too long: %s\n", path);
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(address.sun_path, path);
    /* Close-on-exec, because a program started by exec begins with bench_socket at -1 and would
       not know about an inherited connection. */
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        fprintf(stderr, "bench-i2c: socket: %s\n", strerror(error));
        errno = error;
        return -1;
    }
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        /* Printing can overwrite errno, so it is saved first. */
        const int error = errno;
        fprintf(stderr, "bench-i2c: cannot reach the bench at %s: %s\n", path, strerror(error));
        REAL(close_function, close);
        real_close(fd);
        errno = EIO;
        return -1;
    }
    /* Recorded once connected, so a failed attempt leaves -1 and the next call tries again. */
    bench_socket = fd;
    bench_socket_owner = getpid();
    return 0;
}

/* Returns 0 once everything is sent, or -1. The stream may take fewer bytes than offered, so it
   goes on from where send() stopped. A length of 0 succeeds without touching the data, as a quick
   write needs. */
static int send_all(const unsigned char *data, size_t length)
{
    while (length > 0) {
        /* With MSG_NOSIGNAL a closed connection comes back as an error instead of a SIGPIPE that
           could end the program. */
        const ssize_t sent = send(bench_socket, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return -1;
        data += sent;
        length -= (size_t)sent;
    }
    return 0;
}

static int receive_all(unsigned char *data, size_t length)
{
    while (length > 0) {
        const ssize_t received = recv(bench_socket, data, length, 0);
        if (received < 0 && errno == EINTR)
            continue;
        /* Zero means the bench closed the connection. The message is then incomplete, which counts
           as a failure. */
        if (received <= 0)
            return -1;
        data += received;
        length -= (size_t)received;
    }
    return 0;
}

/* Lowest byte first whatever the processor's own order: 0x1234 in two bytes is stored as 0x34,
   0x12. */
static void put_le(unsigned char *to, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        to[i] = (unsigned char)(value >> (8 * i));
}

static uint32_t get_le32(const unsigned char *from)
{
    /* Widened before shifting: a byte of 0x80 or more moved up by 24 would overflow the int it is
       promoted to. */
    return (uint32_t)from[0] | (uint32_t)from[1] << 8 | (uint32_t)from[2] << 16
        | (uint32_t)from[3] << 24;
}

static uint64_t monotonic_nanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The seconds are widened first, since the product would not fit a 32-bit time_t. */
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* One exchange with the bench. Returns the byte count, or -1 with errno set. */
static ssize_t transact(int kind, const struct bus_file *file, const unsigned char *out,
    unsigned char *in, size_t length)
{
    /* Taken before connect_bench(), so the time spent connecting does not shift the moment of the
       call. */
    const uint64_t nanoseconds = monotonic_nanoseconds();

    unsigned char header[BENCH_I2C_REQUEST_SIZE];
    /* The offsets follow the request layout in protocol.h. Both ends must change together. */
    header[0] = (unsigned char)kind;
    header[1] = (unsigned char)file->bus;
    put_le(header + 2, (uint64_t)file->address, 2);
    put_le(header + 4, length, 4);
    put_le(header + 8, nanoseconds, 8);

    if (connect_bench() != 0)
        return -1;
    unsigned char reply[BENCH_I2C_REPLY_SIZE];
    /* The order is the protocol's: header, then the payload of a write, then the wait for the
       reply. The first step that fails stops the rest. */
    if (send_all(header, sizeof header) != 0
        || (kind == BENCH_I2C_KIND_WRITE && send_all(out, length) != 0)
        || receive_all(reply, sizeof reply) != 0) {
        fprintf(stderr, "bench-i2c: lost the connection to the bench\n");
        errno = EIO;
        return -1;
    }
    const int32_t result = (int32_t)get_le32(reply);
    const uint32_t data_length = get_le32(reply + 4);
    /* The caller's buffer holds `length` bytes, so a longer answer must not be received into it. */
    if (data_length > length) {
        fprintf(stderr, "bench-i2c: the bench sent more than was asked\n");
        errno = EIO;
        return -1;
    }
    /* The data is taken off the stream before the result is looked at. Left there, it would be
       read as the start of the next reply. */
    if (data_length > 0 && receive_all(in, data_length) != 0) {
        fprintf(stderr, "bench-i2c: lost the connection to the bench\n");
        errno = EIO;
        return -1;
    }
    /* The bench sends errors as negated errno values: -5 becomes errno 5 and a return of -1. */
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

/* As the program starts, tell the bench when: the display module powers up
 * with the program, however long an emulator took to load it. Without a bench
 * this stays quiet; opening a bus says what is missing. */
__attribute__((constructor)) static void greet_bench(void)
{
    const char *path = getenv("BENCH_I2C_SOCKET");
    if (!path || !*path)
        return;
    unsigned char header[BENCH_I2C_REQUEST_SIZE];
    /* The zeros stand for the bus, address and length of a hello. */
    memset(header, 0, sizeof header);
    header[0] = BENCH_I2C_KIND_HELLO;
    put_le(header + 8, monotonic_nanoseconds(), 8);
    lock();
    /* No reply is awaited, since a hello gets none and waiting would hang the program's start. A
       failed connection has already been reported by connect_bench(). */
    if (connect_bench() == 0 && send_all(header, sizeof header) != 0)
        fprintf(stderr, "bench-i2c: lost the connection to the bench\n");
    unlock();
}

/* Called with the lock held. */
static struct emulated_descriptor *find(int fd)
{
    if (fd < 0)
        return NULL;
    /* The pointer returned is good while the lock is held. After that another thread may close the
       descriptor and the slot may be reused. */
    for (int i = 0; i < MAX_DESCRIPTORS; ++i) {
        if (descriptors[i].file && descriptors[i].fd == fd)
            return &descriptors[i];
    }
    return NULL;
}

/* Called with the lock held. When the last descriptor of an open goes, its file is zeroed, which
   frees the slot and drops the bound address. */
static void forget(struct emulated_descriptor *descriptor)
{
    if (--descriptor->file->users == 0)
        memset(descriptor->file, 0, sizeof *descriptor->file);
    descriptor->file = NULL;
    descriptor->fd = -1;
    __atomic_sub_fetch(&emulated_count, 1, __ATOMIC_RELEASE);
}

/* Called with the lock held. Returns -1 when the table is full, leaving the file's user count as
   it was. */
static int remember(int fd, struct bus_file *file)
{
    for (int i = 0; i < MAX_DESCRIPTORS; ++i) {
        if (!descriptors[i].file) {
            descriptors[i].fd = fd;
            descriptors[i].file = file;
            ++file->users;
            __atomic_add_fetch(&emulated_count, 1, __ATOMIC_RELEASE);
            return 0;
        }
    }
    return -1;
}

/* A quick answer for the wrappers, which may be out of date once the lock is released. bus_ioctl()
   and bus_transfer() therefore look the descriptor up again and give EBADF if it has gone. */
static int is_emulated(int fd)
{
    if (fd < 0 || __atomic_load_n(&emulated_count, __ATOMIC_ACQUIRE) == 0)
        return 0;
    lock();
    const int result = find(fd) != NULL;
    unlock();
    return result;
}

/* Opens an emulated bus. The descriptor is a real one (on /dev/null) so that its
 * number stays reserved and the program's other files never collide with it. */
static int open_bus(const char *path, int bus, int flags)
{
    /* Without a bench there is no bus at all, and connect_bench() says why. */
    lock();
    if (connect_bench() != 0) {
        const int error = errno;
        unlock();
        errno = error;
        return -1;
    }
    if (!bench_provides(bus)) {
        unlock();
        DEBUG("open %s: the bench has no bus %d\n", path, bus);
        errno = ENOENT;
        return -1;
    }
    /* The chosen slot still counts as free until remember() adds its first user, so the lock stays
       held from here to there. */
    struct bus_file *file = NULL;
    for (int i = 0; i < MAX_DESCRIPTORS && !file; ++i) {
        if (files[i].users == 0)
            file = &files[i];
    }
    if (!file) {
        unlock();
        fprintf(stderr, "bench-i2c: open %s: too many emulated descriptors\n", path);
        errno = EMFILE;
        return -1;
    }
    REAL(open_function, open);
    /* Close-on-exec is passed on because the kernel applies it to the descriptor itself. The
       access mode is kept in the file entry instead. */
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        const int error = errno;
        unlock();
        errno = error;
        return -1;
    }
    file->bus = bus;
    file->address = 0;
    file->access_mode = flags & O_ACCMODE;
    remember(fd, file);
    unlock();
    DEBUG("open %s -> fd %d\n", path, fd);
    return fd;
}

static int mode_argument(int flags, va_list arguments)
{
    /* The caller passes a mode just for these flags, and reading one that is absent is undefined.
       O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; otherwise opening a
       plain directory would match. */
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return va_arg(arguments, int);
    return 0;
}

int open(const char *path, int flags, ...)
{
    const int bus = bus_of_path(path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL(open_function, open);
    return real_open(path, flags, mode);
}

/* Forwards to the real open64(), not open(), so that 32-bit programs keep large-file support. */
int open64(const char *path, int flags, ...)
{
    const int bus = bus_of_path(path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL(open_function, open64);
    return real_open64(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...)
{
    const int bus = bus_of_path_at(directory, path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL(openat_function, openat);
    return real_openat(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...)
{
    const int bus = bus_of_path_at(directory, path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL(openat_function, openat64);
    return real_openat64(directory, path, flags, mode);
}

/* The fortified forms that _FORTIFY_SOURCE builds call in place of open(). */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int directory, const char *path, int flags);
int __openat64_2(int directory, const char *path, int flags);

/* This form carries no mode. Other paths go to the real fortified function, so its own check of
   the flags still applies. */
int __open_2(const char *path, int flags)
{
    const int bus = bus_of_path(path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    REAL(open2_function, __open_2);
    return real___open_2(path, flags);
}

int __open64_2(const char *path, int flags)
{
    const int bus = bus_of_path(path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    REAL(open2_function, __open64_2);
    return real___open64_2(path, flags);
}

int __openat_2(int directory, const char *path, int flags)
{
    const int bus = bus_of_path_at(directory, path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    REAL(openat2_function, __openat_2);
    return real___openat_2(directory, path, flags);
}

int __openat64_2(int directory, const char *path, int flags)
{
    const int bus = bus_of_path_at(directory, path);
    if (bus >= 0)
        return open_bus(path, bus, flags);
    REAL(openat2_function, __openat64_2);
    return real___openat64_2(directory, path, flags);
}

static ssize_t bus_transfer(int fd, int kind, const void *out, void *in, size_t length);

/* The i2c-dev requests on an emulated descriptor. */
static int bus_ioctl(int fd, unsigned long request, void *argument)
{
    /* The argument is a number for some requests and a pointer for others. */
    const unsigned long value = (unsigned long)argument;
    /* An SMBus quick write is the address with the write bit and no byte: a
     * write of no byte to the bus (what i2cdetect probes with). */
    const struct smbus_request *smbus = argument;
    /* The request is tested first, since for I2C_SLAVE the argument is an address such as 0x3E and
       must not be followed. This comes before lock() because bus_transfer() takes the lock itself. */
    if (request == REQUEST_SMBUS && smbus && smbus->read_write == SMBUS_WRITE
        && smbus->size == SMBUS_QUICK) {
        DEBUG("ioctl fd %d I2C_SMBUS quick write\n", fd);
        return bus_transfer(fd, BENCH_I2C_KIND_WRITE, "", NULL, 0) < 0 ? -1 : 0;
    }
    lock();
    struct emulated_descriptor *descriptor = find(fd);
    if (!descriptor) {
        unlock();
        errno = EBADF;
        return -1;
    }
    int result = 0;
    int error = 0;
    switch (request) {
    case REQUEST_SLAVE:
    case REQUEST_SLAVE_FORCE:
        /* 0x7F is the highest address accepted; 0x80 is refused and the earlier binding stays. */
        if (value > 0x7F) {
            error = EINVAL;
        } else {
            /* Stored in the shared file, so duplicates of this descriptor see the new address too. */
            descriptor->file->address = (int)value;
        }
        DEBUG("ioctl fd %d %s 0x%02lx%s\n", fd,
            request == REQUEST_SLAVE ? "I2C_SLAVE" : "I2C_SLAVE_FORCE", value,
            error ? " refused: not a 7-bit address" : "");
        break;
    case REQUEST_TENBIT:
        /* Addresses have 7 bits here, so switching ten-bit mode off changes nothing and switching
           it on is refused. */
        if (value != 0)
            error = EINVAL;
        break;
    /* Accepted without effect, so programs that set these options carry on. */
    case REQUEST_RETRIES:
    case REQUEST_TIMEOUT:
    case REQUEST_PEC:
        break;
    case REQUEST_FUNCS:
        if (!argument)
            error = EFAULT;
        else
            *(unsigned long *)argument = FUNCTION_PLAIN_I2C | FUNCTION_SMBUS_QUICK;
        break;
    case REQUEST_RDWR:
    case REQUEST_SMBUS:
        /* Printed even without debugging, since the program depends on a request that cannot be
           served. */
        fprintf(stderr,
            "bench-i2c: ioctl 0x%04lx on fd %d is not emulated (plain read and write, and SMBus "
            "quick writes, only)\n",
            request, fd);
        error = EOPNOTSUPP;
        break;
    default:
        DEBUG("ioctl fd %d 0x%lx: not an i2c-dev request\n", fd, request);
        error = ENOTTY;
        break;
    }
    unlock();
    /* errno is set last, after the messages above that might have changed it. */
    if (error) {
        errno = error;
        result = -1;
    }
    return result;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    /* Fetched as a pointer whatever the request, then handed on unchanged to the bench side or the
       real ioctl(). */
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (is_emulated(fd))
        return bus_ioctl(fd, request, argument);
    REAL(ioctl_function, ioctl);
    return real_ioctl(fd, request, argument);
}

/* glibc on 32-bit ARM built with 64-bit time routes ioctl() here. */
int __ioctl_time64(int fd, unsigned long request, ...);
int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (is_emulated(fd))
        return bus_ioctl(fd, request, argument);
    /* REAL() would abort where the C library lacks this symbol, so the lookup is done by hand and
       falls back to ioctl(). */
    static ioctl_function real_ioctl_time64;
    if (!real_ioctl_time64) {
        real_ioctl_time64 = (ioctl_function)dlsym(RTLD_NEXT, "__ioctl_time64");
        if (!real_ioctl_time64)
            real_ioctl_time64 = (ioctl_function)next_symbol("ioctl");
    }
    return real_ioctl_time64(fd, request, argument);
}

static ssize_t bus_transfer(int fd, int kind, const void *out, void *in, size_t length)
{
    lock();
    struct emulated_descriptor *descriptor = find(fd);
    if (!descriptor) {
        unlock();
        errno = EBADF;
        return -1;
    }
    /* /dev/null was opened for both directions, so the kernel would not refuse a write through a
       read-only open. O_RDWR passes both tests. */
    const int mode = descriptor->file->access_mode;
    if ((kind == BENCH_I2C_KIND_WRITE && mode == O_RDONLY)
        || (kind == BENCH_I2C_KIND_READ && mode == O_WRONLY)) {
        unlock();
        errno = EBADF;
        return -1;
    }
    /* Checked before anything is sent, so a refusal leaves the stream in step. Exactly 8192 bytes
       are still accepted. */
    if (length > BENCH_I2C_MAX_TRANSFER) {
        unlock();
        errno = EMSGSIZE;
        return -1;
    }
    /* A copy, so that the debug line can be printed after unlock(), when another thread may
       already have closed the descriptor. */
    const struct bus_file file = *descriptor->file;
    /* The lock is held for the whole exchange. Threads share one connection, and one could
       otherwise read the other's reply. */
    const ssize_t result = transact(kind, &file, out, in, length);
    const int error = errno;
    unlock();
    DEBUG("%s fd %d bus %d address 0x%02x, %zu bytes -> %zd%s%s\n",
        kind == BENCH_I2C_KIND_WRITE ? "write" : "read", fd, file.bus, file.address, length, result,
        result < 0 ? " " : "", result < 0 ? strerror(error) : "");
    errno = error;
    return result;
}

ssize_t write(int fd, const void *data, size_t length)
{
    if (is_emulated(fd))
        return bus_transfer(fd, BENCH_I2C_KIND_WRITE, data, NULL, length);
    REAL(write_function, write);
    return real_write(fd, data, length);
}

ssize_t read(int fd, void *buffer, size_t length)
{
    if (is_emulated(fd))
        return bus_transfer(fd, BENCH_I2C_KIND_READ, NULL, buffer, length);
    REAL(read_function, read);
    return real_read(fd, buffer, length);
}

/* The fortified read() that _FORTIFY_SOURCE builds call when they know the
 * buffer's size: refused, as the C library does, when the length exceeds it. */
void __chk_fail(void) __attribute__((noreturn));
ssize_t __read_chk(int fd, void *buffer, size_t length, size_t buffer_length);

ssize_t __read_chk(int fd, void *buffer, size_t length, size_t buffer_length)
{
    /* Comes before the choice between bus and ordinary file, so it covers both. */
    if (length > buffer_length)
        __chk_fail();
    if (is_emulated(fd))
        return bus_transfer(fd, BENCH_I2C_KIND_READ, NULL, buffer, length);
    REAL(read_chk_function, __read_chk);
    return real___read_chk(fd, buffer, length, buffer_length);
}

int close(int fd)
{
    lock();
    struct emulated_descriptor *descriptor = find(fd);
    if (descriptor) {
        DEBUG("close fd %d\n", fd);
        /* Forgotten before the real close(). Once the kernel frees the number, another thread may
           get it for a new open, and a late removal would hit that entry instead. */
        forget(descriptor);
    }
    /* A program may close descriptors it does not know, for instance in a loop over all numbers.
       Marking the connection as gone makes the next exchange connect anew. */
    if (fd >= 0 && fd == bench_socket)
        bench_socket = -1;
    unlock();
    REAL(close_function, close);
    return real_close(fd);
}

/* A duplicate of an emulated descriptor is emulated too. */
static int track_duplicate(int old_fd, int new_fd)
{
    /* The real call failed, so the tables stay as they are. */
    if (new_fd < 0)
        return new_fd;
    lock();
    /* dup2() and dup3() silently close what the new number referred to, so its entry goes first.
       With descriptors 3 and 4 on one file, dup2(3, 4) takes the users from 2 to 1 and back to 2;
       the source's own entry keeps the file alive in between. Duplicating a descriptor onto itself
       changes nothing. */
    struct emulated_descriptor *target = find(new_fd);
    if (target && new_fd != old_fd)
        forget(target);
    struct emulated_descriptor *source = find(old_fd);
    if (source && new_fd != old_fd) {
        if (remember(new_fd, source->file) != 0)
            fprintf(stderr, "bench-i2c: dup of fd %d: too many emulated descriptors\n", old_fd);
        else
            DEBUG("dup fd %d -> fd %d\n", old_fd, new_fd);
    }
    unlock();
    return new_fd;
}

int dup(int fd)
{
    REAL(dup_function, dup);
    return track_duplicate(fd, real_dup(fd));
}

int dup2(int old_fd, int new_fd)
{
    REAL(dup2_function, dup2);
    /* The real call runs first, since its result tells which number, if any, now refers to the
       bus. */
    return track_duplicate(old_fd, real_dup2(old_fd, new_fd));
}

int dup3(int old_fd, int new_fd, int flags)
{
    REAL(dup3_function, dup3);
    /* The flags concern the descriptor alone, so the kernel handles them and the tables need no
       trace of them. */
    return track_duplicate(old_fd, real_dup3(old_fd, new_fd, flags));
}
