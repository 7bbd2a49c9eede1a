# The board's target: 32-bit ARM programs under qemu-user, 64-bit time past 2038,
# and the Debian package.
armhf_dir=${ARMHF_BUILD_DIR:-$(dirname "$BUILD_DIR")/build-armhf}
emulator=$(sed -n 's/^ATELIER_TARGET_EMULATOR_LINE:INTERNAL=//p' "$armhf_dir/CMakeCache.txt" 2>/dev/null)

demo_section "The clock moved past 19 January 2038 (libbench-clock.so, BENCH_CLOCK_OFFSET)"
offset=$(( $(date -u -d '2040-06-15 12:00' +%s) - $(date -u +%s) ))
demo_say "PC program, clock moved by $offset s:"
LD_PRELOAD=$BUILD_DIR/bench/clockshift/libbench-clock.so BENCH_CLOCK_OFFSET=$offset \
    "$BUILD_DIR/tests/arm/clockprobe"

if [ -n "$emulator" ] && [ -x "$armhf_dir/tests/arm/clockprobe" ]; then
    demo_say ""
    demo_say "The same on the armhf build, under $emulator: with 64-bit time the date is right;"
    demo_say "built with the C library's default 32-bit time_t, every clock call fails:"
    for probe in clockprobe clockprobe-legacy; do
        demo_say "-- $probe"
        # shellcheck disable=SC2086
        $emulator -E LD_PRELOAD="$armhf_dir/bench/clockshift/libbench-clock.so" \
            -E BENCH_CLOCK_OFFSET=$offset "$armhf_dir/tests/arm/$probe"
    done
    demo_section "coucou, linked for armhf, under the emulator (stopped after 2 s)"
    # shellcheck disable=SC2086
    demo_run_for 2 $emulator "$armhf_dir/tests/greetings/coucou-linked"
    demo_say "(stopped)"
else
    demo_say "(no armhf build in $armhf_dir: ./scripts/test-armhf makes one)"
fi

demo_section "The Debian package of this build (cpack)"
package_dir=$(mktemp -d)
if cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$package_dir" >/dev/null 2>&1; then
    for deb in "$package_dir"/*.deb; do
        demo_say "$(basename "$deb"):"
        dpkg-deb -f "$deb" Architecture Depends
        dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "  " $NF }'
    done
else
    demo_say "cpack could not build the package" >&2
fi
rm -rf "$package_dir"
