/*
 * Sends a made-up weather reading over the radio port about twice a second, until it is stopped or
 * the time cannot be formatted. Options and the checks on the line come first, so that a refusal
 * comes before PortXbee opens the device. Each turn rebuilds the text in one buffer, the time
 * first and the drawn values after it, then hands it to envoyer(), which frames it.
 */
#include "aideversion.h"
#include "ligneconsole.h"
#include "port-xbee.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : relevex [--help | --version]\n"
          "Envoie toutes les demi-secondes, sans fin, un relevé horodaté (température,\n"
          "pression, humidité) au module XBee sur /dev/ttyS0. Sur un PC : benchrun -- relevex.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "relevex", usage))
        return 0;
    PortXbee portXbee;
    char donnees[128];
    time_t ts;
    struct tm *tmp;
    const double temperatures[10] = { 25.1, 26.2, 22.3, 28.4, 25.5, 26.6, 24.7, 28.8, 24.9, 25.0 };
    const int pressions[10] = { 1001, 1002, 1003, 1004, 1015, 1010, 1020, 1008, 1050, 1000 };
    const double humidites[10] = { 30.1, 35.2, 33.3, 34.4, 37.5, 31.6, 32.7, 34.8, 35.9, 35.0 };
    // destid fills the frame's address bytes; myid travels only as text in the payload, as 5001.
    char destid[2] = { 0x50, 0x00 };
    char myid[2] = { 0x50, 0x01 };

    // Frames sent down the system console would land on its screen.
    if (refuserLigneConsole("/dev/ttyS0", "relevex")
        || refuserLigneNonTerminal("/dev/ttyS0", "relevex"))
        return 1;
    srand(static_cast<unsigned>(time(NULL)));
    portXbee.ouvrir("/dev/ttyS0");

    for (;;) {
        std::memset(donnees, 0, sizeof donnees);
        ts = time(NULL);
        tmp = localtime(&ts);
        if (tmp == NULL)
            return 1;
        if (strftime(donnees, sizeof donnees, "%d/%m/%Y;%T", tmp) == 0)
            return 1;
        std::printf("horodatage : %s\n", donnees);
        // Each line is seen at once even when the output goes to a pipe or a log.
        std::fflush(stdout);

        const int indiceTemperature = rand() % 10;
        const int indicePression = rand() % 10;
        const int indiceHumidite = rand() % 10;
        const size_t longueur = std::strlen(donnees);
        // A 19-character time plus 23 more makes 42 bytes, within the 87 that envoyer() accepts.
        // The unsigned char casts keep an identifier byte of 0x80 or above from printing as
        // ffffff80 where char is signed.
        std::snprintf(donnees + longueur, sizeof donnees - longueur, ";%02x%02x;%.1f;%d;%.1f;\r\n",
            unsigned(static_cast<unsigned char>(myid[0])),
            unsigned(static_cast<unsigned char>(myid[1])), temperatures[indiceTemperature],
            pressions[indicePression], humidites[indiceHumidite]);

        portXbee.envoyer(destid, donnees, int(std::strlen(donnees)));
        usleep(500000);
    }
}
