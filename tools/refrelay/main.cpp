/*
 * Starts the reference relay: reads the port, raises the descriptor limit, then hands the process
 * over to the relay's loop. listen must succeed before run, since it creates the listening socket
 * and the epoll instance that run waits on.
 */
#include "aideversion.h"
#include "referencerelay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    const char usage[] = "usage: parloir-reference [--port P]\n"
                         "  The chat relay's protocol on one plain epoll loop, to measure parloir\n"
                         "  against (parloir-load, scripts/benchmark-relay). Default port 50885.\n";
    if (repondreAideVersion(argc, argv, "parloir-reference", usage))
        return 0;
    long port = 50885;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--port" && i + 1 < argc)
            port = std::strtol(argv[++i], nullptr, 10);
        else
            return optionInconnue("parloir-reference", argv[i], usage);
    }
    // Checked while still a long: cast to 16 bits first, 65536 would become 0. Text that is no
    // number reads as 0 and is refused too.
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "parloir-reference: no such port: %ld\n", port);
        return 2;
    }

    // One descriptor per client, as many as the hard limit allows.
    rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
        limits.rlim_cur = limits.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limits);
    }
    std::signal(SIGPIPE, SIG_IGN);

    ReferenceRelay relay;
    if (!relay.listen(uint16_t(port))) {
        // errno still tells why listening failed, because listenOn restores it after closing its
        // socket.
        std::fprintf(stderr, "parloir-reference: cannot listen on port %ld: %s\n", port,
            std::strerror(errno));
        return 1;
    }
    relay.run();
    // run comes back only when epoll_wait fails for a reason other than an interruption, so
    // returning is itself a failure.
    return 1;
}
