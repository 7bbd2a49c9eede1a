# The display programs on the simulated I2C bus 1: the display module is drawn
# in the terminal with its backlight colour while the programs run (on a
# terminal; elsewhere, what it shows at the end, as text), and as a picture of
# the glass when each one ends. The module keeps its state in a file between
# the two runs, as the real one keeps it between two programs.
benchrun="$BUILD_DIR/bench/benchrun/benchrun"
module_state="$DEMO_OUT/lcd-module.json"
rm -f "$module_state"
if [ -n "$DEMO_TERMINAL" ]; then view=(--lcd-live); else view=(--lcd); fi

# show_snapshot NAME: what the display showed when the program NAME ended,
# when it was not drawn live.
show_snapshot() {
    if [ -z "$DEMO_TERMINAL" ]; then
        demo_say "The display when $1 ended:"
        sed 's/^/    /' "$DEMO_WORK/$1.snapshot"
    fi
}

demo_section "lcdshow: the narrated display demo"
demo_say "Shows: every instruction and backlight write reaches the module model, which draws what the glass would."
demo_say "lcdshow narrates each step while the display below follows; after its 5 s pause it"
demo_say "scrolls the display for ever, so the bench interrupts it after a few scroll steps."
status=0
timeout --foreground 30 "$benchrun" "${view[@]}" --lcd-state "$module_state" --record "$DEMO_OUT/lcdshow.record" \
    --lcd-snapshot "$DEMO_WORK/lcdshow.snapshot" --lcd-picture "$DEMO_OUT/lcdshow.png" \
    --run-for 6 -- "$BUILD_DIR/lcdshow/lcdshow" || status=$?
demo_check_status "$status" "benchrun -- lcdshow"
show_snapshot lcdshow
demo_say "(stopped; every bus transaction is in $DEMO_OUT/lcdshow.record)"
demo_say "The display as lcdshow left it was drawn to $DEMO_OUT/lcdshow.png"

demo_section "eclairage: the backlight turns blue over what lcdshow left"
demo_say "Shows: six backlight register writes turn the backlight blue and leave the text alone."
status=0
timeout --foreground 30 "$benchrun" "${view[@]}" --lcd-state "$module_state" \
    --lcd-snapshot "$DEMO_WORK/eclairage.snapshot" --lcd-picture "$DEMO_OUT/eclairage.png" \
    -- "$BUILD_DIR/eclairage/eclairage" || status=$?
demo_check_status "$status" "benchrun -- eclairage"
show_snapshot eclairage
grep -q '0000FF blue' "$DEMO_WORK/eclairage.snapshot" 2>/dev/null \
    || demo_failed "the backlight is not blue after eclairage"
demo_say "eclairage ended with status $status"
demo_say "The display as eclairage left it was drawn to $DEMO_OUT/eclairage.png"
