#ifndef AIGUILLEUR_H
#define AIGUILLEUR_H

#include <QObject>

class QTcpSocket;
class serveurchat;

// Passes one client socket's signals on to the window, naming the socket. A
// slot of the window would have to find its sender with sender(), which in
// Qt 5 walks every connection made to the window: two per client, so each
// event would cost more with every client connected. The window keeps its
// slots donneesRecues and deconnexionClient, reachable by their signatures;
// the sockets reach it through here, by connections the compiler checks.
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
