#include "demarragecalme.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    preparerDemarrageCalme();
    QApplication a(argc, argv);
    MainWindow w;
    w.show();

    return a.exec();
}
