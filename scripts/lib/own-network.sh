# Sourced by the scripts that run test suites. Defines one function.

# own_network COMMAND...: runs COMMAND in a network namespace of its own with
# only loopback up, when this user may make one (root), so that the relay's
# tests have port 50885 to themselves whatever else runs on the machine;
# elsewhere runs it as it is, and port 50885 must then be free.
#
# In the namespace, the ports the tests listen on (50885, the relay's, and
# 50886, the reference relay's beside it) are kept out of the kernel's choice of
# local ports for outgoing connections: they lie in its default range, and a
# test client that got one and closed first leaves it in TIME_WAIT for a
# minute, during which no relay can listen there (SO_REUSEADDR does not cover
# a TIME_WAIT of a socket that did not set it itself). With thousands of
# connections in the relay's tests, that happened.
own_network() {
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
        unshare -n sh -c 'ip link set lo up &&
            echo 50885-50886 >/proc/sys/net/ipv4/ip_local_reserved_ports && exec "$@"' own_network "$@"
    else
        "$@"
    fi
}
