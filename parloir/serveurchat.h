#ifndef SERVEURCHAT_H
#define SERVEURCHAT_H

#include "lecteurtrames.h"

#include <QHash>
#include <QList>
#include <QMainWindow>

class QTcpServer;
class QTcpSocket;

namespace Ui {
class serveurchat;
}

class serveurchat : public QMainWindow {
    Q_OBJECT

public:
    explicit serveurchat(QWidget *parent = nullptr);
    ~serveurchat() override;

    void envoyerATous(const QString &message);

    // The longest text a frame can carry: its 16-bit length counts the 4-byte
    // text size and two bytes per UTF-16 code unit.
    static constexpr int texteMaximal = (0xFFFF - 4) / 2;

    // The most bytes a client may leave unread in its queue: past it, the client
    // is dropped rather than let the relay's memory grow without bound.
    static constexpr qint64 arriereMaximal = 4 * 1024 * 1024;

private slots:
    void on_quitter_clicked();
    void nouvelleConnexion();
    void donneesRecues();
    void deconnexionClient();

private:
    QTcpServer *serveur = nullptr;
    QList<QTcpSocket *> clients;
    // Each connection reassembles its frames from its own bytes: one reader
    // (pending frame length and buffered bytes) per accepted socket.
    QHash<QTcpSocket *, LecteurTrames> lecteurs;
    Ui::serveurchat *ui;
};

#endif // SERVEURCHAT_H
