# Sourced by the scripts that run test suites: how they run them, in a network
# of their own (own_network) and so many tests at once (suite_jobs).
own_network_launcher=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/private-loopback

# own_network COMMAND...: runs COMMAND in a network namespace of its own with
# only loopback up (private-loopback, beside this file), when this user may
# make one (root), so that the relay's tests have port 50885 to themselves
# whatever else runs on the machine; elsewhere runs it as it is, and port 50885
# must then be free.
own_network() {
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
        "$own_network_launcher" "$@"
    else
        "$@"
    fi
}

# suite_jobs: how many tests of a suite run at once, twice the processors: the
# suites mostly wait (on their timers, the loopback, the programs they start),
# and one test a processor left them idle. On 2 cores, the PC suite took 164 s
# that way and 83 s with twice as many, its longest test then alone; the black-box
# tests on the armhf programs, 81 s and 43 s. The armhf build's own suite, whose
# every test runs under the emulator, keeps one a processor: it took as long
# either way. So does the sanitizer build's suite, which runs beside the boot
# test's machines: with twice as many there (149 s against 87 s alone), a relay
# test failed under AddressSanitizer in a run from nothing (churnBesideHealthyPair:
# 41 of the churn's connections still held 12 s after it ended).
suite_jobs() { echo $((2 * $(nproc))); }
