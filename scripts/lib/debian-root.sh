# Sourced by scripts/package and scripts/test-board: what both need to make and
# tear down Debian roots, and to name the packages. Defines functions and the
# arrays make_root and built_packages; the one variable read is ATELIER_MIRROR,
# by debian_mirror.

# suite_number SUITE: the Debian release number of a suite the boards run.
suite_number() {
    case $1 in
        bookworm) echo 12 ;;
        trixie) echo 13 ;;
        *) echo "unknown suite $1 (bookworm or trixie)" >&2; return 1 ;;
    esac
}

# project_version TOP: the version of the source package, as the first entry
# of debian/changelog gives it (upstream version, then the Debian revision).
project_version() {
    sed -n '1s/^atelier (\([^)]*\)).*/\1/p' "$1/debian/changelog"
}

# package_file VERSION SUITE ARCH [PACKAGE]: the name scripts/package gives that
# package (PACKAGE: atelier, the default, or atelier-bench), built for SUITE
# from the source package of VERSION.
package_file() {
    local number
    number=$(suite_number "$2") || return 1
    echo "${4:-atelier}_$1+deb${number}_$3.deb"
}

# How every Debian root here is made: mmdebstrap's minbase, as root. Of the
# device nodes that it makes in the root's /dev, the console and the terminal
# go at once, and the pseudo-terminal master is the root's own: what runs in
# the root while it is made reaches none of this machine's.
# shellcheck disable=SC2016 # expanded by the hook's shell
make_root=(mmdebstrap --variant=minbase --mode=root
    --setup-hook='rm -f "$1/dev/console" "$1/dev/tty" "$1/dev/ptmx" && ln -s pts/ptmx "$1/dev/ptmx"')

# The packages scripts/package builds for each release and architecture.
built_packages=(atelier atelier-bench)

# debian_mirror: $ATELIER_MIRROR, or the mirror of this machine's apt sources,
# without a trailing slash; fails, saying so, when there is none.
debian_mirror() {
    local mirror=${ATELIER_MIRROR:-$(host_mirror)}
    if [ -z "$mirror" ]; then
        echo "no Debian mirror in this machine's apt sources: set ATELIER_MIRROR" >&2
        return 1
    fi
    echo "${mirror%/}"
}

# host_mirror: the Debian archive that this machine's own apt sources use for
# its release (deb822 .sources files first, then sources.list), or nothing.
host_mirror() {
    local codename file uri=
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -z "$uri" ] || break
        [ -f "$file" ] || continue
        uri=$(awk -v suite="$codename" 'BEGIN { RS = ""; FS = "\n" }
            {
                uris = ""; deb = 0; ours = 0; enabled = 1
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
                    if ($i ~ /^Enabled:[ \t]*no/) enabled = 0
                    v = $i; sub(/^[A-Za-z-]+:[ \t]*/, "", v)
                    if ($i ~ /^URIs:/) { split(v, u, /[ \t]+/); uris = u[1] }
                    if ($i ~ /^Suites:/) {
                        n = split(v, s, /[ \t]+/)
                        for (j = 1; j <= n; j++) if (s[j] == suite) ours = 1
                    }
                }
                if (deb && ours && enabled && uris != "") { print uris; exit }
            }' "$file")
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(sed -n "s|^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) $codename .*|\2|p" /etc/apt/sources.list)
        uri=${uri%%$'\n'*}
    fi
    echo "$uri"
}

# unmount_under DIR: unmounts every mount at or below DIR, deepest first (lazily
# where a plain unmount fails). Says which it cannot unmount, and fails then.
unmount_under() {
    local dir mount status=0
    dir=$(realpath -m "$1")
    if [ -z "$dir" ] || [ "$dir" = / ]; then
        echo "unmount_under: no folder" >&2
        return 1
    fi
    while read -r mount; do
        umount "$mount" 2>/dev/null || umount -l "$mount" || {
            echo "cannot unmount $mount" >&2
            status=1
        }
    done < <(awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
    return $status
}
