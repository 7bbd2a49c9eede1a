#ifndef PORT_XBEE_H
#define PORT_XBEE_H

#include <termios.h>

// The serial line to the XBee radio module, in API mode without escapes:
// opens and configures the device at 9600 baud 8N1, sends payloads in
// transmit requests (API identifier 0x01) and reads raw bytes back. Every
// operation traces what it did on standard error.
class PortXbee
{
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
