# The chat relay: the server window, and three scripted clients chatting through it.
demo_section "parloir: the chat relay on port $DEMO_PORT"
demo_say "Shows: the relay listens, its window says so, and every line one client types reaches"
demo_say "every client connected, the sender included, with a notice when someone joins or leaves."
demo_say "Its window's status text is drawn whole, in a narrow face."

client=$BUILD_DIR/tools/chatclient/parloir-client
demo_start_window "$BUILD_DIR/parloir/parloir"
server=$DEMO_WINDOW_PID
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT

# The clients below must talk to this relay and no other: wait (at most 10 s)
# until this very process listens on the port.
if ! demo_wait_listening "$server" "$DEMO_PORT" 10; then
    if kill -0 "$server" 2>/dev/null; then
        demo_failed "the relay (process $server) did not listen on port $DEMO_PORT within 10 s"
    else
        demo_failed "the relay ended before it listened on port $DEMO_PORT"
    fi
    return 1
fi
demo_say "The relay (process $server) listens on port $DEMO_PORT."

if [ -z "${DISPLAY:-}" ]; then
    demo_capture serveurchat "$server" parloir && demo_check_parloir
fi

# Each client types its lines at set moments; what each one receives is kept.
transcripts=$DEMO_WORK/transcripts
mkdir -p "$transcripts"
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
    } | timeout 15 "$client" localhost "$DEMO_PORT" >"$transcripts/$name" 2>&1
}
lines=("Bonjour à tous" "Quelqu'un a vu la carte ?" "À plus !" "Salut Anna" "Oui, sur le banc" "Coucou")
say anna 0 0.5 "1.5 ${lines[0]}" "1.5 ${lines[1]}" "1.5 ${lines[2]}" &
anna=$!
say bruno 0.5 2.0 "1.2 ${lines[3]}" "1.6 ${lines[4]}" &
bruno=$!
say chloe 1.0 2.5 "2.5 ${lines[5]}" &
chloe=$!
wait "$anna" "$bruno" "$chloe"

demo_say "anna, bruno and chloe join half a second apart, chat, and leave; each one printed:"
for name in anna bruno chloe; do
    demo_say "--- what $name received:"
    sed 's/^/    /' "$transcripts/$name"
    # All three are connected from the first line typed to the last.
    for line in "${lines[@]}"; do
        grep -qxF "$line" "$transcripts/$name" || demo_failed "$name did not receive \"$line\""
    done
done

demo_stop "$server" parloir
trap - EXIT
demo_say "(relay stopped)"
