#ifndef RELAYCHECK_H
#define RELAYCHECK_H

struct Examination;

// The relay: whether its service is installed, enabled and running, and
// whether anything else listens on its port, 50885, from /proc/net/tcp and
// tcp6 and the sockets that /proc shows each process holding.
void checkRelay(Examination *examination);

#endif // RELAYCHECK_H
