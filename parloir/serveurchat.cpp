#include "serveurchat.h"
#include "relaischat.h"
#include "ui_serveurchat.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

serveurchat::serveurchat(QWidget *parent, quint16 port) :
    QMainWindow(parent), moteur(new RelaisChat(QHostAddress::Any, port, this)),
    serveur(moteur->serveurTcp()), clients(moteur->listeClients()), ui(new Ui::serveurchat)
{
    ui->setupUi(this);
    if (!moteur->enEcoute()) {
        const QString raison = moteur->erreur();
        ui->etatServeur->setText(tr("Le serveur n'a pas pu être démarré. Raison :<br />") + raison);
        // The label is seen only on a screen: the reason also goes where a
        // service's output is kept.
        std::fprintf(stderr, "parloir : %s\n",
            qUtf8Printable(tr("Le serveur n'a pas pu être démarré (port %1). Raison : %2")
                               .arg(port)
                               .arg(raison)));
        // With no display (the service's offscreen platform) nobody can read
        // the window: a relay that serves nothing must end as a failure, so
        // that its supervisor sees it and may start it again.
        const QString plateforme = QGuiApplication::platformName();
        if (plateforme == QLatin1String("offscreen") || plateforme == QLatin1String("minimal"))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                Qt::QueuedConnection);
        return;
    }
    ui->etatServeur->setText(tr("Le serveur à démarré sur le port <strong>")
        + QString::number(serveur->serverPort())
        + tr("</strong>.<br />Des clients peuvent maintenant se connecter."));
}

serveurchat::~serveurchat()
{
    // The engine goes first, with the server and its sockets: none of them
    // reaches a window partly destroyed.
    delete moteur;
    delete ui;
}

void serveurchat::envoyerATous(const QString &message)
{
    moteur->envoyerATous(message);
}

void serveurchat::on_quitter_clicked()
{
    QCoreApplication::instance()->quit();
}

void serveurchat::nouvelleConnexion()
{
    moteur->nouvelleConnexion();
}

void serveurchat::donneesRecues()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        moteur->donneesRecues(socket);
}

void serveurchat::deconnexionClient()
{
    moteur->deconnexionClient(qobject_cast<QTcpSocket *>(sender()));
}
