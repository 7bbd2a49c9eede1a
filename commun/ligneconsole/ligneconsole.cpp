#include "ligneconsole.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The device numbers ending one line of the list, "MAJOR:MINOR" after the
// last space; false when the line carries none.
bool numerosEnFin(const char *ligne, unsigned long *majeur, unsigned long *mineur)
{
    size_t fin = std::strlen(ligne);
    while (fin > 0 && (ligne[fin - 1] == '\n' || ligne[fin - 1] == ' ' || ligne[fin - 1] == '\t'))
        --fin;
    size_t debut = fin;
    while (debut > 0 && ligne[debut - 1] != ' ' && ligne[debut - 1] != '\t')
        --debut;
    if (debut == fin)
        return false;
    const char *champ = ligne + debut;
    const char *const finChamp = ligne + fin;
    char *suite = nullptr;
    if (*champ < '0' || *champ > '9')
        return false;
    *majeur = std::strtoul(champ, &suite, 10);
    if (suite >= finChamp || *suite != ':' || suite[1] < '0' || suite[1] > '9')
        return false;
    *mineur = std::strtoul(suite + 1, &suite, 10);
    return suite == finChamp;
}

} // namespace

bool estConsole(dev_t peripherique, const char *listeConsoles)
{
    // /dev/console itself is not in the list, which names what lies behind it.
    if (major(peripherique) == 5 && minor(peripherique) == 1)
        return true;
    std::FILE *liste = std::fopen(listeConsoles, "re");
    if (!liste)
        return false;
    bool trouvee = false;
    char *ligne = nullptr;
    size_t taille = 0;
    while (!trouvee && ::getline(&ligne, &taille, liste) >= 0) {
        unsigned long majeur = 0;
        unsigned long mineur = 0;
        trouvee = numerosEnFin(ligne, &majeur, &mineur) && major(peripherique) == majeur
            && minor(peripherique) == mineur;
    }
    std::free(ligne);
    std::fclose(liste);
    return trouvee;
}

bool refuserLigneConsole(const char *chemin, const char *programme, const char *listeConsoles)
{
    // The device's numbers come from its inode: the line itself is not
    // opened, since even an open of a serial port raises its modem lines.
    struct stat etat;
    if (::stat(chemin, &etat) != 0 || !S_ISCHR(etat.st_mode)
        || !estConsole(etat.st_rdev, listeConsoles))
        return false;
    std::fprintf(stderr,
        "%s : %s est la console du système (%u:%u), rien n'y est écrit ; sur un PC, "
        "lancez-le dans le banc (benchrun -- %s) ; sur un Raspberry Pi, retirez "
        "console=serial0,... de cmdline.txt puis redémarrez.\n",
        programme, chemin, unsigned(major(etat.st_rdev)), unsigned(minor(etat.st_rdev)), programme);
    return true;
}

namespace {

// Whether a character device is a terminal, from its numbers alone: the line
// is not opened to ask (an open raises its modem lines, and the program opens
// it right after). The kernel's tty layer files its devices under the class
// "tty" in sysfs; the pseudo-terminals' slaves (majors 136 to 143) are not in
// sysfs at all. A device sysfs knows nothing of is not refused on a guess.
bool estTerminal(dev_t numeros)
{
    const unsigned majeur = major(numeros);
    if (majeur >= 136 && majeur <= 143)
        return true;
    char lien[64];
    std::snprintf(
        lien, sizeof lien, "/sys/dev/char/%u:%u/subsystem", majeur, unsigned(minor(numeros)));
    char cible[256];
    const ssize_t longueur = ::readlink(lien, cible, sizeof cible - 1);
    if (longueur < 0)
        return true;
    cible[longueur] = '\0';
    const char *classe = std::strrchr(cible, '/');
    return std::strcmp(classe ? classe + 1 : cible, "tty") == 0;
}

// What the path is, in a few words, when it is no terminal; null when it is one.
const char *natureNonTerminal(const char *chemin)
{
    struct stat etat;
    if (::stat(chemin, &etat) != 0)
        return nullptr;
    if (S_ISREG(etat.st_mode))
        return "un fichier ordinaire";
    if (S_ISDIR(etat.st_mode))
        return "un dossier";
    if (S_ISFIFO(etat.st_mode))
        return "un tube";
    if (S_ISSOCK(etat.st_mode))
        return "une socket";
    if (!S_ISCHR(etat.st_mode))
        return "un périphérique bloc";
    return estTerminal(etat.st_rdev) ? nullptr : "un périphérique qui n'est pas une ligne série";
}

} // namespace

bool refuserLigneNonTerminal(const char *chemin, const char *programme)
{
    const char *nature = natureNonTerminal(chemin);
    if (!nature)
        return false;
    std::fprintf(stderr,
        "%s : %s n'est pas un terminal (c'est %s), rien n'y est écrit ; sur un PC, lancez-le "
        "dans le banc (benchrun -- %s) ; sur un Raspberry Pi, activez la ligne série "
        "(enable_uart=1 dans config.txt) puis redémarrez.\n",
        programme, chemin, nature, programme);
    return true;
}
