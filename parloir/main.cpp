#include "demarragecalme.h"
#include "policesetroites.h"
#include "serveurchat.h"

#include <QApplication>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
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
