# Helpers for the demo steps. Sourced by demo/run; every step file may use them.
# BUILD_DIR is the build tree, DEMO_OUT the folder for pictures.

demo_section() {
    printf '\n\033[1m=== %s ===\033[0m\n' "$*"
}

demo_say() {
    printf '%s\n' "$*"
}

# Starts a private X server for the pictures when there is no screen.
demo_start_xvfb() {
    local display_number
    for display_number in $(seq 90 130); do
        if [ ! -e "/tmp/.X11-unix/X$display_number" ] && [ ! -e "/tmp/.X$display_number-lock" ]; then
            Xvfb ":$display_number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
            DEMO_XVFB_PID=$!
            DEMO_XVFB_DISPLAY=":$display_number"
            local tries
            for tries in $(seq 50); do
                [ -e "/tmp/.X11-unix/X$display_number" ] && return 0
                sleep 0.1
            done
            kill "$DEMO_XVFB_PID" 2>/dev/null
            echo "demo: Xvfb did not start on :$display_number" >&2
            return 1
        fi
    done
    echo "demo: no free X display number" >&2
    return 1
}

demo_stop_xvfb() {
    if [ -n "${DEMO_XVFB_PID:-}" ]; then
        kill "$DEMO_XVFB_PID" 2>/dev/null || true
        wait "$DEMO_XVFB_PID" 2>/dev/null || true
        DEMO_XVFB_PID=
    fi
}

# demo_window PROGRAM TITLE PICTURE SECONDS [ARGS...]
# Shows a window program for SECONDS on the screen when DISPLAY is set;
# otherwise runs it on a private X server and saves its window as PICTURE.png
# in DEMO_OUT, then prints the picture's path. The program is stopped after.
demo_window() {
    local program=$1 title=$2 picture=$3 seconds=$4
    shift 4
    if [ -n "${DISPLAY:-}" ]; then
        demo_say "Showing $title on $DISPLAY for $seconds s"
        "$program" "$@" &
        local pid=$!
        sleep "$seconds"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 0
    fi
    DISPLAY=$DEMO_XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" &
    local pid=$!
    local path="$DEMO_OUT/$picture.png"
    sleep "$seconds"
    if DISPLAY=$DEMO_XVFB_DISPLAY import -window "$title" "$path" 2>/dev/null; then
        demo_say "No screen here: the window \"$title\" was rendered to $path"
    else
        demo_say "demo: could not capture the window \"$title\"" >&2
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# demo_run_for SECONDS COMMAND [ARGS...]
# Runs a console program for SECONDS, then interrupts it as a user at the
# terminal would (Ctrl-C), and shows what it wrote.
demo_run_for() {
    local seconds=$1
    shift
    timeout --signal=INT --kill-after=2 "$seconds" "$@" || true
}
