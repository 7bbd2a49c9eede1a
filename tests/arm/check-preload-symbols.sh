#!/usr/bin/env bash
# check-preload-symbols.sh LIBRARY...
# On a 32-bit target built with 64-bit time and file offsets, the C library's
# headers send programs to other entry points: ioctl() becomes __ioctl_time64(),
# open() becomes open64(), and so on. A preload library that wraps the plain
# name alone is bypassed by such programs. Reports each plain name that a
# library defines without its 64-bit counterpart; exits 1 if there is one.
set -euo pipefail

# plain name, then the name 64-bit programs call on 32-bit targets
pairs='
ioctl __ioctl_time64
open open64
openat openat64
__open_2 __open64_2
creat creat64
fopen fopen64
lseek lseek64
pread pread64
pwrite pwrite64
mmap mmap64
ftruncate ftruncate64
fcntl __fcntl_time64
fcntl64 __fcntl_time64
stat __stat64_time64
fstat __fstat64_time64
lstat __lstat64_time64
fstatat __fstatat64_time64
time __time64
clock_gettime __clock_gettime64
clock_getres __clock_getres64
gettimeofday __gettimeofday64
timespec_get __timespec_get64
nanosleep __nanosleep64
clock_nanosleep __clock_nanosleep_time64
select __select64
pselect __pselect64
ppoll __ppoll64
recvmsg __recvmsg64
sendmsg __sendmsg64
utimensat __utimensat64
futimens __futimens64
'

if [ $# -eq 0 ]; then
    echo "check-preload-symbols: no library given" >&2
    exit 2
fi

missing=0
for library in "$@"; do
    if ! defined=$(readelf --dyn-syms -W "$library" \
            | awk '$4 == "FUNC" && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' \
            | sort -u); then
        echo "check-preload-symbols: cannot read $library" >&2
        exit 2
    fi
    while read -r plain wide; do
        [ -n "$plain" ] || continue
        if grep -qx -- "$plain" <<<"$defined" && ! grep -qx -- "$wide" <<<"$defined"; then
            echo "$(basename "$library"): wraps $plain without $wide"
            missing=$((missing + 1))
        fi
    done <<<"$pairs"
    echo "$(basename "$library"): $(wc -l <<<"$defined") functions checked"
done
[ "$missing" -eq 0 ]
