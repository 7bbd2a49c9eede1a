# The board's target: 32-bit ARM programs under qemu-user, 64-bit time past 2038,
# and the Debian packages of this build.
armhf_dir=${ARMHF_BUILD_DIR:-$(dirname "$BUILD_DIR")/build-armhf}
emulator=$(sed -n 's/^ATELIER_TARGET_EMULATOR_LINE:INTERNAL=//p' "$armhf_dir/CMakeCache.txt" 2>/dev/null)

# explain_clock EXPECTED: copies clockprobe's lines, each with what it means.
# With EXPECTED "2040", a clock call that fails or gives another year is a failure.
explain_clock() {
    local expected=$1 call rest year
    while read -r call rest; do
        case $call:$rest in
            time_t:8) demo_say "    $call $rest    (a time is 8 bytes, 64 bits: dates far past 2038 fit)" ;;
            time_t:4) demo_say "    $call $rest    (a time is 4 bytes, 32 bits: the count of seconds ends on 19 January 2038)" ;;
            *:failed*)
                demo_say "    $call $rest    ($call cannot give a date past 2038 in 32 bits, and fails)"
                [ "$expected" != 2040 ] || demo_failed "$call failed in a program built with 64-bit time: $rest"
                ;;
            *)
                year=${rest##* }
                if [ "$year" = 2040 ]; then
                    demo_say "    $call $rest    (seconds since 1 January 1970, and their year: 2040, as set)"
                else
                    demo_say "    $call $rest    (seconds since 1 January 1970, and their year: not the 2040 set)"
                    [ "$expected" != 2040 ] || demo_failed "$call gave the year $year, not 2040"
                fi
                ;;
        esac
    done
}

demo_section "The clock moved past 19 January 2038 (libbench-clock.so, BENCH_CLOCK_OFFSET)"
demo_say "Shows: a program of this build reads dates after 2038 right. The bench's clock library moves"
demo_say "the program's wall clock to 15 June 2040, and the probe prints what each clock call returns:"
offset=$(($(date -u -d '2040-06-15 12:00' +%s) - $(date -u +%s)))
demo_say "PC program, clock moved by $offset s:"
timeout 30 env LD_PRELOAD="$BUILD_DIR/bench/clockshift/libbench-clock.so" BENCH_CLOCK_OFFSET=$offset \
    "$BUILD_DIR/tests/arm/clockprobe" | explain_clock 2040

if [ -n "$emulator" ] && [ -x "$armhf_dir/tests/arm/clockprobe" ]; then
    demo_say ""
    demo_say "The same on the armhf build, under $emulator: with 64-bit time the date is right;"
    demo_say "built with the C library's default 32-bit time_t (clockprobe-legacy), every clock call fails:"
    for probe in clockprobe clockprobe-legacy; do
        demo_say "-- $probe"
        [ "$probe" = clockprobe ] && expected=2040 || expected=any
        # shellcheck disable=SC2086
        timeout 60 $emulator -E LD_PRELOAD="$armhf_dir/bench/clockshift/libbench-clock.so" \
            -E BENCH_CLOCK_OFFSET=$offset "$armhf_dir/tests/arm/$probe" | explain_clock "$expected"
    done
    demo_section "coucou, linked for armhf, under the emulator (stopped after 5 s)"
    demo_say "Shows: the armhf coucou.o links and runs as on the PC."
    # shellcheck disable=SC2086
    demo_run_for 5 $emulator "$armhf_dir/tests/greetings/coucou-linked"
    demo_say "(stopped)"
else
    demo_say "(no armhf build in $armhf_dir: ./scripts/test-armhf makes one, and this stage then runs it too)"
fi

demo_section "What each Debian package holds, from this build's install rules"
demo_say "Shows: what a user installs. debian/rules puts each install component in its package;"
demo_say "./scripts/package (as root) builds the packages to give out, for each Debian release, in dist/."
package_dir=$DEMO_OUT/packages
rm -rf "$package_dir"
for component in atelier bench; do
    if ! DESTDIR=$package_dir/$component timeout 300 cmake --install "$BUILD_DIR" --prefix /usr \
        --component "$component" >"$DEMO_WORK/install-$component.log" 2>&1; then
        cat "$DEMO_WORK/install-$component.log" >&2
        demo_failed "cmake --install could not install the component $component"
    fi
    demo_say "component $component:"
    (cd "$package_dir/$component" && find . -type f -o -type l | sed 's|^\.|    |' | sort)
done
