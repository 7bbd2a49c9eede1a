# shellcheck shell=bash
# Sourced by the relay's installed tests (debian/tests): the relay's chat frames
# spoken from bash over /dev/tcp, and the waits on the relay that systemd runs.
# The caller defines fail.

# frame_hex TEXT: the chat frame carrying TEXT, as hexadecimal bytes.
frame_hex() {
    local body count bytes
    body=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE | od -An -v -tx1 | tr -s ' \n' ' ')
    read -r -a bytes <<<"$body"
    count=${#bytes[@]}
    printf '%02x %02x 00 00 %02x %02x' $(((count + 4) >> 8)) $(((count + 4) & 255)) \
        $((count >> 8)) $((count & 255))
    [ "$count" -eq 0 ] || printf ' %s' "${bytes[@]}"
    echo
}

# send_frame FD TEXT
send_frame() {
    local hex
    hex=$(frame_hex "$2")
    # shellcheck disable=SC2059 # the frame's bytes, as escapes
    printf "$(sed 's/\([0-9a-f][0-9a-f]\) \{0,1\}/\\x\1/g' <<<"$hex")" >&"$1"
}

# expect_bytes WHO FD HEX: the next bytes on FD must be HEX, and come within 10 s.
expect_bytes() {
    local who=$1 fd=$2 wanted=$3 count got
    count=$(wc -w <<<"$wanted")
    got=$(timeout 10 dd bs=1 count="$count" status=none <&"$fd" | od -An -v -tx1 | tr -s ' \n' ' ' \
        | sed 's/^ //; s/ $//')
    [ "$got" = "$wanted" ] || fail "$who received [$got], expected [$wanted]"
}

# expect_silence WHO FD: nothing more arrives on FD within a second.
expect_silence() {
    local got
    got=$(timeout 1 dd bs=1 count=1 status=none <&"$2" | od -An -tx1 || true)
    [ -z "$got" ] || fail "$1 received more than expected: $got"
}

# two_clients_chat ADDRESS WHEN: two clients through the relay on ADDRESS:50885.
# The first hears of the second joining; a line of each reaches the other.
two_clients_chat() {
    local address=$1 when=$2 a b
    exec {a}<>"/dev/tcp/$address/50885" || fail "no connection to $address:50885 ($when)"
    exec {b}<>"/dev/tcp/$address/50885" || fail "no second connection to $address:50885 ($when)"
    expect_bytes "the first client, as the second joined ($when)" "$a" \
        "$(frame_hex '<em>Un nouveau client vient de se connecter</em>')"
    send_frame "$a" "bonjour de A, $when"
    expect_bytes "the second client ($when)" "$b" "$(frame_hex "bonjour de A, $when")"
    expect_bytes "the first client, its own line ($when)" "$a" "$(frame_hex "bonjour de A, $when")"
    send_frame "$b" "bonjour de B, $when"
    expect_bytes "the first client ($when)" "$a" "$(frame_hex "bonjour de B, $when")"
    exec {a}>&- {b}>&-
    echo "two clients chatted through $address:50885 ($when)"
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

# listens: something listens on the relay's port.
listens() { ss -Htln 'sport = :50885' | grep -q .; }

# relay_pid: the main process of the parloir service, 0 when none.
relay_pid() { systemctl show -p MainPID --value parloir; }

# relay_listening WHEN: the service's relay listens within 60 s, else its status and a failure.
relay_listening() {
    wait_for 60 listens && return 0
    systemctl status --no-pager parloir || true
    journalctl --no-pager -o short-monotonic -u parloir | tail -n 15 || true
    fail "nothing listens on port 50885 $1"
}
