# shellcheck shell=bash
# shellcheck disable=SC2154 # scratch, mirror, copy_interpreter, say, fail: set by the caller
# Sourced by scripts/test-boot, after debian-root.sh and root-test.sh: makes the
# disk image of a Debian system that boots in a virtual machine, from Debian's
# own packages only: a minbase root (build_base), then the release's kernel,
# systemd and udev, and the run-time packages the given package files depend
# on, so that installing those files in the machine needs no network. The
# image is a raw ext4 file system of the root (mkfs.ext4 -d, no loop device),
# and the kernel and initial RAM disk that the root's own kernel package made
# are copied beside it, to be booted directly by the emulator.
#
# What the image holds for autopkgtest-virt-qemu: a root shell on the second
# serial line (ttyS1) and on the second virtio console (hvc1), as autopkgtest's
# setup-testbed makes them, python3 and apt-utils, which autopkgtest uses in the
# machine, and what the machine's installed tests depend on: the machine reaches
# no mirror.

# Bump when the way the images are made changes: old images are then remade.
# shellcheck disable=SC2034 # read by scripts/test-boot
image_recipe=7

# kernel_package ARCH: the flavour of the release's kernel for a virtual machine.
kernel_package() {
    case $1 in
        amd64) echo linux-image-amd64 ;;
        arm64) echo linux-image-arm64 ;;
        *) fail "no kernel chosen for $1" ;;
    esac
}

# What the image holds besides minbase: a system that boots, what autopkgtest
# uses in it, and what the installed tests run there use: ss, the names of
# dynamic users (libnss-systemd), ImageMagick to read the bench's picture.
image_packages=(systemd-sysv udev libnss-systemd kmod iproute2 procps initramfs-tools zstd python3-minimal apt-utils imagemagick)

# write_root_shell ROOT: autopkgtest's root shell, on ttyS1 and hvc1 where the machine has them.
write_root_shell() {
    local root=$1 device
    cat >"$root/etc/systemd/system/autopkgtest@.service" <<'UNIT'
[Unit]
Description=autopkgtest root shell on %I
ConditionPathExists=/dev/%I

[Service]
ExecStart=/bin/sh
StandardInput=tty-fail
StandardOutput=tty
StandardError=tty
TTYPath=/dev/%I
SendSIGHUP=yes
SuccessExitStatus=0 208 SIGHUP SIGINT SIGTERM SIGPIPE

[Install]
WantedBy=multi-user.target
UNIT
    mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
    for device in ttyS1 hvc1; do
        ln -sf ../autopkgtest@.service "$root/etc/systemd/system/multi-user.target.wants/autopkgtest@$device.service"
    done
}

# system_setup ROOT ARCH: what makes the root a system that boots alone.
system_setup() {
    local root=$1 arch=$2
    echo vm >"$root/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 vm\n::1 localhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
    printf '/dev/vda / ext4 errors=remount-ro 0 1\n' >"$root/etc/fstab"
    # The machine's identity is made at its first boot, not shared by every copy.
    : >"$root/etc/machine-id"
    rm -f "$root/var/lib/dbus/machine-id"
    # A journal kept across the reboot, so that the relay's first boot can be read after it.
    mkdir -p "$root/var/log/journal"
    # The emulator's user-mode network, at its fixed guest address, by
    # systemd-networkd: it only carries the forwarded port, so nothing waits for it.
    mkdir -p "$root/etc/systemd/network"
    printf '[Match]\nName=en* eth*\n\n[Network]\nAddress=10.0.2.15/24\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n' \
        >"$root/etc/systemd/network/10-vm.network"
    in_root "$root" systemctl --quiet enable systemd-networkd.service
    ln -sf /dev/null "$root/etc/systemd/system/systemd-networkd-wait-online.service"
    # The console's login prompt, which autopkgtest waits for, and no other:
    # root has no password, and autopkgtest has its root shell.
    ln -sf /dev/null "$root/etc/systemd/system/getty@.service"
    write_root_shell "$root"
    # The machine reaches no mirror: its apt knows only what is installed and,
    # in the tests, autopkgtest's own archive of the packages under test. Each
    # apt-get there then starts at once, where reading the mirror's whole index
    # took seconds at each one under the emulator.
    : >"$root/etc/apt/sources.list"
    rm -f "$root"/etc/apt/sources.list.d/*
    find "$root/var/lib/apt/lists" -maxdepth 1 -type f -delete
    rm -f "$root"/var/cache/apt/*.bin
    # Undo what build_base set for a root that only runs commands.
    rm -f "$root/usr/sbin/policy-rc.d" "$root/etc/dpkg/dpkg.cfg.d/99mmdebstrap"
    [ -z "$copy_interpreter" ] || rm -f "$root$copy_interpreter"
}

# The caches of the board and bench package tests, which hold minbase roots
# made by build_base too, keyed by the same package index.
sibling_caches=("${ATELIER_BOARD_CACHE:-/var/cache/atelier/boards}" "${ATELIER_BENCH_CACHE:-/var/cache/atelier/bench-roots}")

# copy_sibling_base DIR SUITE ARCH: DIR/base copied from another test's cached
# minbase root of that suite and architecture, when one is current for the
# suite's package index (index_key); fails when there is none. The board
# test's root that also holds what the board package brings (made from that
# minbase root) is taken first where there is one: under the emulator, setting
# those packages up again is most of an image's making.
copy_sibling_base() {
    local dir=$1 suite=$2 arch=$3 index cache other from
    index="main/binary-$arch/Packages $(index_key "$suite" "$arch")"
    for cache in "${sibling_caches[@]}"; do
        other=$cache/$suite-$arch
        [ -d "$other/base" ] && [ -f "$other/key" ] || continue
        case $(cat "$other/key") in *", $index") ;; *) continue ;; esac
        from=$other/base
        if [ -d "$other/recommends" ] && [ -f "$other/recommends.key" ]; then
            case $(cat "$other/recommends.key") in "$(cat "$other/key"), "*) from=$other/recommends ;; esac
        fi
        say "$suite $arch: the root copied from $from"
        rm -rf "$dir/base.new"
        # Shared with that test, which holds it while it uses it.
        flock -s "$cache/$suite-$arch.lock" cp -a "$from" "$dir/base.new"
        mv "$dir/base.new" "$dir/base"
        return 0
    done
    return 1
}

# build_image DIR SUITE ARCH DEB...: DIR/disk.raw, DIR/vmlinuz and DIR/initrd.img.
build_image() {
    local dir=$1 suite=$2 arch=$3 root name names=() kernel
    shift 3
    copy_sibling_base "$dir" "$suite" "$arch" || build_base "$dir" "$suite" "$arch"
    root=$dir/base
    enter_root "$root"
    # Debian's kernel package makes the initial RAM disk in the root: with only
    # the drivers that find the virtual machine's disk and autopkgtest's virtio
    # console (where they are modules),
    # as guessing them fails in a root, and taking most of them takes minutes
    # under qemu-user. It is made once, at the end: not again at each trigger
    # (update_initramfs=no), nor by the kernel package's own hook, which would
    # make one at once whatever that says (INITRD=No tells it not to).
    # Compressed quickly (zstd's level 1, not 9): under qemu-user that is a
    # third of the making, for a file the emulator reads from this machine's disk.
    mkdir -p "$root/etc/initramfs-tools/conf.d"
    printf 'MODULES=list\nCOMPRESS=zstd\nCOMPRESSLEVEL=1\n' >"$root/etc/initramfs-tools/conf.d/vm"
    printf '%s\n' virtio_pci virtio_blk ext4 virtio_console >>"$root/etc/initramfs-tools/modules"
    echo update_initramfs=no >"$root/etc/initramfs-tools/update-initramfs.conf"
    kernel=$(kernel_package "$arch")
    step "$suite $arch: the kernel, systemd and udev" logged "$dir/system.log" \
        in_root "$root" env INITRD=No apt-get "${apt_options[@]}" -o Dpkg::Options::=--force-confold \
        install --no-install-recommends "$kernel" "${image_packages[@]}"
    for name in "$@"; do
        cp "$name" "$root/root/"
        names+=("./${name##*/}")
    done
    # The packages themselves installed, for apt to bring what they depend on,
    # then purged: their dependencies stay.
    step "$suite $arch: the packages' dependencies" logged "$dir/dependencies.log" \
        in_root "$root" sh -c 'cd /root && apt-get "$@"' sh "${apt_options[@]}" install "${names[@]}"
    local package packages=()
    for name in "$@"; do
        package=$(dpkg-deb -f "$name" Package)
        packages+=("$package")
        rm -f "$root/root/${name##*/}"
    done
    logged "$dir/purge.log" apt_in_root "$root" purge "${packages[@]}"
    in_root "$root" apt-get clean
    echo update_initramfs=yes >"$root/etc/initramfs-tools/update-initramfs.conf"
    step "$suite $arch: the initial RAM disk" logged "$dir/initramfs.log" \
        in_root "$root" update-initramfs -c -k all
    system_setup "$root" "$arch"
    local kernel_version
    kernel_version=$(find "$root/boot" -name 'vmlinuz-*' -printf '%f\n' | sed 's/^vmlinuz-//' | sort -V | tail -n 1)
    if [ -z "$kernel_version" ] || [ ! -f "$root/boot/initrd.img-$kernel_version" ]; then
        fail "no kernel or initial RAM disk in $root/boot"
    fi
    cp "$root/boot/vmlinuz-$kernel_version" "$dir/vmlinuz.new"
    cp "$root/boot/initrd.img-$kernel_version" "$dir/initrd.img.new"
    unmount_under "$root"
    rm -rf "$root/proc"/* 2>/dev/null || true
    step "$suite $arch: the disk image" logged "$dir/mkfs.log" \
        mkfs.ext4 -q -F -L vmroot -d "$root" "$dir/disk.raw.new" 3G
    mv "$dir/vmlinuz.new" "$dir/vmlinuz"
    mv "$dir/initrd.img.new" "$dir/initrd.img"
    mv "$dir/disk.raw.new" "$dir/disk.raw"
    rm -rf "$root"
}
