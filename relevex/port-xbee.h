#ifndef PORT_XBEE_H
#define PORT_XBEE_H

#include <termios.h>

// The serial line to the XBee radio module, in API mode without escapes:
// opens and configures the device at 9600 baud 8N1, sends payloads in
// transmit requests (API identifier 0x01) and reads raw bytes back. Every
// operation traces what it did on standard error.
//
// Where a naive port would fail (each point has its test in
// tests/serial/tst_portxbee.cpp): the frame buffer `trame` starts zeroed, and
// the report of a closed port stays inside it; envoyer() refuses more than
// tailleMaxDonnees or fewer than 0 payload bytes (a message, nothing sent,
// -1); ouvrir() also sets CREAD and CLOCAL, and non-canonical input without
// echo or signals.
class PortXbee {
public:
    // The largest payload a transmit request can carry in `trame`.
    static const int tailleMaxDonnees = 87;

    PortXbee();
    ~PortXbee();

    bool ouvrir(const char *nomPort);
    void fermer();
    int envoyer(char *myid, char *donnees, int nb);
    int recevoir(char *donnees, int nb);
    unsigned char calculerChecksum(char *trame);
    bool estOuvert();

private:
    bool ouvert;
    int xbeefd;
    struct termios termios_p;
    unsigned char trame[96];
};

#endif // PORT_XBEE_H
