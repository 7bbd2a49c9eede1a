/*
 * Wraps payloads in radio frames and moves bytes over a serial descriptor with blocking calls.
 * ouvrir() sets the line raw and raises ouvert, which envoyer() and recevoir() test before
 * touching the descriptor and which tells the destructor whether to close it. envoyer() builds
 * each frame in the member trame, where the last one stays for the closed-port report.
 */
#include "port-xbee.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const unsigned char delimiteurDebut = 0x7E;
const unsigned char apiTransmission16 = 0x01;
// Every frame carries the same identifier, so the module always answers with a status.
const unsigned char identifiantTrame = 0x08;
const unsigned char optionsTransmission = 0x00;
// Delimiter, two length bytes, API identifier, frame identifier, two address
// bytes and options before the payload; the checksum after it.
const int entetePlusChecksum = 9;

} // namespace

PortXbee::PortXbee() : ouvert(false), xbeefd(-1)
{
    std::memset(&termios_p, 0, sizeof termios_p);
    // The closed-port report prints this buffer: it must hold a text from the start.
    std::memset(trame, 0, sizeof trame);
}

PortXbee::~PortXbee()
{
    if (ouvert)
        fermer();
}

bool PortXbee::ouvrir(const char *nomPort)
{
    if (ouvert)
        return true;

    std::fprintf(stderr, "Ouverture du port %s ...\n", nomPort);
    xbeefd = ::open(nomPort, O_RDWR | O_NOCTTY | O_SYNC);
    if (xbeefd == -1) {
        std::perror("open");
        return false;
    }

    tcgetattr(xbeefd, &termios_p);
    // Input and output stay untranslated: a payload byte equal to a carriage return or line feed
    // must cross unchanged, or the frame's length and checksum no longer match.
    termios_p.c_iflag = IGNBRK | IGNPAR;
    termios_p.c_oflag = 0;
    // CREAD, or the UART discards what it receives; CLOCAL, because the
    // module's wiring carries no modem signals.
    termios_p.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    // Non-canonical, no echo, no signal characters: VMIN and VTIME then apply.
    termios_p.c_lflag = 0;
    cfsetispeed(&termios_p, B9600);
    cfsetospeed(&termios_p, B9600);
    // A read waits without limit for one byte, so recevoir() blocks until its count is reached or
    // a read gives nothing.
    termios_p.c_cc[VMIN] = 1;
    termios_p.c_cc[VTIME] = 0;
    tcsetattr(xbeefd, TCSANOW, &termios_p);

    ouvert = true;
    std::fprintf(stderr, "Ouverture du port %s réussie (%d)\n", nomPort, xbeefd);
    return true;
}

void PortXbee::fermer()
{
    ::close(xbeefd);
    ouvert = false;
    xbeefd = -1;
}

int PortXbee::envoyer(char *myid, char *donnees, int nb)
{
    if (nb < 0 || nb > tailleMaxDonnees) {
        std::fprintf(
            stderr, "-> envoyer (%d) : ERREUR taille (0 à %d octets) !\n", nb, tailleMaxDonnees);
        return -1;
    }

    if (!ouvert) {
        std::fprintf(stderr, "-> envoyer (%d) : ERREUR port !\n", nb);
        std::fprintf(stderr, "trame : ");
        std::fprintf(stderr, "%.*s\n",
            int(strnlen(reinterpret_cast<const char *>(trame), sizeof trame)),
            reinterpret_cast<const char *>(trame));
        return nb;
    }

    std::memset(trame, 0, sizeof trame);
    // The length counts the five header bytes after it and the payload, not the checksum. A
    // payload of 42 gives 47, sent as 0x00 0x2F, in a frame of 42 + 9 = 51 bytes; the largest, 87,
    // fills the 96 bytes of trame exactly.
    const int longueur = nb + 5;
    trame[0] = delimiteurDebut;
    trame[1] = static_cast<unsigned char>(longueur >> 8);
    trame[2] = static_cast<unsigned char>(longueur % 256);
    trame[3] = apiTransmission16;
    trame[4] = identifiantTrame;
    trame[5] = static_cast<unsigned char>(myid[0]);
    trame[6] = static_cast<unsigned char>(myid[1]);
    trame[7] = optionsTransmission;
    std::memcpy(trame + 8, donnees, size_t(nb));

    // The sum skips the delimiter and the length. With no payload and address 0x50 0x00 it is 0x01
    // + 0x08 + 0x50 = 0x59, so the checksum is 0xA6 and the two add up to 0xFF.
    unsigned char somme = 0;
    for (int i = 3; i < 8 + nb; ++i)
        somme = static_cast<unsigned char>(somme + trame[i]);
    trame[8 + nb] = static_cast<unsigned char>(0xFF - somme);

    const int tailleTrame = nb + entetePlusChecksum;
    const int resultat = int(::write(xbeefd, trame, size_t(tailleTrame)));

    std::fprintf(stderr, "-> envoyer (%d/%d) : ", tailleTrame, resultat);
    std::fprintf(stderr, "trame : ");
    for (int i = 0; i < tailleTrame; ++i)
        std::fprintf(stderr, "0x%02X ", unsigned(trame[i]));
    std::fprintf(stderr, "\n");
    if (resultat == -1)
        std::perror("write");
    return resultat;
}

int PortXbee::recevoir(char *donnees, int nb)
{
    if (!ouvert)
        return -1;
    if (xbeefd <= 0 || donnees == nullptr)
        return 0;
    if (nb <= 0)
        return -1;

    int lus = 0;
    while (lus < nb) {
        if (::read(xbeefd, donnees + lus, 1) <= 0)
            break;
        ++lus;
    }
    // The terminator lands after the nb bytes, so donnees needs room for nb + 1 when nb exceeds 1;
    // a short read or a single byte gets none.
    if (lus == nb && nb > 1)
        donnees[nb] = '\0';

    std::fprintf(stderr, "<- recevoir (%d/%d) : ", nb, lus);
    for (int i = 0; i < lus; ++i)
        std::fprintf(stderr, "0x%02X ", unsigned(static_cast<unsigned char>(donnees[i])));
    std::fprintf(stderr, "\n");
    return lus;
}

// An exclusive OR over a zero-terminated text, unlike the additive checksum of envoyer(): the text
// AB gives 0x41 ^ 0x42 = 0x03, and an empty one gives 0.
unsigned char PortXbee::calculerChecksum(char *trame)
{
    unsigned char resultat = 0;
    std::printf("trame :\t");
    for (const char *c = trame; *c != '\0'; ++c) {
        const unsigned char octet = static_cast<unsigned char>(*c);
        std::printf("0x%02X ", unsigned(octet));
        resultat = static_cast<unsigned char>(resultat ^ octet);
    }
    std::printf("\n");
    std::printf("checksum :\t0x%02X\n", unsigned(resultat));
    return resultat;
}

bool PortXbee::estOuvert()
{
    return ouvert;
}
