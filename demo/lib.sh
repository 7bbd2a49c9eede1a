# shellcheck shell=bash
# Helpers for the demo steps and scripts/screenshots. Sourced by demo/run;
# every step file may use them. Reads BUILD_DIR (the build tree), DEMO_OUT (the
# folder for pictures and records), DEMO_WORK (a scratch folder that the caller
# removes, holding a file "started" made as the run began) and DEMO_FAILURES (a
# file with one line per failed check).
#
# Every wait here has a time limit, and nothing waits for a person: windows are
# captured by their id once mapped, never with a capture mode that asks for a click.

# The relay's fixed port.
DEMO_PORT=50885

# What the stages run, and all that scripts/demo builds: the programs, the
# console client, the bench with its helpers, the linked coucou, the clock
# probe, the picture check, and the manual pages and documents of the packages:
# every file a package installs is among them.
# shellcheck disable=SC2034 # read by scripts/demo
DEMO_TARGETS=(parloir ebauche salutfen coucou coucou-linked relevex sondeat guetteur lcdshow eclairage
    parloir-client benchrun bench-nsexec bench-i2c bench-clock clockprobe textfit package_documents)

# Colour and in-place updates only on a terminal; a file gets plain lines.
if [ -t 1 ]; then DEMO_TERMINAL=yes; else DEMO_TERMINAL=; fi

demo_section() {
    if [ -n "$DEMO_TERMINAL" ]; then
        printf '\n\033[1m=== %s ===\033[0m\n' "$*"
    else
        printf '\n=== %s ===\n' "$*"
    fi
}

demo_say() {
    printf '%s\n' "$*"
}

# demo_failed MESSAGE: reports a check that failed; the demo then ends with status 1.
demo_failed() {
    printf 'demo: FAILED: %s\n' "$*" >&2
    printf '%s\n' "$*" >>"$DEMO_FAILURES"
}

# demo_display_is_local: true when DISPLAY is unset or names a local X server
# (":N"), which a network namespace of its own still reaches through its socket file.
demo_display_is_local() {
    case ${DISPLAY:-} in
        '' | :*) return 0 ;;
        *) return 1 ;;
    esac
}

# demo_port_hex PORT: the port as /proc/net/tcp writes it (four upper-case hex digits).
demo_port_hex() {
    printf '%04X' "$1"
}

# demo_listening_inodes PORT: the socket inodes listening on TCP PORT in this
# network namespace, IPv4 and IPv6 (state 0A is LISTEN).
demo_listening_inodes() {
    local hex
    hex=$(demo_port_hex "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null \
        | awk -v port=":$hex" 'substr($2, length($2) - 4) == port && $4 == "0A" { print $10 }'
}

# demo_port_taken PORT: true when something listens on PORT.
demo_port_taken() {
    [ -n "$(demo_listening_inodes "$1")" ]
}

# demo_listens PID PORT: true when process PID itself holds a socket listening on PORT.
demo_listens() {
    local pid=$1 inode fd
    for inode in $(demo_listening_inodes "$2"); do
        for fd in "/proc/$pid/fd"/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
        done
    done
    return 1
}

# demo_wait_listening PID PORT SECONDS: waits until PID listens on PORT; fails
# when PID ends or SECONDS pass first.
demo_wait_listening() {
    local pid=$1 port=$2 _
    for _ in $(seq "$(($3 * 10))"); do
        demo_listens "$pid" "$port" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# demo_can_own_network: true when this run may have a network namespace of its
# own (as root, as scripts/lib/own-network.sh does for the tests), where the
# relay's port is the demo's alone. DEMO_OWN_NETWORK=no keeps the machine's
# network, as does a display reached over TCP (ssh -X), which a namespace of its
# own could not reach.
demo_can_own_network() {
    [ -z "${DEMO_IN_OWN_NETWORK:-}" ] && [ "${DEMO_OWN_NETWORK:-yes}" != no ] \
        && [ "$(id -u)" -eq 0 ] && demo_display_is_local && unshare -n true 2>/dev/null
}

# demo_check_port: fails, with a line saying why, when the relay's port is taken.
demo_check_port() {
    if demo_port_taken "$DEMO_PORT"; then
        echo "demo: port $DEMO_PORT is already taken on this machine (another relay, or someone's tests)," \
            "and the demo's relay needs it. Stop what holds it (ss -ltnp 'sport = :$DEMO_PORT' names it)," \
            "or run the demo as root, which gives it a network of its own." >&2
        return 1
    fi
}

# demo_own_network_or_free_port SCRIPT ARGS...: runs SCRIPT again in a network
# namespace of its own with only loopback up when it may, and exits with its
# status. Otherwise returns when the port is free, and exits with status 1 when
# it is taken.
demo_own_network_or_free_port() {
    if demo_can_own_network; then
        exec unshare -n sh -c 'ip link set lo up && DEMO_IN_OWN_NETWORK=yes exec "$@"' demo "$@"
    fi
    if [ -n "${DEMO_IN_OWN_NETWORK:-}" ]; then
        demo_say "In a network namespace of its own: port $DEMO_PORT is this run's alone."
        return 0
    fi
    demo_check_port || exit 1
}

# demo_runtime_folder: gives the programs a runtime folder of the user's own,
# mode 0700, in DEMO_WORK, as Qt wants one, when the session has none.
demo_runtime_folder() {
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR=$DEMO_WORK/runtime
        mkdir -m 0700 "$XDG_RUNTIME_DIR"
        export XDG_RUNTIME_DIR
    fi
}

# demo_start_xvfb: starts a private X server for the pictures; Xvfb picks a free
# display number itself. Sets DEMO_XVFB_PID and DEMO_XVFB_DISPLAY.
demo_start_xvfb() {
    local number_file="$DEMO_WORK/xvfb-display" _ number=''
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    DEMO_XVFB_PID=$!
    for _ in $(seq 100); do
        number=$(cat "$number_file" 2>/dev/null)
        [ -n "$number" ] && break
        kill -0 "$DEMO_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$number" ]; then
        demo_stop_xvfb
        echo "demo: Xvfb did not start within 10 s" >&2
        return 1
    fi
    DEMO_XVFB_DISPLAY=":$number"
}

demo_stop_xvfb() {
    if [ -n "${DEMO_XVFB_PID:-}" ]; then
        kill "$DEMO_XVFB_PID" 2>/dev/null || true
        wait "$DEMO_XVFB_PID" 2>/dev/null || true
        DEMO_XVFB_PID=
    fi
}

# demo_window_id TITLE PID SECONDS: prints the id of the mapped window named
# TITLE on the private X server, once it is mapped; fails when PID ends or
# SECONDS pass first.
demo_window_id() {
    local title=$1 pid=$2 _ info
    for _ in $(seq "$(($3 * 10))"); do
        info=$(DISPLAY=$DEMO_XVFB_DISPLAY xwininfo -name "$title" 2>/dev/null) || info=
        if grep -q 'Map State: IsViewable' <<<"$info"; then
            sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# demo_capture TITLE PID PICTURE: saves the window TITLE of process PID, from the
# private X server, as PICTURE.png in DEMO_OUT.
demo_capture() {
    local title=$1 pid=$2 path="$DEMO_OUT/$3.png" id
    if ! id=$(demo_window_id "$title" "$pid" 10); then
        demo_failed "the window \"$title\" was not shown within 10 s"
        return 1
    fi
    # Mapped is not yet drawn: give the program a moment to paint its first frame.
    sleep 0.5
    if timeout 10 env DISPLAY="$DEMO_XVFB_DISPLAY" import -window "$id" "$path" 2>/dev/null; then
        demo_say "No screen here: the window \"$title\" (window $id) was drawn on a private X server and saved as $path"
    else
        demo_failed "could not save the window \"$title\" (window $id) as $path"
        return 1
    fi
}

# demo_check_picture PICTURE: fails the stage when DEMO_OUT holds no
# PICTURE.png made by this run (one left by an earlier run shows nothing of
# this one). A window shown on the screen left no picture.
demo_check_picture() {
    local path="$DEMO_OUT/$1.png"
    [ -z "${DISPLAY:-}" ] || return 0
    if [ ! -f "$path" ] || [ ! "$path" -nt "$DEMO_WORK/started" ]; then
        demo_failed "no picture $path of this run"
        return 1
    fi
}

# demo_check_text PICTURE TEXTFIT-OPTIONS...: reads the label's text back from
# the pixels of the window's picture PICTURE.png in DEMO_OUT (tools/textfit, on
# the private X server the window was drawn on) and fails the stage when the
# label does not show it whole. A window shown on the screen left no picture.
demo_check_text() {
    local path="$DEMO_OUT/$1.png" verdict status=0
    shift
    [ -z "${DISPLAY:-}" ] || return 0
    demo_check_picture "$(basename "$path" .png)" || return 1
    verdict=$(timeout 20 env DISPLAY="$DEMO_XVFB_DISPLAY" QT_QPA_PLATFORM=xcb \
        "$BUILD_DIR/tools/textfit/textfit" --picture "$path" "$@" 2>&1) || status=$?
    demo_say "$verdict"
    if [ "$status" -ne 0 ]; then
        demo_failed "the picture $path does not show the label's whole text (textfit: status $status)"
        return 1
    fi
    demo_say "Checked: the label in $path shows its whole text."
}

# The two windows with text, as their forms lay them out: salutfen's label
# spans columns 10 to 350 of its window, in Ubuntu Condensed 50 pt, bold and
# italic; parloir's status label spans columns 10 to 300, and rows 40 to 200
# hold it below the menu bar and above the button, in the relay's face.
demo_check_salutfen() {
    demo_check_text salutfen --columns 10,350 --font "Ubuntu Condensed,50,bold,italic" \
        --text "Hello World !"
}
demo_check_parloir() {
    demo_check_text parloir --columns 10,300 --rows 40,200 --relay-font \
        --text "Le serveur à démarré sur le port <strong>$DEMO_PORT</strong>.<br />Des clients peuvent maintenant se connecter."
}

# demo_start_window PROGRAM ARGS...: starts a window program on the screen when
# DISPLAY is set, otherwise on the private X server. Sets DEMO_WINDOW_PID.
demo_start_window() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@" &
    else
        DISPLAY=$DEMO_XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$@" &
    fi
    DEMO_WINDOW_PID=$!
}

# demo_stop PID NAME: stops a program that should still be running, and says
# so when it had already ended.
demo_stop() {
    local pid=$1 name=$2 status=0
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" 2>/dev/null || status=$?
        demo_failed "$name ended by itself (status $status) before it was stopped"
        return 1
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# demo_window PROGRAM TITLE PICTURE SECONDS [ARGS...]
# Shows a window program for SECONDS on the screen when DISPLAY is set;
# otherwise runs it on the private X server and saves its window as
# PICTURE.png in DEMO_OUT. The program is stopped after.
demo_window() {
    local program=$1 title=$2 picture=$3 seconds=$4
    shift 4
    demo_start_window "$program" "$@"
    local pid=$DEMO_WINDOW_PID
    if [ -n "${DISPLAY:-}" ]; then
        demo_say "Showing the window \"$title\" on $DISPLAY for $seconds s"
        sleep "$seconds"
    else
        demo_capture "$title" "$pid" "$picture"
    fi
    demo_stop "$pid" "$(basename "$program")"
}

# demo_run_for SECONDS COMMAND [ARGS...]
# Runs a program that idles until it is stopped for SECONDS, then interrupts
# it as a user at the terminal would (Ctrl-C). Fails when it ended by itself.
demo_run_for() {
    local seconds=$1 status=0
    shift
    timeout --signal=INT --kill-after=2 "$seconds" "$@" || status=$?
    if [ "$status" -ne 124 ]; then
        demo_failed "$(basename "$1") ended by itself (status $status) before it was stopped"
        return 1
    fi
}

# demo_check_status STATUS NAME: a program run to its end (or stopped by the
# bench's --run-for, which gives 0) must have ended with status 0.
demo_check_status() {
    if [ "$1" -ne 0 ]; then
        demo_failed "$2 ended with status $1"
        return 1
    fi
}

# demo_countdown SECONDS WHAT: copies its input to its output line by line and,
# whenever no line has come for a second, shows how long is left of SECONDS of
# silence, counted from the last line: in place on a terminal, every 10 s
# otherwise. After the count has run out, the next line ends the counting.
demo_countdown() {
    local total=$1 what=$2 line last=$SECONDS left told='' shown='' ended=''
    while true; do
        if IFS= read -r -t 1 line; then
            [ -n "$shown" ] && [ -n "$DEMO_TERMINAL" ] && printf '\r\033[K'
            shown=
            printf '%s\n' "$line"
            [ -n "$ended" ] && break
            last=$SECONDS
            continue
        elif [ $? -le 128 ]; then
            break # end of input
        fi
        [ -n "$ended" ] && continue
        left=$((total - (SECONDS - last)))
        if [ "$left" -le 0 ]; then
            [ -n "$shown" ] && [ -n "$DEMO_TERMINAL" ] && printf '\r\033[K'
            shown=
            demo_say "($what: the $total s have passed)"
            ended=yes
        elif [ -n "$DEMO_TERMINAL" ]; then
            printf '\r\033[K(%s: %d s left)' "$what" "$left"
            shown=yes
        elif [ $((left % 10)) -eq 0 ] && [ "$left" != "$told" ]; then
            demo_say "($what: $left s left)"
            told=$left
        fi
    done
    [ -n "$shown" ] && [ -n "$DEMO_TERMINAL" ] && printf '\r\033[K'
    cat
}
