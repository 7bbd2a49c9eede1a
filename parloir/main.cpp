#include "serveurchat.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    serveurchat w;
    w.show();

    return a.exec();
}
