#include "aiguilleur.h"
#include "serveurchat.h"

#include <QTcpSocket>

// A child of its socket: it goes with it, and its connections with it.
aiguilleur::aiguilleur(QTcpSocket *socket, serveurchat *fenetre) :
    QObject(socket), socket(socket), fenetre(fenetre)
{
    connect(socket, &QTcpSocket::readyRead, this, &aiguilleur::donneesRecues);
    connect(socket, &QTcpSocket::disconnected, this, &aiguilleur::deconnexionClient);
}

void aiguilleur::donneesRecues()
{
    fenetre->lire(socket);
}

void aiguilleur::deconnexionClient()
{
    fenetre->depart(socket);
}
