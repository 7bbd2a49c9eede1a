# The display programs on the simulated I2C bus 1: the display module is drawn
# in the terminal with its backlight colour while the programs run, and as a
# picture of the glass when each one ends. The module keeps its state in a file
# between the two runs, as the real one keeps it between two programs.
benchrun="$BUILD_DIR/bench/benchrun/benchrun"
module_state="$DEMO_OUT/lcd-module.json"
rm -f "$module_state"

demo_section "lcdshow: the narrated display demo"
demo_say "lcdshow narrates each step while the display below follows; after its 5 s pause it"
demo_say "scrolls the display for ever, so the bench interrupts it after a few scroll steps."
"$benchrun" --lcd-live --lcd-state "$module_state" --record "$DEMO_OUT/lcdshow.record" \
    --lcd-picture "$DEMO_OUT/lcdshow.png" --run-for 6 -- "$BUILD_DIR/lcdshow/lcdshow"
demo_say "(stopped; every bus transaction is in $DEMO_OUT/lcdshow.record)"
demo_say "The display as lcdshow left it was drawn to $DEMO_OUT/lcdshow.png"

demo_section "eclairage: the backlight turns blue over what lcdshow left"
"$benchrun" --lcd-live --lcd-state "$module_state" --lcd-picture "$DEMO_OUT/eclairage.png" \
    -- "$BUILD_DIR/eclairage/eclairage"
demo_say "eclairage ended with status $?"
demo_say "The display as eclairage left it was drawn to $DEMO_OUT/eclairage.png"
