# shellcheck shell=bash
# shellcheck disable=SC2034 # copy_interpreters: read by the caller
# Sourced by scripts/test-board, scripts/test-boot and scripts/try-pi3: ARM
# programs run on this machine through qemu-user-static and binfmt_misc,
# registered for the time of a test and shared by every such test running at
# once. Defines the functions below and the array copy_interpreters (ARCH: an
# interpreter each root of ARCH needs a copy of, when the rule in force lacks
# the F flag). The caller defines say, complain and fail, calls emulate ARCH
# before it works in a root of ARCH, and unregister_emulators when it ends.

binfmt=/proc/sys/fs/binfmt_misc
binfmt_mounted=false
declare -A copy_interpreters=()
# binfmt_misc is the whole machine's, and several board tests may run on it at
# once: each holds a shared lock on $binfmt_state/lock while it runs, and a
# rule that one of them registers is marked there by a file of its name. The
# last test to end, the one that then gets the lock for itself alone, takes the
# marked rules away; a rule that was there before any board test stays.
binfmt_state=/run/atelier-board-binfmt
binfmt_lock=''

# emulator ARCH: the ELF header that binfmt_misc matches for the architecture's
# programs (as the magic line of its entries shows it), and qemu-user-static's rule.
emulator() {
    case $1 in
        armhf) echo 7f454c4601010100000000000000000002002800 qemu-arm ;;
        arm64) echo 7f454c460201010000000000000000000200b700 qemu-aarch64 ;;
        *) echo "no emulator known for architecture $1 (armhf or arm64)" >&2; return 1 ;;
    esac
}

# emulate ARCH: what a root of ARCH needs of the emulator, for the commands that
# this shell runs from now: copy_interpreter (read by enter_root) and QEMU_CPU,
# the processor that qemu plays (read by in_root, and by every qemu started
# from here). For arm64, the Cortex-A53 of the Pi 3 and the Zero 2 W: qemu's
# default, "max", has pointer authentication, which Debian 13's arm64 programs
# use on every call and which qemu works out in software at great cost (apt-get
# ran four to five times slower there). The A53 has none, and those
# instructions are then no-ops, as on the board. For armhf, qemu's default: it
# is as fast, and the 32-bit emulator knows no A53.
emulate() {
    copy_interpreter=${copy_interpreters[$1]:-}
    case $1 in
        arm64) export QEMU_CPU=cortex-a53 ;;
        *) unset QEMU_CPU ;;
    esac
}

# register_emulators ARCH...: registers each architecture's qemu, with
# qemu-user-static's own rule, unless a rule for its programs is there already.
# Such a rule without the F flag opens its interpreter inside the root: it is
# then copied into each root of the architecture.
register_emulators() {
    if [ ! -e "$binfmt/status" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt"
        binfmt_mounted=true
    fi
    [ "$(cat "$binfmt/status")" = enabled ] || fail "binfmt_misc is disabled on this machine"
    mkdir -p "$binfmt_state"
    exec {binfmt_lock}>"$binfmt_state/lock"
    flock -s "$binfmt_lock"
    local registering arch
    exec {registering}>"$binfmt_state/register.lock"
    flock "$registering"
    for arch in "$@"; do register_emulator "$arch"; done
    exec {registering}>&-
}

register_emulator() {
    local arch=$1 magic name entry
    read -r magic name < <(emulator "$arch") || fail "no emulator for $arch"
    for entry in "$binfmt"/*; do
        case ${entry##*/} in register | status) continue ;; esac
        if grep -qx enabled "$entry" && grep -qx "magic $magic" "$entry"; then
            if [ -e "$binfmt_state/${entry##*/}" ]; then
                say "$arch programs run through binfmt_misc (${entry##*/}), for every board test running"
            else
                say "$arch programs already run through binfmt_misc (${entry##*/})"
            fi
            grep -q '^flags:.*F' "$entry" || copy_interpreters[$arch]=$(sed -n 's/^interpreter //p' "$entry")
            return 0
        fi
    done
    local rule=/usr/lib/binfmt.d/$name.conf
    [ -f "$rule" ] || fail "no $rule: install qemu-user-static (scripts/setup --board)"
    grep -q ':[A-Z]*F[A-Z]*$' "$rule" || fail "$rule lacks the F flag"
    name=$(cut -d: -f2 "$rule")
    touch "$binfmt_state/$name"
    cat "$rule" >"$binfmt/register"
    say "registered $name with binfmt_misc, until the last board test running ends"
}

# unregister_emulators: the marked rules go, unless another board test still runs.
unregister_emulators() {
    local marker name
    if [ -n "$binfmt_lock" ]; then
        if flock -n -x "$binfmt_lock"; then
            for marker in "$binfmt_state"/*; do
                name=${marker##*/}
                case $name in lock | register.lock | '*') continue ;; esac
                if [ -e "$binfmt/$name" ]; then
                    echo -1 >"$binfmt/$name"
                    say "unregistered $name"
                fi
                rm -f "$marker"
            done
        else
            say "another board test is running: the emulators stay registered until it ends"
        fi
        exec {binfmt_lock}>&-
    fi
    if $binfmt_mounted; then
        umount "$binfmt" || complain "cannot unmount $binfmt"
    fi
}
