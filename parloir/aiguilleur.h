#ifndef AIGUILLEUR_H
#define AIGUILLEUR_H

#include <QObject>

class QTcpSocket;
class serveurchat;

// Passes one client socket's signals on to the window, naming the socket. A
// slot of the window would have to find its sender with sender(), which walks
// every connection made to the window: two per client, so each event would
// cost more with every client connected.
class aiguilleur : public QObject {
    Q_OBJECT

public:
    aiguilleur(QTcpSocket *socket, serveurchat *fenetre);

private slots:
    void donneesRecues();
    void deconnexionClient();

private:
    QTcpSocket *socket;
    serveurchat *fenetre;
};

#endif // AIGUILLEUR_H
