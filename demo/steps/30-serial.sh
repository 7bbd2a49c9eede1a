# The serial programs, each with /dev/ttyS0 replaced by the bench's simulated
# line and XBee module. Lines in [brackets] are the bench's own view
# (--live); the others are the program's output.
benchrun="$BUILD_DIR/bench/benchrun/benchrun"

demo_section "relevex: a telemetry record every half second, decoded by the simulated XBee module"
demo_say "Shows: each record goes out as a well-formed XBee transmit request, which the module decodes;"
demo_say "relevex's trace (standard error) with the module's decoded view of each frame beside it:"
status=0
timeout --foreground 30 "$benchrun" --live --record "$DEMO_OUT/relevex.record" --run-for 2.2 -- "$BUILD_DIR/relevex/relevex" || status=$?
demo_check_status "$status" "benchrun -- relevex"
demo_say "(stopped after 2.2 s; traffic record in $DEMO_OUT/relevex.record)"

demo_section "sondeat: asks the module for its radio channel (CH) and prints the raw reply"
demo_say "Shows: the AT command frame sondeat writes, and the module's reply (channel 0x0C) read back:"
status=0
timeout --foreground 30 "$benchrun" --live --xbee-channel 0x0C --run-for 2 -- "$BUILD_DIR/sondeat/sondeat" || status=$?
echo
demo_check_status "$status" "benchrun -- sondeat"
demo_say "(sondeat idles in its event loop afterwards; stopped after 2 s)"

demo_section "guetteur: prints each burst the line carries, until 30 s of silence"
script="$DEMO_OUT/guetteur.script"
cat >"$script" <<'SCRIPT'
# an AT command response, then a transmit status 50 ms later (one burst)
wait 300
send 7E 00 06 88 52 43 48 00 0C 8E
wait 50
send 7E 00 03 89 08 00 6E
# a telemetry frame 600 ms later (a burst of its own)
wait 600
send 7E 00 14 81 50 01 28 00 32 35 2E 31 3B 31 30 30 31 3B 33 30 2E 31 3B 0A
SCRIPT
demo_say "Shows: bytes that arrive close together make one burst, printed as its length, hex and raw bytes."
demo_say "The module plays $script (two bursts), then stays silent;"
demo_say "guetteur waits its own 30 s of silence, says the port is closed (etat ouverture port : 0), and idles."
status=0
timeout --foreground 60 "$benchrun" --serial-script "$script" --run-for 33 -- "$BUILD_DIR/guetteur/guetteur" 2>&1 \
    | demo_countdown 30 "guetteur's silence" || status=$?
demo_check_status "$status" "benchrun -- guetteur"
demo_say "(stopped after 33 s)"
