#include "aideversion.h"
#include "demarragecalme.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const char usage[] = "Usage : ebauche [--help | --version]\n"
                         "Ouvre une fenêtre principale vide, jusqu'à ce qu'elle soit fermée.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "ebauche", usage))
        return 0;
    preparerDemarrageCalme();
    QApplication a(argc, argv);
    MainWindow w;
    w.show();

    return a.exec();
}
