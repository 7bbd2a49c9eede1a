# shellcheck shell=bash
# shellcheck disable=SC2154 # scratch, mirror, copy_interpreter, top and tests_tree: set by the caller
# Sourced by scripts/test-board and scripts/test-bench-package: what both need to
# make clean Debian roots, cache them, copy them and run commands in them.
# Defines functions and two arrays (root_environment, apt_options). The caller
# defines say, complain and fail, and sets scratch (a folder for throw-away
# files), mirror (the Debian mirror) and copy_interpreter (an emulator to copy
# into each root, or nothing).

# step LABEL COMMAND...: runs COMMAND in a subshell that stops at its first
# failure, and says how long it took.
step() {
    local label=$1 started=$SECONDS status
    shift
    say "$label ..."
    set +e
    (
        set -e
        "$@"
    )
    status=$?
    set -e
    say "$label: $((SECONDS - started)) s$([ "$status" -eq 0 ] || echo ", FAILED")"
    return "$status"
}

# logged LOG COMMAND...: COMMAND's output goes to LOG, and its end is shown if it fails.
logged() {
    local log=$1 status=0
    shift
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" | sed 's/^/    | /' >&2
        complain "$* failed with status $status (whole output: $log)"
    fi
    return "$status"
}

# same_bytes WHAT EXPECTED_FILE ACTUAL_FILE
same_bytes() {
    cmp -s "$2" "$3" && return 0
    say "FAIL: $1 differs (expected, then actual):" >&2
    od -c "$2" | head -20 >&2
    od -c "$3" | head -20 >&2
    return 1
}

# stop_processes_in DIR: ends every process whose root is at or below DIR.
stop_processes_in() {
    local dir process root
    dir=$(realpath -m "$1")
    [ -n "$dir" ] && [ "$dir" != / ] || fail "stop_processes_in: no folder"
    for process in /proc/[0-9]*; do
        root=$(readlink "$process/root" 2>/dev/null) || continue
        case $root in "$dir" | "$dir"/*) kill -KILL "${process#/proc/}" 2>/dev/null || true ;; esac
    done
}

# stop_descendants PID: ends the processes that PID started, then PID.
stop_descendants() {
    local stat fields ppid
    for stat in /proc/[0-9]*/stat; do
        fields=$(cat "$stat" 2>/dev/null) || continue
        read -r _ ppid _ <<<"${fields##*) }"
        [ "$ppid" != "$1" ] || stop_descendants "$(basename "$(dirname "$stat")")"
    done
    kill "$1" 2>/dev/null || true
}

# index_key SUITE ARCH: the suite's package index for ARCH, as its release file
# lists it. Fails when the mirror cannot be reached.
index_key() {
    local release=$scratch/$1-$2.InRelease
    if ! wget -q -T 30 -t 2 -O "$release" "$mirror/dists/$1/InRelease"; then
        say "FAIL: cannot reach the Debian mirror $mirror (dists/$1/InRelease)." >&2
        say "The test needs it to build its $2 roots and install the packages' dependencies." >&2
        return 1
    fi
    awk -v index_file="main/binary-$2/Packages" '/^SHA256:/ { sums = 1; next } /^[^ ]/ { sums = 0 }
        sums && ($3 == index_file || $3 == index_file ".xz" || $3 == index_file ".gz") { print $1; exit }' "$release"
}

# package_dependencies DEB...: each file's Depends and Recommends fields, one
# a line, to key a cached root or image with: it is made again when what the
# packages need changes (Recommends too, as apt installs them).
package_dependencies() {
    local deb
    for deb in "$@"; do
        echo "$(dpkg-deb -f "$deb" Package): $(dpkg-deb -f "$deb" Depends); $(dpkg-deb -f "$deb" Recommends)"
    done
}

# Settings the root's apt takes from this machine's, to use its mirror the same way.
host_apt_settings() {
    local key value
    for key in Acquire::Check-Valid-Until Acquire::Check-Date; do
        value=$(apt-config dump "$key" | sed -n "s/^$key \"\(.*\)\";$/\1/p")
        [ -z "$value" ] || echo "$key \"$value\";"
    done
}

# inside ROOT FOLDER: ROOT/FOLDER, checked to be a folder of the root itself: a
# symbolic link on the way would take a mount out of the root.
inside() {
    local root path
    root=$(realpath "$1")
    path=$(realpath -e "$1/$2") || fail "no $2 in $1"
    [ "$path" = "$root/${2#/}" ] && [ -d "$path" ] || fail "$1/$2 leads out of the root, to $path"
    echo "$path"
}

# make_dev ROOT: a /dev of the root's own, on a tmpfs, with only the harmless
# devices and a private pseudo-terminal instance: no serial line, I2C bus or
# console, and no /dev/tty either, which would be the caller's terminal.
make_dev() {
    local dev
    dev=$(inside "$1" dev)
    mount -t tmpfs -o mode=755,size=1m,nosuid board-dev "$dev"
    mknod -m 666 "$dev/null" c 1 3
    mknod -m 666 "$dev/zero" c 1 5
    mknod -m 666 "$dev/full" c 1 7
    mknod -m 666 "$dev/random" c 1 8
    mknod -m 666 "$dev/urandom" c 1 9
    mkdir -m 755 "$dev/pts"
    mkdir -m 1777 "$dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 board-pts "$dev/pts"
    ln -s pts/ptmx "$dev/ptmx"
    ln -s /proc/self/fd "$dev/fd"
    ln -s /proc/self/fd/0 "$dev/stdin"
    ln -s /proc/self/fd/1 "$dev/stdout"
    ln -s /proc/self/fd/2 "$dev/stderr"
    ! compgen -G "$dev/tty[A-Z]*" >/dev/null && ! compgen -G "$dev/i2c-*" >/dev/null \
        || fail "a serial line or an I2C bus in $dev"
}

# enter_root ROOT [ARCHIVES]: its /dev and /proc, and the suite's downloaded packages.
enter_root() {
    local folder
    make_dev "$1"
    folder=$(inside "$1" proc)
    mount -t proc board-proc "$folder"
    if [ -n "${2:-}" ]; then
        mkdir -p "$2"
        folder=$(inside "$1" var/cache/apt/archives)
        mount --bind "$2" "$folder"
    fi
    if [ -n "$copy_interpreter" ]; then
        mkdir -p "$1$(dirname "$copy_interpreter")"
        cp -L "$copy_interpreter" "$1$copy_interpreter"
    fi
}

# in_root ROOT COMMAND...: COMMAND in the root, in a clean environment (but
# for the emulator's processor, QEMU_CPU: see emulate in binfmt.sh).
root_environment=(/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen)
in_root() {
    local root=$1
    shift
    chroot "$root" "${root_environment[@]}" ${QEMU_CPU:+"QEMU_CPU=$QEMU_CPU"} "$@"
}

apt_options=(-y -q -o Acquire::http::Timeout=60 -o Acquire::Retries=3)
apt_in_root() {
    local root=$1
    shift
    in_root "$root" apt-get "${apt_options[@]}" "$@"
}

# The version of the way build_base makes a root, part of every cache key built
# on one: a root made another way is made again.
# shellcheck disable=SC2034 # read by the callers
base_recipe=mmdebstrap-2

# build_base DIR SUITE ARCH: the minbase root of ARCH in DIR/base, its package
# lists current, made by mmdebstrap (make_root, in debian-root.sh): the
# packages are downloaded and unpacked by this machine's own tools, and only
# dpkg and the maintainer scripts run in the root, under the emulator that
# binfmt_misc names when ARCH is not this machine's. No service starts there
# (policy-rc.d), and dpkg does not sync.
build_base() {
    local dir=$1 suite=$2 arch=$3 new=$1/base.new setting settings=()
    unmount_under "$new"
    rm -rf "$new"
    while read -r setting; do
        [ -z "$setting" ] || settings+=("--aptopt=$setting")
    done < <(host_apt_settings)
    step "$suite $arch: mmdebstrap minbase" logged "$dir/mmdebstrap.log" \
        "${make_root[@]}" --arch="$arch" --skip=cleanup/apt/lists "${settings[@]}" --dpkgopt=force-unsafe-io \
        "$suite" "$new" "$mirror"
    # Written once mmdebstrap has ended: it takes away the policy-rc.d it finds
    # there when it ends, a hook's too.
    printf '#!/bin/sh\n# No service starts in this root.\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod 755 "$new/usr/sbin/policy-rc.d"
    rm -rf "$dir/base"
    mv "$new" "$dir/base"
}

# fresh_copy LOWER NAME: prints the path of a throw-away copy of root LOWER.
fresh_copy() {
    local copy=$scratch/$2
    mkdir -p "$copy/upper" "$copy/work" "$copy/root"
    if ! mount -t overlay board-copy -o "lowerdir=$1,upperdir=$copy/upper,workdir=$copy/work" \
        "$copy/root" 2>/dev/null; then
        cp -a "$1/." "$copy/root"
    fi
    echo "$copy/root"
}

# tests_tree: a folder holding what autopkgtest needs of the source package,
# debian/ with its tests and the checks they source, made in $scratch; prints its path.
# The tree has a debian/files, as the tree that built the packages under test
# has: autopkgtest takes it for built, and runs the tests as they are, with no
# dpkg-source and so no dpkg-dev to install in each root and machine first.
tests_tree() {
    mkdir -p "$scratch/source/scripts/lib"
    cp -a "$top/debian" "$scratch/source/"
    : >"$scratch/source/debian/files"
    cp "$top/scripts/lib/bench-checks.sh" "$top/scripts/lib/relay-checks.sh" "$scratch/source/scripts/lib/"
    echo "$scratch/source"
}

# installed_tests LOG ROOT DEB... [-- AUTOPKGTEST-OPTIONS...]: the package's
# tests of debian/tests ($tests_tree) run by autopkgtest with its chroot back
# end, which installs the packages DEB and what the tests depend on in ROOT;
# its output in LOG.log, its summary shown.
installed_tests() {
    local log=$1 root=$2 debs=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        debs+=("$1")
        shift
    done
    [ $# -eq 0 ] || shift
    logged "$log.log" autopkgtest --summary-file="$log.summary" "$@" "${debs[@]}" "$tests_tree" -- chroot "$root"
    sed 's/^/    /' "$log.summary"
}
