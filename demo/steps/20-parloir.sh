# The chat relay: the server window, and three scripted clients chatting through it.
demo_section "parloir: the chat relay on port 50885"

client=$BUILD_DIR/tools/chatclient/parloir-client
if [ -n "${DISPLAY:-}" ]; then
    "$BUILD_DIR/parloir/parloir" &
else
    DISPLAY=$DEMO_XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$BUILD_DIR/parloir/parloir" &
fi
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT

# Wait (at most 10 s) until the relay accepts connections.
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/50885) 2>/dev/null && break
    sleep 0.1
done

if [ -z "${DISPLAY:-}" ]; then
    if DISPLAY=$DEMO_XVFB_DISPLAY import -window serveurchat "$DEMO_OUT/parloir.png" 2>/dev/null; then
        demo_say "No screen here: the window \"serveurchat\" was rendered to $DEMO_OUT/parloir.png"
    else
        demo_say "demo: could not capture the window \"serveurchat\"" >&2
    fi
fi

# Each client types its lines at set moments; what each one receives is kept.
transcripts=$(mktemp -d)
# say NAME START LINGER "DELAY LINE"...: connects after START seconds, types each
# LINE after its DELAY, stays LINGER seconds more, then ends its input.
say() {
    local name=$1 start=$2 linger=$3
    shift 3
    sleep "$start"
    {
        for entry in "$@"; do
            sleep "${entry%% *}"
            printf '%s\n' "${entry#* }"
        done
        sleep "$linger"
    } | timeout 15 "$client" localhost 50885 >"$transcripts/$name" 2>&1
}
say anna 0 0.5 "1.5 Bonjour à tous" "1.5 Quelqu'un a vu la carte ?" "1.5 À plus !" &
anna=$!
say bruno 0.5 1.5 "1.2 Salut Anna" "1.6 Oui, sur le banc" &
bruno=$!
say chloe 1.0 2.5 "2.5 Coucou" &
chloe=$!
wait "$anna" "$bruno" "$chloe"

demo_say "anna, bruno and chloe join half a second apart, chat, and leave; each one printed:"
for name in anna bruno chloe; do
    demo_say "--- what $name received:"
    sed 's/^/    /' "$transcripts/$name"
done
rm -rf "$transcripts"

kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
trap - EXIT
demo_say "(relay stopped)"
