/* Performs the file operations named on its command line on one current
 * descriptor and prints one line per operation, for the tests of the preload
 * library. Commands: open:PATH open64:PATH openat:PATH open_2:PATH openat_2:PATH
 * slave:HEX force:HEX write:HEX,HEX,... read:N dup closeold close
 * forkwrite:HEX,... file:PATH cd:DIR
 * burst:N (N two-byte writes, then the mean time of one in microseconds) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* glibc exports these two for open and openat calls built with _FORTIFY_SOURCE; declaring them by
   hand lets the probe call those symbols itself. They take no mode argument. */
int __open_2(const char *path, int flags);
int __openat_2(int directory, const char *path, int flags);

static const char *error_name(int error)
{
    switch (error) {
    case ENOENT:
        return "ENOENT";
    case ENXIO:
        return "ENXIO";
    case EINVAL:
        return "EINVAL";
    case EBADF:
        return "EBADF";
    case EIO:
        return "EIO";
    case ENOTTY:
        return "ENOTTY";
    case EMSGSIZE:
        return "EMSGSIZE";
    default:
        return "other";
    }
}

/* Reads hex numbers separated by commas: "80,c5" stores 0x80 and 0xC5 and returns 2, and an empty
   text returns 0. Numbers beyond capacity are dropped. */
static size_t parse_bytes(const char *text, unsigned char *bytes, size_t capacity)
{
    size_t count = 0;
    while (*text && count < capacity) {
        char *end = NULL;
        bytes[count++] = (unsigned char)strtoul(text, &end, 16);
        text = *end == ',' ? end + 1 : end;
    }
    return count;
}

/* Must be called straight after the operation it reports: a negative result is named from errno,
   which a call in between could change. */
static void report(const char *what, long result)
{
    if (result < 0)
        printf("%s %s\n", what, error_name(errno));
    else
        printf("%s %ld\n", what, result);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    /* Stays -1 until the first open, so an earlier write or ioctl fails with EBADF instead of
       touching standard input or output. */
    int fd = -1;
    int old_fd = -1;
    for (int i = 1; i < argc; ++i) {
        char command[32];
        const char *argument = strchr(argv[i], ':');
        /* Only the first colon splits: "slave:3e" gives length 5 and argument "3e". Without a
           colon the whole word is the command and the argument is empty. */
        size_t length = argument ? (size_t)(argument - argv[i]) : strlen(argv[i]);
        if (length >= sizeof command)
            length = sizeof command - 1;
        memcpy(command, argv[i], length);
        command[length] = '\0';
        argument = argument ? argument + 1 : "";

        /* Whatever starts with "open" enters here, and the last branch takes what the four
           comparisons leave, openat_2 among them. */
        if (strncmp(command, "open", 4) == 0) {
            if (strcmp(command, "open") == 0)
                fd = open(argument, O_RDWR);
            else if (strcmp(command, "open64") == 0)
                fd = open64(argument, O_RDWR);
            else if (strcmp(command, "openat") == 0)
                fd = openat(AT_FDCWD, argument, O_RDWR);
            else if (strcmp(command, "open_2") == 0)
                fd = __open_2(argument, O_RDWR);
            else
                fd = __openat_2(AT_FDCWD, argument, O_RDWR);
            printf("%s %s\n", command, fd >= 0 ? "ok" : error_name(errno));
            fflush(stdout);
        } else if (strcmp(command, "slave") == 0 || strcmp(command, "force") == 0) {
            const unsigned long address = strtoul(argument, NULL, 16);
            /* The two commands differ only in the request number; the address travels as the
               argument itself, not through a pointer. */
            const int result = ioctl(fd, strcmp(command, "slave") == 0 ? 0x0703 : 0x0706, address);
            report(command, result);
        } else if (strcmp(command, "write") == 0) {
            unsigned char bytes[64];
            const size_t count = parse_bytes(argument, bytes, sizeof bytes);
            report(command, (long)write(fd, bytes, count));
        } else if (strcmp(command, "read") == 0) {
            unsigned char bytes[64];
            size_t count = strtoul(argument, NULL, 10);
            if (count > sizeof bytes)
                count = sizeof bytes;
            const ssize_t result = read(fd, bytes, count);
            if (result < 0) {
                report(command, -1);
            } else {
                printf("read %zd", result);
                for (ssize_t b = 0; b < result; ++b)
                    printf(" %02X", (unsigned)bytes[b]);
                printf("\n");
                fflush(stdout);
            }
        } else if (strcmp(command, "dup") == 0) {
            /* The former descriptor stays open, so closeold can close it while later commands go
               on through the duplicate. */
            old_fd = fd;
            fd = dup(fd);
            printf("dup %s\n", fd >= 0 ? "ok" : error_name(errno));
            fflush(stdout);
        } else if (strcmp(command, "closeold") == 0) {
            report(command, close(old_fd));
        } else if (strcmp(command, "close") == 0) {
            /* The variable keeps its number after the close, so a following write tests how a
               closed descriptor is answered. */
            report(command, close(fd));
        } else if (strcmp(command, "forkwrite") == 0) {
            unsigned char bytes[64];
            const size_t count = parse_bytes(argument, bytes, sizeof bytes);
            /* The child writes through its inherited descriptor and reports by exit status only;
               _exit leaves the copied stdio buffer unflushed, so no line is printed twice. */
            const pid_t child = fork();
            if (child == 0)
                _exit(write(fd, bytes, count) == (ssize_t)count ? 0 : 1);
            int status = 0;
            waitpid(child, &status, 0);
            printf(
                "forkwrite %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed");
            fflush(stdout);
        } else if (strcmp(command, "cd") == 0) {
            report(command, chdir(argument));
        } else if (strcmp(command, "burst") == 0) {
            const long count = strtol(argument, NULL, 10);
            const unsigned char bytes[2] = { 0x06, 0xFF };
            struct timespec start, end;
            long failures = 0;
            clock_gettime(CLOCK_MONOTONIC, &start);
            /* Counts failed and short writes alike and goes on, so the mean covers the full count. */
            for (long n = 0; n < count; ++n)
                failures += write(fd, bytes, 2) != 2;
            clock_gettime(CLOCK_MONOTONIC, &end);
            /* The nanosecond difference may be negative: from 1.9 s to 2.1 s it is 1000000 -
               800000 = 200000 microseconds. */
            const double microseconds = (double)(end.tv_sec - start.tv_sec) * 1e6
                + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
            printf("burst %ld writes, %ld failed, %.1f us each\n", count, failures,
                count > 0 ? microseconds / (double)count : 0.0);
            fflush(stdout);
        } else if (strcmp(command, "file") == 0) {
            /* Uses a descriptor of its own, so the current one is untouched by this ordinary file. */
            const int file = open(argument, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int ok = file >= 0 && write(file, "bonjour\n", 8) == 8 && close(file) == 0;
            printf("file %s\n", ok ? "ok" : error_name(errno));
            fflush(stdout);
        } else {
            fprintf(stderr, "i2cprobe: unknown command %s\n", argv[i]);
            /* Ends the run at once, skipping the remaining commands. A failed operation, by
               contrast, is only printed, and the exit status stays 0. */
            return 2;
        }
    }
    return 0;
}
