#include "aideversion.h"
#include "ligneconsole.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : sondeat [--help | --version]\n"
          "Demande son canal radio (commande AT CH) au module XBee sur /dev/ttyS0, affiche\n"
          "la réponse brute, puis attend d'être arrêté. Sur un PC : benchrun -- sondeat.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "sondeat", usage))
        return 0;
    QCoreApplication a(argc, argv);
    int xbeefd;
    unsigned char buffer[128];
    unsigned char checksum = 0;
    int n;

    // A query sent down the system console would land on its screen.
    if (refuserLigneConsole("/dev/ttyS0", "sondeat")
        || refuserLigneNonTerminal("/dev/ttyS0", "sondeat"))
        return 1;
    // The line is used as the system left it: no speed or mode is set here.
    xbeefd = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (xbeefd == -1) {
        const int erreur = errno;
        std::cerr << "Erreur ouverture port !" << std::endl;
        // Which device, and why.
        std::cerr << "sondeat : /dev/ttyS0 : " << std::strerror(erreur) << std::endl;
        return -1;
    }

    // AT command CH: ask the module for its radio channel.
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = 0x7E;
    buffer[1] = 0x00;
    buffer[2] = 0x04;
    buffer[3] = 0x08;
    buffer[4] = 0x52;
    buffer[5] = 0x43;
    buffer[6] = 0x48;
    for (int i = 3; i <= 6; ++i)
        checksum = static_cast<unsigned char>(checksum + buffer[i]);
    buffer[7] = static_cast<unsigned char>(~checksum);

    printf("Trame envoyée : ");
    for (int i = 0; i < 8; ++i)
        printf("0x%02X ", unsigned(buffer[i]));
    printf("\n");

    const ssize_t ecrits = write(xbeefd, buffer, 8);
    (void)ecrits;

    sleep(1);

    std::memset(buffer, 0, sizeof buffer);
    n = int(read(xbeefd, buffer, sizeof buffer));
    printf("Octets lus : %d\n", n);
    fflush(stdout);

    printf("Trame reçue : ");
    for (int i = 0; i < n; ++i) {
        printf("0x%02X ", unsigned(buffer[i]));
        printf("%c ", buffer[i]);
        putchar('\n');
    }
    // The event loop never returns: what is still buffered would never be seen.
    fflush(stdout);

    close(xbeefd);

    return a.exec();
}
