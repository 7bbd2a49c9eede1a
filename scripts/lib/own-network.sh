# Sourced by the scripts that run test suites. Defines one function.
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
