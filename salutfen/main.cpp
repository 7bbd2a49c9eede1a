#include "aideversion.h"
#include "demarragecalme.h"
#include "mainwindow.h"
#include "policesetroites.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : salutfen [--help | --version]\n"
          "Ouvre une fenêtre qui affiche « Hello World ! », jusqu'à ce qu'elle soit fermée.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "salutfen", usage))
        return 0;
    preparerDemarrageCalme();
    QApplication a(argc, argv);
    // The form asks for Ubuntu Condensed: a narrow face where it is missing.
    remplacerPoliceCondensee();
    MainWindow w;
    w.show();

    return a.exec();
}
