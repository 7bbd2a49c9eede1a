#include "serveurchat.h"
#include "ui_serveurchat.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

serveurchat::serveurchat(QWidget *parent) : QMainWindow(parent), ui(new Ui::serveurchat)
{
    ui->setupUi(this);

    serveur = new QTcpServer(this);
    if (!serveur->listen(QHostAddress::Any, 50885)) {
        ui->etatServeur->setText(
            tr("Le serveur n'a pas pu être démarré. Raison :<br />") + serveur->errorString());
    } else {
        ui->etatServeur->setText(tr("Le serveur à démarré sur le port <strong>")
            + QString::number(serveur->serverPort())
            + tr("</strong>.<br />Des clients peuvent maintenant se connecter."));
        connect(serveur, SIGNAL(newConnection()), this, SLOT(nouvelleConnexion()));
        // QTcpServer queues at most 50 connections not yet accepted; a burst of
        // clients arriving while the relay is busy would overflow that and wait
        // for the kernel's retries. Listening again only enlarges the queue.
        ::listen(int(serveur->socketDescriptor()), SOMAXCONN);
    }
}

serveurchat::~serveurchat()
{
    // The client sockets close when the server goes with the window's children,
    // when this window is already partly destroyed: none of them may reach it.
    serveur->disconnect(this);
    const QList<QTcpSocket *> sockets = serveur->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
    delete ui;
}

void serveurchat::on_quitter_clicked()
{
    QCoreApplication::instance()->quit();
}

void serveurchat::nouvelleConnexion()
{
    QTcpSocket *nouveauClient = serveur->nextPendingConnection();
    if (!nouveauClient)
        return;

    // Announced to the clients already there, not to the newcomer.
    envoyerATous(tr("<em>Un nouveau client vient de se connecter</em>"));

    // Chat frames are small and wanted at once: Nagle's algorithm would hold
    // each one back until the previous one is acknowledged.
    nouveauClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    clients.append(nouveauClient);
    lecteurs.insert(nouveauClient, LecteurTrames());
    connect(nouveauClient, SIGNAL(readyRead()), this, SLOT(donneesRecues()));
    connect(nouveauClient, SIGNAL(disconnected()), this, SLOT(deconnexionClient()));
}

void serveurchat::donneesRecues()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    auto lecteur = lecteurs.find(socket);
    if (lecteur == lecteurs.end())
        return;
    lecteur->ajouter(socket->readAll());

    // Every complete frame now buffered, in order: the client may send nothing more.
    QString message;
    for (;;) {
        // Looked up again each time: a broadcast may end this very connection.
        lecteur = lecteurs.find(socket);
        if (lecteur == lecteurs.end())
            return;
        const LecteurTrames::Resultat resultat = lecteur->extraire(message);
        if (resultat == LecteurTrames::Incomplete)
            return;
        if (resultat == LecteurTrames::Complete)
            envoyerATous(message);
    }
}

void serveurchat::deconnexionClient()
{
    envoyerATous(tr("<em>Un client vient de se déconnecter</em>"));

    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    clients.removeOne(socket);
    lecteurs.remove(socket);
    socket->deleteLater();
}

void serveurchat::envoyerATous(const QString &message)
{
    // A longer text would overflow the frame length: it is not sent at all.
    if (message.size() > texteMaximal)
        return;

    QByteArray paquet;
    QDataStream out(&paquet, QIODevice::WriteOnly);
    out << quint16(0);
    out << message;
    out.device()->seek(0);
    out << quint16(paquet.size() - 2);

    QList<QTcpSocket *> enRetard;
    for (int i = 0; i < clients.size(); ++i) {
        QTcpSocket *client = clients.at(i);
        // A connection that has just ended (the one leaving) takes no part.
        if (client->state() != QAbstractSocket::ConnectedState)
            continue;
        client->write(paquet);
        if (client->bytesToWrite() > arriereMaximal)
            enRetard.append(client);
    }
    // A client that no longer reads would make the relay hold every message for
    // it. It is dropped once this frame has gone to everyone; its departure is
    // announced like any other (a broadcast of its own, from deconnexionClient).
    for (QTcpSocket *client : qAsConst(enRetard))
        client->abort();
}
