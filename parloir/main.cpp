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

    QApplication a(argc, argv);
    serveurchat w;
    w.show();

    return a.exec();
}
