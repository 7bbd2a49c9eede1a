#!/bin/bash
# Run in the virtual machine of scripts/test-boot, at each boot, by the image's
# vm-agent.service from the 9p share mounted on /run/vmshare. The share holds
# this script, the package files (debs/, and older/ to upgrade from), the machine's architecture (arch) and
# what the agent and the test tell each other:
#   agent.log      each step with its time, written here, shown by the test;
#   boots          one line a boot;
#   listening, restarted   the relay's port is open: the test chats through it,
#                  then answers in chatted, chatted-again ("ok" or why not);
#   result         "ok" when every step passed, else the failure; then the
#                  machine powers off.
# First boot: the first release's packages installed (older/), the service
# enabled and started, the packages of debs/ installed over them, which
# restarts the relay, then a reboot. Second boot: the relay listens, its
# sandbox, the chat, kill -9 and the restart, the journal (and a warning that
# reaches it), the bench programs (amd64), the purge.
set -u
share=/run/vmshare
arch=$(cat "$share/arch")
export LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
started=$SECONDS

say() {
    echo "$*" >>"$share/agent.log"
    echo "vm-agent: $*"
}

finish() {
    echo "$1" >"$share/result"
    sync
    systemctl poweroff
    exit 0
}

# step LABEL COMMAND...: COMMAND, its time said; the first that fails ends the run.
step() {
    local label=$1 begun=$SECONDS
    shift
    if "$@" >"$share/step.out" 2>&1; then
        say "$label: $((SECONDS - begun)) s"
        sed 's/^/    /' "$share/step.out" >>"$share/agent.log"
    else
        say "$label: $((SECONDS - begun)) s, FAILED"
        sed 's/^/    | /' "$share/step.out" | tail -n 40 >>"$share/agent.log"
        if systemctl cat parloir >/dev/null 2>&1; then
            echo "    the relay's journal, its last lines:" >>"$share/agent.log"
            journalctl --no-pager -o short-monotonic -u parloir 2>&1 | tail -n 15 \
                | sed 's/^/    | /' >>"$share/agent.log"
        fi
        finish "FAIL: $label"
    fi
}

# wait_for SECONDS COMMAND...: COMMAND tried every 0.2 s until it succeeds.
wait_for() {
    local tries=$(($1 * 5))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

listens() { ss -Htln 'sport = :50885' | grep -q .; }
relay_pid() { systemctl show -p MainPID --value parloir; }

# install_packages [FOLDER]: the package files of the share's FOLDER (debs) installed.
install_packages() {
    rm -f /root/*.deb
    cp "$share/${1:-debs}"/*.deb /root/
    cd /root || return 1
    # Their dependencies are in the image: the machine reaches no mirror (and
    # --no-download cannot be asked: apt then takes the files for downloads).
    apt-get install -y -q /root/*.deb >/root/install.log 2>&1 || {
        tail -n 30 /root/install.log
        return 1
    }
    local name
    for name in atelier atelier-bench; do
        [ "$(dpkg-query -W -f='${Status}' "$name")" = "install ok installed" ] || {
            echo "$name is not installed"
            return 1
        }
    done
    dpkg-query -L atelier atelier-bench >/root/package-files
    rm -f /root/*.deb
}

enable_and_start() {
    systemctl enable --now parloir
    wait_for 30 listens || {
        systemctl status --no-pager parloir
        echo "nothing listens on port 50885"
        return 1
    }
}

# upgraded: the packages of debs/ installed over those running the relay; the
# upgrade restarts it on the new program (not the deleted one it ran).
upgraded() {
    local before after
    before=$(relay_pid)
    [ "$before" != 0 ] || { echo "the relay does not run before the upgrade"; return 1; }
    install_packages debs || return 1
    after=$(relay_pid)
    if [ "$after" = 0 ] || [ "$after" = "$before" ]; then
        echo "the upgrade did not restart the relay (main process $before, then $after)"
        return 1
    fi
    wait_for 30 listens || { echo "nothing listens on port 50885 after the upgrade"; return 1; }
    [ "$(readlink "/proc/$after/exe")" = /usr/bin/parloir ] \
        || { echo "the relay runs $(readlink "/proc/$after/exe")"; return 1; }
    echo "relay $before restarted as $after, on $(dpkg-query -W -f='${Version}' atelier)"
}

listening_after_reboot() {
    [ "$(systemctl is-enabled parloir)" = enabled ] || { echo "parloir is not enabled"; return 1; }
    wait_for 60 listens || {
        systemctl status --no-pager parloir
        echo "nothing listens on port 50885 after the reboot"
        return 1
    }
}

# sandbox: the relay's /proc/PID/status, as systemd started it.
sandbox() {
    local pid uid name
    pid=$(relay_pid)
    [ "$pid" -gt 0 ] || { echo "no main process"; return 1; }
    cp "/proc/$pid/status" "$share/status"
    grep -Eq '^NoNewPrivs:[[:space:]]+1$' "/proc/$pid/status" || { echo "NoNewPrivs is not 1"; return 1; }
    grep -Eq '^Seccomp:[[:space:]]+2$' "/proc/$pid/status" || { echo "Seccomp is not 2 (filter)"; return 1; }
    grep -Eq '^CapEff:[[:space:]]+0+$' "/proc/$pid/status" || { echo "the relay holds capabilities"; return 1; }
    uid=$(awk '$1 == "Uid:" { print $2 }' "/proc/$pid/status")
    # systemd's dynamic users take their UIDs from 61184-65519.
    [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || { echo "UID $uid is not a dynamic user's"; return 1; }
    name=$(getent passwd "$uid" | cut -d: -f1)
    [ "$name" = parloir ] || { echo "UID $uid is '$name', not the dynamic user parloir"; return 1; }
    echo "pid $pid, uid $uid ($name)" >"$share/sandbox"
}

# wait_for_host FILE: the test's answer, "ok" or why not.
wait_for_host() {
    wait_for 300 test -s "$share/$1" || { echo "no answer from the test in $1"; return 1; }
    [ "$(cat "$share/$1")" = ok ] || { cat "$share/$1"; return 1; }
}

chat_through_forwarded_port() {
    touch "$share/$1"
    wait_for_host "$2"
}

killed_and_restarted() {
    local pid new
    pid=$(relay_pid)
    kill -9 "$pid"
    # shellcheck disable=SC2317 # run by wait_for
    restarted() {
        new=$(relay_pid)
        [ "$new" -gt 0 ] && [ "$new" != "$pid" ] && listens
    }
    wait_for 30 restarted || {
        systemctl status --no-pager parloir
        echo "no new relay listening after kill -9 of $pid"
        return 1
    }
    echo "relay $pid killed, $new listening; restarts: $(systemctl show -p NRestarts --value parloir)"
}

# journal_clean: nothing from the relay itself, and no blocked system call or
# refused operation about it, over both boots.
journal_clean() {
    journalctl --no-pager -o short-monotonic -t parloir >"$share/relay-lines" 2>&1
    journalctl --no-pager -o short-monotonic -u parloir >"$share/unit-lines" 2>&1
    journalctl --no-pager -o short-monotonic -k >"$share/kernel-lines" 2>&1
    local bad=0
    if grep -v -e '^-- ' "$share/relay-lines" | grep -q .; then
        echo "the relay wrote to its journal:"
        grep -v -e '^-- ' "$share/relay-lines"
        bad=1
    fi
    if grep -Ei 'SIGSYS|status=31|EPERM|Operation not permitted|QWARN|qt\.' "$share/unit-lines"; then
        echo "^ in the unit's journal"
        bad=1
    fi
    # The kernel's audit notice of a system call that the filter stopped (type 1326).
    if grep -E 'type=1326|audit:.* sig=31' "$share/kernel-lines"; then
        echo "^ in the kernel's journal"
        bad=1
    fi
    [ "$bad" -eq 0 ] && echo "$(wc -l <"$share/unit-lines") lines of the unit, none from the relay"
}

# journal_warns: a Qt warning of the relay, other than the one notice it drops
# at start, reaches the journal. The relay is run once more as a unit of its
# own with a runtime folder that is a plain file; the service holds the port,
# so that relay ends by itself (RuntimeMaxSec bounds it if it did not).
journal_warns() {
    local file=/run/parloir-not-a-folder unit=parloir-warning
    touch "$file"
    systemd-run --quiet --wait --collect --unit="$unit" -p DynamicUser=yes -p RuntimeMaxSec=30 \
        -p Environment=QT_QPA_PLATFORM=offscreen -p Environment=XDG_RUNTIME_DIR="$file" \
        /usr/bin/parloir || true
    rm -f "$file"
    # shellcheck disable=SC2317 # run by wait_for
    warned() {
        journalctl --no-pager -o cat -u "$unit" >"$share/warning-lines" 2>&1
        grep -q "^QStandardPaths: .*$file" "$share/warning-lines"
    }
    # journald may still be reading what the unit wrote as it ended.
    wait_for 10 warned || {
        cat "$share/warning-lines"
        echo "^ no QStandardPaths warning about $file in the journal of $unit"
        return 1
    }
    grep "^QStandardPaths: " "$share/warning-lines"
}

# bench_programs: sondeat and eclairage through the installed benchrun, as a user.
bench_programs() {
    id essai >/dev/null 2>&1 || useradd --create-home --user-group essai
    cd /home/essai || return 1
    # The emulator alone, on a loaded machine, may take seconds over what sondeat does in one.
    runuser -u essai -- benchrun --run-for 10 -- sondeat >"$share/sondeat.out" 2>"$share/sondeat.err" \
        || { echo "benchrun -- sondeat: status $?"; cat "$share/sondeat.err"; return 1; }
    runuser -u essai -- benchrun --lcd-picture eclairage.png -- eclairage >"$share/eclairage.out" 2>&1 \
        || { echo "benchrun -- eclairage: status $?"; cat "$share/eclairage.out"; return 1; }
    cp eclairage.png "$share/eclairage.png"
}

# removed: the packages removed while the relay runs, enabled; removing stops it.
removed() {
    local pid
    pid=$(relay_pid)
    [ "$pid" != 0 ] || { echo "the relay does not run before the removal"; return 1; }
    apt-get remove -y -q atelier atelier-bench >/root/remove.log 2>&1 || {
        tail -n 30 /root/remove.log
        return 1
    }
    if systemctl -q is-active parloir || kill -0 "$pid" 2>/dev/null; then
        echo "the relay $pid still runs after apt-get remove"
        return 1
    fi
    echo "relay $pid stopped by the removal"
}

# purged: nothing of the packages left once they are purged, the unit's enable link included.
purged() {
    # dpkg, not apt-get: atelier-bench, with no configuration file, is gone
    # whole after its removal, and apt-get would not find it to purge.
    dpkg --purge atelier atelier-bench >/root/purge.log 2>&1 || {
        tail -n 30 /root/purge.log
        return 1
    }
    local path left=0
    while read -r path; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        # A folder stays, rightly, when another package owns it too (/usr/bin...)
        # or something else is in it; dpkg removes the packages' own empty ones.
        if [ -d "$path" ] && { [ -n "$(ls -A "$path")" ] || dpkg-query -S "$path" >/dev/null 2>&1; }; then
            continue
        fi
        echo "left behind: $path"
        left=1
    done </root/package-files
    find / -xdev \( -name '*parloir*' -o -name 'atelier*' -o -name '*benchrun*' \) -print >/root/left
    if [ -s /root/left ]; then
        sed 's/^/left behind: /' /root/left
        left=1
    fi
    [ "$left" -eq 0 ] && echo "$(wc -l </root/package-files) paths of the packages, none left"
}

echo "boot $(date +%s)" >>"$share/boots"
boot=$(wc -l <"$share/boots")
say "boot $boot: the agent starts $(awk '{ printf "%d", $1 }' /proc/uptime) s after the kernel"
if [ "$boot" -eq 1 ]; then
    step "apt-get install of the first release's packages" install_packages older
    step "systemctl enable --now parloir, the relay listens" enable_and_start
    step "apt-get install of the package files: the relay restarted on the new program" upgraded
    say "rebooting"
    sync
    systemctl reboot
    exit 0
fi
step "after the reboot, the relay listens" listening_after_reboot
step "the relay's sandbox (NoNewPrivs, Seccomp, dynamic user)" sandbox
step "two clients chat through the forwarded port" chat_through_forwarded_port listening chatted
step "kill -9, the relay restarted" killed_and_restarted
step "two clients chat with the restarted relay" chat_through_forwarded_port restarted chatted-again
step "the journal: nothing from the relay, no SIGSYS or EPERM" journal_clean
step "a Qt warning of the relay reaches the journal" journal_warns
if [ "$arch" = amd64 ]; then
    step "benchrun -- sondeat and benchrun -- eclairage" bench_programs
fi
step "apt-get remove: the relay stopped" removed
step "dpkg --purge: nothing left" purged
say "the slowest units of this boot: $(systemd-analyze blame 2>/dev/null | head -n 3 | tr -s ' ' | paste -sd, -)"
say "every step in the machine: $((SECONDS - started)) s since the agent started"
finish ok
