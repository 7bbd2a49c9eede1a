#include "demarragecalme.h"
#include "mainwindow.h"
#include "policesetroites.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    preparerDemarrageCalme();
    QApplication a(argc, argv);
    // The form asks for Ubuntu Condensed: a narrow face where it is missing.
    remplacerPoliceCondensee();
    MainWindow w;
    w.show();

    return a.exec();
}
