#include "aiguilleur.h"
#include "serveurchat.h"

#include <QTcpSocket>

// A child of its socket: it goes with it, and its connections with it.
aiguilleur::aiguilleur(QTcpSocket *socket, serveurchat *fenetre) :
    QObject(socket), socket(socket), fenetre(fenetre)
{
    connect(socket, SIGNAL(readyRead()), this, SLOT(donneesRecues()));
    connect(socket, SIGNAL(disconnected()), this, SLOT(deconnexionClient()));
}

void aiguilleur::donneesRecues()
{
    fenetre->lire(socket);
}

void aiguilleur::deconnexionClient()
{
    fenetre->depart(socket);
}
