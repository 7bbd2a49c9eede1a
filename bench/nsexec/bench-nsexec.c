/*
 * bench-nsexec: runs a command in a private mount namespace where /dev/ttyS0
 * is a given pseudo-terminal slave, or where there is no /dev/ttyS0 at all.
 *
 *   bench-nsexec --tty /dev/pts/N -- COMMAND [ARGS...]
 *   bench-nsexec --no-tty -- COMMAND [ARGS...]
 *   bench-nsexec --consoles FILE ... -- COMMAND [ARGS...]
 *
 * --consoles, for tests, shows FILE in place of the kernel's list of consoles
 * (/proc/consoles) to the command, so that a test can make its line look like
 * the system console without ever going near the real one.
 *
 * The command always gets a private /dev: none of the host's devices shows
 * through, whichever side of the bench started it, so that neither the
 * host's /dev/ttyS0 (often the system console) nor a real /dev/i2c-1 can
 * ever be reached. Its /dev/pts is a devpts instance of its own, empty but
 * for the pseudo-terminals it opens itself: none of the host's terminals
 * (other sessions', other bench runs' lines) is there.
 *
 * The command replaces this process (same pid), so signals sent to it reach
 * the program itself, and it is killed when the process that started this
 * helper (the bench) dies: a program never outlives its bench. Nothing here
 * ever opens /dev/ttyS0: the device is replaced by a mount, checked with
 * stat(), and the command only runs once the check has passed. Any failure
 * ends this process with status 127 and a message naming the step that
 * failed.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define SERIAL_DEVICE "/dev/ttyS0"
#define PTS_FOLDER "/dev/pts"
#define PTMX_LINK "pts/ptmx"
#define FAILURE_STATUS 127
/* From linux/magic.h, which a libc-only build does not rely on. */
#define DEVPTS_MAGIC 0x1cd1

static int verbose;

#ifdef BENCH_NSEXEC_FAULTS
/* Only in the copy built for the tests (tests/bench), never installed: undoes
   one step of the set-up, named by BENCH_NSEXEC_FAULT, so that the tests see
   each check below refuse. */
void bench_nsexec_fault(const char *pty_slave);
#endif

static void fail(const char *format, ...)
{
    va_list arguments;
    /* The user typed benchrun, which runs this helper: its messages are
       benchrun's. */
    fputs("benchrun: ", stderr);
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    exit(FAILURE_STATUS);
}

static void trace(const char *format, ...)
{
    va_list arguments;
    if (!verbose)
        return;
    fputs("bench-nsexec: ", stderr);
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
}

static void usage(void)
{
    fputs("usage: bench-nsexec [--verbose] [--consoles FILE] (--tty PTY-SLAVE | --no-tty) -- "
          "COMMAND [ARGS...]\n",
        stderr);
    exit(FAILURE_STATUS);
}

static void write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open %s: %s", path, strerror(errno));
    size_t length = strlen(text);
    if (write(fd, text, length) != (ssize_t)length)
        fail("cannot write \"%s\" to %s: %s", text, path, strerror(errno));
    close(fd);
}

static void enter_namespace(void)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            fail("cannot create a mount namespace: %s", strerror(errno));
        trace("mount namespace created (root)");
        return;
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        fail("cannot create a user and mount namespace: %s "
             "(unprivileged user namespaces may be disabled on this kernel)",
            strerror(errno));
    char map[64];
    write_file("/proc/self/setgroups", "deny");
    snprintf(map, sizeof map, "0 %lu 1", (unsigned long)uid);
    write_file("/proc/self/uid_map", map);
    snprintf(map, sizeof map, "0 %lu 1", (unsigned long)gid);
    write_file("/proc/self/gid_map", map);
    trace("user and mount namespace created (uid %lu mapped to 0)", (unsigned long)uid);
}

static void make_empty_file(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot create %s: %s", path, strerror(errno));
    close(fd);
}

static void make_symlink(const char *target, const char *path)
{
    if (symlink(target, path) != 0)
        fail("cannot create the link %s -> %s: %s", path, target, strerror(errno));
}

/* The host's node kept open with O_PATH, so that it can still be bound once a
   fresh /dev hides it. */
struct kept_node {
    const char *name;
    int is_directory;
    int fd;
};

/*
 * Replaces /dev by a private tmpfs carrying what ordinary programs need.
 * Device nodes cannot be created in a user namespace, so each one is the
 * host's node bound over an empty file. /dev/pts is a fresh devpts instance
 * (allowed in a user namespace too), /dev/ptmx its multiplexer. With
 * `pty_slave` set, /dev/ttyS0 is that pty, the host's node bound in place;
 * otherwise there is no /dev/ttyS0.
 */
static void build_private_dev(const char *pty_slave)
{
    struct kept_node nodes[] = {
        { "null", 0, -1 },
        { "zero", 0, -1 },
        { "full", 0, -1 },
        { "random", 0, -1 },
        { "urandom", 0, -1 },
        { "tty", 0, -1 },
        { "shm", 1, -1 },
    };
    const size_t count = sizeof nodes / sizeof nodes[0];
    char path[256];
    int pty_fd = -1;

    for (size_t i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "/dev/%s", nodes[i].name);
        nodes[i].fd = open(path, O_PATH | O_CLOEXEC);
        if (nodes[i].fd < 0)
            trace("the host has no %s: left out", path);
    }
    if (pty_slave) {
        pty_fd = open(pty_slave, O_PATH | O_CLOEXEC);
        if (pty_fd < 0)
            fail("cannot find the pseudo-terminal %s: %s", pty_slave, strerror(errno));
    }

    if (mount("bench-dev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
        fail("cannot mount a private tmpfs on /dev: %s", strerror(errno));

    for (size_t i = 0; i < count; ++i) {
        if (nodes[i].fd < 0)
            continue;
        snprintf(path, sizeof path, "/dev/%s", nodes[i].name);
        if (nodes[i].is_directory) {
            if (mkdir(path, 0755) != 0)
                fail("cannot create %s: %s", path, strerror(errno));
        } else {
            make_empty_file(path);
        }
        char source[64];
        snprintf(source, sizeof source, "/proc/self/fd/%d", nodes[i].fd);
        if (mount(source, path, NULL, MS_BIND | (nodes[i].is_directory ? MS_REC : 0), NULL) != 0)
            fail(
                "cannot bind the host's /dev/%s over %s: %s", nodes[i].name, path, strerror(errno));
        close(nodes[i].fd);
    }
    if (mkdir(PTS_FOLDER, 0755) != 0)
        fail("cannot create %s: %s", PTS_FOLDER, strerror(errno));
    if (mount("bench-pts", PTS_FOLDER, "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666")
        != 0)
        fail("cannot mount a devpts instance of its own on %s: %s", PTS_FOLDER, strerror(errno));
    make_symlink(PTMX_LINK, "/dev/ptmx");
    make_symlink("/proc/self/fd", "/dev/fd");
    make_symlink("/proc/self/fd/0", "/dev/stdin");
    make_symlink("/proc/self/fd/1", "/dev/stdout");
    make_symlink("/proc/self/fd/2", "/dev/stderr");

    if (pty_fd >= 0) {
        char source[64];
        snprintf(source, sizeof source, "/proc/self/fd/%d", pty_fd);
        make_empty_file(SERIAL_DEVICE);
        if (mount(source, SERIAL_DEVICE, NULL, MS_BIND, NULL) != 0)
            fail("cannot bind %s over %s: %s", pty_slave, SERIAL_DEVICE, strerror(errno));
        close(pty_fd);
    }
    trace("private /dev mounted%s", pty_fd >= 0 ? " with ttyS0" : " without ttyS0");
}

/*
 * Serial programs take a lock file named after the device (LCK..ttyS0) in
 * the system's lock folder. Every bench run has its own /dev/ttyS0, so each
 * gets its own lock folder too: parallel runs do not shut each other out,
 * and nothing is left in the host's folder.
 */
static void private_lock_folders(void)
{
    const char *folders[] = { "/var/lock", "/run/lock" };
    char done[2][PATH_MAX];
    int count = 0;
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
        char resolved[PATH_MAX];
        struct stat folder;
        if (!realpath(folders[i], resolved) || stat(resolved, &folder) != 0
            || !S_ISDIR(folder.st_mode))
            continue;
        int seen = 0;
        for (int j = 0; j < count; ++j)
            seen |= strcmp(done[j], resolved) == 0;
        if (seen)
            continue;
        if (mount("bench-lock", resolved, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=1777")
            != 0)
            fail("cannot mount a private lock folder on %s: %s", resolved, strerror(errno));
        strcpy(done[count++], resolved);
        trace("private lock folder on %s", resolved);
    }
}

/* The command's /proc/consoles is `list`, a file of the caller's. */
static void fake_consoles(const char *list)
{
    if (mount(list, "/proc/consoles", NULL, MS_BIND, NULL) != 0)
        fail("cannot show %s as /proc/consoles: %s", list, strerror(errno));
    trace("/proc/consoles is %s", list);
}

/*
 * /dev/pts must be a devpts file system other than the host's (`host_pts`,
 * the host's /dev/pts as it was before the namespace; st_dev 0 when the host
 * has none), reached through /dev/ptmx, and hold nothing but its multiplexer.
 */
static void verify_pts(dev_t host_pts)
{
    struct statfs file_system;
    struct stat folder;
    if (statfs(PTS_FOLDER, &file_system) != 0 || stat(PTS_FOLDER, &folder) != 0)
        fail("cannot check %s in the namespace: %s", PTS_FOLDER, strerror(errno));
    if (file_system.f_type != DEVPTS_MAGIC)
        fail("%s in the namespace is not a devpts file system", PTS_FOLDER);
    if (host_pts != 0 && folder.st_dev == host_pts)
        fail("%s in the namespace is the host's devpts instance", PTS_FOLDER);

    char target[64];
    const ssize_t length = readlink("/dev/ptmx", target, sizeof target - 1);
    if (length < 0)
        fail("cannot read the link /dev/ptmx: %s", strerror(errno));
    target[length] = '\0';
    if (strcmp(target, PTMX_LINK) != 0)
        fail("/dev/ptmx leads to %s, not %s", target, PTMX_LINK);
    struct stat multiplexer;
    if (stat("/dev/ptmx", &multiplexer) != 0)
        fail("cannot stat /dev/ptmx in the namespace: %s", strerror(errno));
    if (!S_ISCHR(multiplexer.st_mode) || multiplexer.st_dev != folder.st_dev)
        fail("/dev/ptmx is not the multiplexer of the namespace's %s", PTS_FOLDER);

    DIR *entries = opendir(PTS_FOLDER);
    if (!entries)
        fail("cannot list %s in the namespace: %s", PTS_FOLDER, strerror(errno));
    const struct dirent *entry;
    while ((entry = readdir(entries)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0
            && strcmp(entry->d_name, "ptmx") != 0)
            fail("%s in the namespace already holds %s", PTS_FOLDER, entry->d_name);
    }
    closedir(entries);
}

/* `line` is the pty slave as stat() saw it on the host, before the namespace. */
static void verify(const char *pty_slave, const struct stat *line, dev_t host_pts)
{
    struct stat device;
    verify_pts(host_pts);
    if (!pty_slave) {
        if (lstat(SERIAL_DEVICE, &device) == 0)
            fail("%s is still present in the namespace", SERIAL_DEVICE);
        if (errno != ENOENT)
            fail("cannot check that %s is absent: %s", SERIAL_DEVICE, strerror(errno));
        return;
    }
    /* The same node of the host's devpts: the number alone could also be
       that of a pty of the private instance. */
    if (stat(SERIAL_DEVICE, &device) != 0)
        fail("cannot stat %s in the namespace: %s", SERIAL_DEVICE, strerror(errno));
    if (!S_ISCHR(device.st_mode) || device.st_rdev != line->st_rdev || device.st_dev != line->st_dev
        || device.st_ino != line->st_ino)
        fail("%s in the namespace is device %u:%u, not the pseudo-terminal %s (%u:%u)",
            SERIAL_DEVICE, major(device.st_rdev), minor(device.st_rdev), pty_slave,
            major(line->st_rdev), minor(line->st_rdev));
}

int main(int argc, char **argv)
{
    const char *pty_slave = NULL;
    const char *consoles = NULL;
    int no_tty = 0;
    int first = 1;
    for (; first < argc; ++first) {
        if (strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (strcmp(argv[first], "--tty") == 0 && first + 1 < argc)
            pty_slave = argv[++first];
        else if (strcmp(argv[first], "--consoles") == 0 && first + 1 < argc)
            consoles = argv[++first];
        else if (strcmp(argv[first], "--no-tty") == 0)
            no_tty = 1;
        else if (strcmp(argv[first], "--verbose") == 0)
            verbose = 1;
        else
            usage();
    }
    if (first >= argc || (pty_slave == NULL) == (no_tty == 0))
        usage();
    pid_t bench = getppid();

    struct stat pty;
    if (pty_slave) {
        /* Only a pty slave is accepted, never a real serial device. */
        if (stat(pty_slave, &pty) != 0)
            fail("cannot stat %s: %s", pty_slave, strerror(errno));
        if (!S_ISCHR(pty.st_mode) || major(pty.st_rdev) < 136 || major(pty.st_rdev) > 143)
            fail("%s is not a pseudo-terminal slave", pty_slave);
    }

    struct stat host_pts;
    if (stat(PTS_FOLDER, &host_pts) != 0)
        host_pts.st_dev = 0;

    enter_namespace();
    /* Nothing mounted from here on may propagate back to the host. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        fail("cannot make the mounts private: %s", strerror(errno));

    build_private_dev(pty_slave);
    private_lock_folders();
    if (consoles)
        fake_consoles(consoles);
#ifdef BENCH_NSEXEC_FAULTS
    bench_nsexec_fault(pty_slave);
#endif
    verify(pty_slave, &pty, host_pts.st_dev);
    trace("%s is %s", SERIAL_DEVICE, pty_slave ? pty_slave : "absent");

    /* Kept across exec; set last, once the credentials no longer change. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail("cannot tie the program to the bench: %s", strerror(errno));
    if (getppid() != bench)
        fail("the bench is gone");
    execvp(argv[first], argv + first);
    fail("cannot run %s: %s", argv[first], strerror(errno));
    return FAILURE_STATUS;
}
