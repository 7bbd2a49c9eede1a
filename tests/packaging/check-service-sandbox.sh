#!/usr/bin/env bash
# check-service-sandbox.sh UNIT PROGRAM
# Starts PROGRAM, the relay of this build, as far as can be done without systemd
# the way UNIT runs it: with the unit's Environment= and LimitNOFILE=, as an
# unprivileged user without capabilities or new privileges, on a read-only file
# system with /tmp, /run and /dev of its own and no /home or /root, in a network
# namespace of its own. The folders hidden that way may hold the build (a build
# under /tmp, a clone under /root), so the relay is bound, read-only and alone,
# into the sandbox's own /run first. Then checks that it listens on port 50885
# with that descriptor limit, and that Qt finds no fault with the runtime folder,
# made with the unit's RuntimeDirectoryMode= (systemd's default 0755 without it).
# Needs root for the namespaces; skipped (77) without it.
set -euo pipefail
unit=$1 program=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the namespaces need root"
    exit 77
fi

environment=()
while IFS= read -r assignment; do
    environment+=("${assignment//%t//run}")   # %t: the runtime folder of system units
done < <(sed -n 's/^Environment=//p' "$unit")
nofile=$(sed -n 's/^LimitNOFILE=//p' "$unit")
runtime_mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
if [ -z "$nofile" ] || [ ${#environment[@]} -eq 0 ]; then
    echo "FAIL: $unit sets no LimitNOFILE= or no Environment="
    exit 1
fi

exec unshare --mount --propagation private --net --pid --fork --mount-proc \
    bash -s "$program" "$nofile" "${runtime_mode:-0755}" "${environment[@]}" <<'SANDBOX'
set -euo pipefail
program=$1 nofile=$2 runtime_mode=$3
shift 3
ip link set lo up
# Held open while its folder is hidden, then bound by this descriptor.
exec 3<"$program"
mount -o remount,bind,ro /
for folder in /tmp /var/tmp /run /root /home; do
    mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$folder"
done
executable=/run/bin/parloir
install -d -m 755 /run/bin
touch "$executable"
mount --bind /proc/self/fd/3 "$executable"
mount -o remount,bind,ro,nosuid,nodev "$executable"
exec 3<&-
install -d -m "$runtime_mode" -o 65534 -g 65534 /run/parloir
# A /dev of the usual few nodes, made aside, then put in place of the whole one.
mkdir /tmp/dev
mount -t tmpfs -o mode=755,nosuid tmpfs /tmp/dev
for node in null zero full random urandom; do
    touch "/tmp/dev/$node"
    mount --bind "/dev/$node" "/tmp/dev/$node"
done
mount --move /tmp/dev /dev

prlimit --nofile="$nofile:$nofile" \
    setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
    env -i PATH=/usr/bin:/bin HOME=/ "$@" "$executable" 2>/run/relay-errors &
relay=$!
listening=false
for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/50885) 2>/dev/null; then listening=true; break; fi
    kill -0 "$relay" 2>/dev/null || break
    sleep 0.1
done
limit=$(sed -n 's/^Max open files *\([0-9]*\) .*/\1/p' "/proc/$relay/limits" 2>/dev/null || true)
kill "$relay" 2>/dev/null || true
wait "$relay" 2>/dev/null || true
if ! $listening; then
    echo "FAIL: the relay does not listen on port 50885 in the service's sandbox"
    exit 1
fi
if [ "$limit" != "$nofile" ]; then
    echo "FAIL: the relay may open $limit descriptors, not $nofile"
    exit 1
fi
# Qt checks the folder of XDG_RUNTIME_DIR as the application starts, before the relay listens.
if grep -i 'runtime directory' /run/relay-errors; then
    echo "FAIL: Qt finds fault with the relay's runtime folder, made with mode $runtime_mode"
    exit 1
fi
echo "the relay listens on port 50885 in the service's sandbox, with $nofile descriptors"
SANDBOX
