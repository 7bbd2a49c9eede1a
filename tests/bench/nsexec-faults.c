/*
 * The faults of bench-nsexec-faults, the copy of bench-nsexec built for the
 * tests: after the private /dev is in place and before it is checked, the
 * fault named by BENCH_NSEXEC_FAULT undoes or spoils one piece of it, inside
 * the private mount namespace only. The checks must then refuse to run the
 * command (status 127, naming what they found). A fault that cannot be set
 * ends the run with status 126, so that a test never takes it for a refusal.
 *
 *   host-dev           the private /dev detached: the host's /dev shows again
 *   pts-not-devpts     a tmpfs over /dev/pts
 *   ptmx-elsewhere     /dev/ptmx a link to /dev/null
 *   ptmx-not-pts       /dev/null bound over /dev/pts/ptmx
 *   pts-in-use         a pseudo-terminal already open in /dev/pts
 *   serial-left        a /dev/ttyS0 where there must be none
 *   serial-gone        no /dev/ttyS0 where there must be the pty
 *   serial-other       /dev/null bound over /dev/ttyS0
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#define FAULT_NOT_SET 126

void bench_nsexec_fault(const char *pty_slave);

static void not_set(const char *fault, const char *step)
{
    fprintf(stderr, "bench-nsexec-faults: cannot set %s: %s: %s\n", fault, step, strerror(errno));
    exit(FAULT_NOT_SET);
}

void bench_nsexec_fault(const char *pty_slave)
{
    const char *fault = getenv("BENCH_NSEXEC_FAULT");
    (void)pty_slave;
    if (!fault || !*fault)
        return;
    if (strcmp(fault, "host-dev") == 0) {
        if (umount2("/dev", MNT_DETACH) != 0)
            not_set(fault, "umount /dev");
    } else if (strcmp(fault, "pts-not-devpts") == 0) {
        if (mount("fault-pts", "/dev/pts", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
            not_set(fault, "mount a tmpfs on /dev/pts");
    } else if (strcmp(fault, "ptmx-elsewhere") == 0) {
        if (unlink("/dev/ptmx") != 0 || symlink("/dev/null", "/dev/ptmx") != 0)
            not_set(fault, "link /dev/ptmx to /dev/null");
    } else if (strcmp(fault, "ptmx-not-pts") == 0) {
        if (mount("/dev/null", "/dev/pts/ptmx", NULL, MS_BIND, NULL) != 0)
            not_set(fault, "bind /dev/null over /dev/pts/ptmx");
    } else if (strcmp(fault, "pts-in-use") == 0) {
        /* Kept open: the pty stays in /dev/pts while the checks run. */
        if (open("/dev/ptmx", O_RDWR | O_NOCTTY) < 0)
            not_set(fault, "open /dev/ptmx");
    } else if (strcmp(fault, "serial-left") == 0) {
        const int file = open("/dev/ttyS0", O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
        if (file < 0)
            not_set(fault, "create a file /dev/ttyS0");
        close(file);
    } else if (strcmp(fault, "serial-gone") == 0) {
        if (umount2("/dev/ttyS0", 0) != 0 || unlink("/dev/ttyS0") != 0)
            not_set(fault, "remove /dev/ttyS0");
    } else if (strcmp(fault, "serial-other") == 0) {
        if (mount("/dev/null", "/dev/ttyS0", NULL, MS_BIND, NULL) != 0)
            not_set(fault, "bind /dev/null over /dev/ttyS0");
    } else {
        errno = EINVAL;
        not_set(fault, "no such fault");
    }
}
