#include "aideversion.h"
#include "demarragecalme.h"
#include "policesetroites.h"
#include "serveurchat.h"

#include <QApplication>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : parloir [--help | --version]\n"
          "Relais de discussion : écoute sur le port TCP 50885, relaie chaque message reçu\n"
          "à tous les clients connectés, annonce les arrivées et les départs, et montre\n"
          "son état dans une fenêtre (bouton Quitter). Client : parloir-client.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "parloir", usage))
        return 0;
    // Each client holds a descriptor: a default soft limit of 1024 would turn
    // away the thousandth client although the system allows more.
    rlimit descripteurs;
    if (getrlimit(RLIMIT_NOFILE, &descripteurs) == 0
        && descripteurs.rlim_cur < descripteurs.rlim_max) {
        descripteurs.rlim_cur = descripteurs.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descripteurs);
    }

    // Qt's own event dispatcher rather than GLib's: with a thousand clients,
    // GLib's costs grow with every socket watched, on every turn of the loop.
    // It is chosen as the application object is made, so it is set first.
    qputenv("QT_NO_GLIB", "1");

    preparerDemarrageCalme();
    QApplication a(argc, argv);
    // The status text was laid out for narrow letters.
    prendrePoliceEtroite();
    serveurchat w;
    w.show();

    return a.exec();
}
