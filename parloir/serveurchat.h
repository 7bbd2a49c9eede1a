#ifndef SERVEURCHAT_H
#define SERVEURCHAT_H

#include <QList>
#include <QMainWindow>

class QTcpServer;
class QTcpSocket;
class RelaisChat;

namespace Ui {
class serveurchat;
}

// The relay's status window. The relay itself, with every rule it keeps, is
// the engine (RelaisChat), which the window owns and whose state it shows;
// the window's slots hand over to it.
class serveurchat : public QMainWindow {
    Q_OBJECT

public:
    // The relay's port, which the program listens on.
    static constexpr quint16 portRelais = 50885;

    // `port`: the one to listen on, 0 for a free one (the status text shows
    // the port got).
    explicit serveurchat(QWidget *parent = nullptr, quint16 port = portRelais);
    ~serveurchat() override;

    void envoyerATous(const QString &message);

    // The engine, for what a test or a tool looks at.
    RelaisChat *relais() const { return moteur; }

private slots:
    void on_quitter_clicked();
    void nouvelleConnexion();
    void donneesRecues();
    void deconnexionClient();

private:
    // Made first: the members after it are its own.
    RelaisChat *moteur;
    QTcpServer *serveur;
    const QList<QTcpSocket *> &clients;
    Ui::serveurchat *ui;
};

#endif // SERVEURCHAT_H
