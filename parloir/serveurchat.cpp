#include "serveurchat.h"
#include "aiguilleur.h"
#include "ui_serveurchat.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The most pieces of the stream handed to the kernel in one write.
const int morceauxParEcriture = 64;

} // namespace

serveurchat::serveurchat(QWidget *parent) : QMainWindow(parent), ui(new Ui::serveurchat)
{
    ui->setupUi(this);
    horloge.start();

    serveur = new QTcpServer(this);
    surveillance = new QTimer(this);
    surveillance->setInterval(periodeSurveillance);
    connect(surveillance, &QTimer::timeout, this, [this] { surveiller(); });
    if (!serveur->listen(QHostAddress::Any, 50885)) {
        const QString raison = serveur->errorString();
        ui->etatServeur->setText(tr("Le serveur n'a pas pu être démarré. Raison :<br />") + raison);
        // The label is seen only on a screen: the reason also goes where a
        // service's output is kept.
        std::fprintf(stderr, "parloir : %s\n",
            qUtf8Printable(tr("Le serveur n'a pas pu être démarré (port %1). Raison : %2")
                               .arg(50885)
                               .arg(raison)));
        // With no display (the service's offscreen platform) nobody can read
        // the window: a relay that serves nothing must end as a failure, so
        // that its supervisor sees it and may start it again.
        const QString plateforme = QGuiApplication::platformName();
        if (plateforme == QLatin1String("offscreen") || plateforme == QLatin1String("minimal"))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(1); },
                Qt::QueuedConnection);
    } else {
        ui->etatServeur->setText(tr("Le serveur à démarré sur le port <strong>")
            + QString::number(serveur->serverPort())
            + tr("</strong>.<br />Des clients peuvent maintenant se connecter."));
        connect(serveur, SIGNAL(newConnection()), this, SLOT(nouvelleConnexion()));
        // On a resource error (no descriptor left) the server stops accepting,
        // and nothing would start it again.
        attenteMaximale = serveur->maxPendingConnections();
        connect(serveur, &QTcpServer::acceptError, this, [this] { accueilImpossible(); });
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
    qDeleteAll(serveur->findChildren<aiguilleur *>());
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
    // A connection the socket could not take up (no descriptor behind it)
    // would never end: it is not a client.
    if (nouveauClient->state() != QAbstractSocket::ConnectedState) {
        nouveauClient->deleteLater();
        return;
    }
    // Enough for this turn. No pending connection allowed: the server's
    // accepting loop stops at once, and the next turn starts it again.
    if (++accueillisCeTour >= accueilsParTour && !accueilDiffere) {
        accueilDiffere = true;
        serveur->setMaxPendingConnections(0);
        serveur->pauseAccepting();
        planifierTour();
    }
    // Descriptors are running out: some client gives way to the newcomer, or
    // the newcomer is turned away, so that the next one can be accepted and
    // looked at too.
    const QByteArray adresse = cleAdresse(nouveauClient->peerAddress());
    if (!descripteursLibres(descripteursDeReserve + 1) && !faireDeLaPlace(adresse)) {
        nouveauClient->abort();
        nouveauClient->deleteLater();
        return;
    }

    // Announced to the clients already there, not to the newcomer: it starts
    // receiving right after the notice.
    envoyerATous(tr("<em>Un nouveau client vient de se connecter</em>"));

    // Chat frames are small and wanted at once: Nagle's algorithm would hold
    // each one back until the previous one is acknowledged.
    nouveauClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The socket reads no more than one turn's share ahead: the rest of what
    // the client sends waits in the kernel, which slows the client down.
    nouveauClient->setReadBufferSize(limitesEnCours.lectureParTour);
    clients.append(nouveauClient);
    Connexion &connexion = connexions[nouveauClient];
    connexion.socket = nouveauClient;
    connexion.descripteur = int(nouveauClient->socketDescriptor());
    connexion.position = flux.fin();
    connexion.derniereAvance = tempsRelais;
    positionEnTete = connexion.position;
    // The address held once, by the count, whatever the number of its connections.
    const auto compte = parAdresse.insert(adresse, parAdresse.value(adresse) + 1);
    connexion.adresse = compte.key();
    // The relay writes to the socket itself, straight from the stream; this
    // tells it when the kernel takes bytes again.
    connexion.ecriture
        = new QSocketNotifier(connexion.descripteur, QSocketNotifier::Write, nouveauClient);
    connexion.ecriture->setEnabled(false);
    // Bound to the notifier, which goes before its connection does (depart):
    // the window's own list of senders, which sender() walks, stays short.
    Connexion *attente = &connexion;
    connect(connexion.ecriture, &QSocketNotifier::activated, connexion.ecriture, [this, attente] {
        attente->ecriture->setEnabled(false);
        attente->attendEcriture = false;
        planifierTour();
    });
    ordre.push_back(&connexion);
    new aiguilleur(nouveauClient, this);
}

void serveurchat::donneesRecues()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    lire(socket);
}

void serveurchat::deconnexionClient()
{
    depart(qobject_cast<QTcpSocket *>(sender()));
}

// A client has gone (null: something else than a socket told so).
void serveurchat::depart(QTcpSocket *socket)
{
    // What it sent before it left is relayed before its departure is told.
    if (socket)
        lire(socket, true);
    envoyerATous(tr("<em>Un client vient de se déconnecter</em>"));
    if (!socket)
        return;

    clients.removeOne(socket);
    differes.removeOne(socket);
    const auto connexion = connexions.find(socket);
    if (connexion != connexions.end()) {
        const auto compte = parAdresse.find(connexion->second.adresse);
        if (compte != parAdresse.end() && --compte.value() <= 0)
            parAdresse.erase(compte);
        ordre.erase(std::find(ordre.begin(), ordre.end(), &connexion->second));
        delete connexion->second.ecriture;
        connexions.erase(connexion);
    }
    socket->deleteLater();
    // The bytes it alone still needed can go, and reading may resume.
    planifierTour();
}

// Ends a client's connection with a reset: what the relay and the kernel
// still held for it is dropped at once, and the client learns of the end at
// once, not after the bytes queued before it. Its departure is told like any
// other, through deconnexionClient, or here if the socket had no connection
// left to end.
void serveurchat::couper(QTcpSocket *socket)
{
    const linger abrupte = { 1, 0 };
    if (socket->socketDescriptor() >= 0)
        ::setsockopt(
            int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupte, sizeof abrupte);
    socket->abort();
    if (connexions.count(socket))
        depart(socket);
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

    // Once, for every client: each takes it from the stream at its own pace.
    flux.ajouter(paquet);
    apresAjout();
}

// Takes at most one turn's share of the client's bytes and relays every text
// completed. While reading is held back, the bytes wait where they are, unless
// `toutPrendre` (the client has gone: what it sent is taken all the same).
void serveurchat::lire(QTcpSocket *socket, bool toutPrendre)
{
    const auto trouvee = connexions.find(socket);
    if (trouvee == connexions.end())
        return;
    Connexion &connexion = trouvee->second;
    if (lecturesSuspendues && !toutPrendre) {
        differer(connexion);
        return;
    }
    if (!socket->isReadable() || socket->bytesAvailable() <= 0)
        return;

    const qint64 part = toutPrendre
        ? socket->bytesAvailable()
        : qMin<qint64>(socket->bytesAvailable(), qMax(1, limitesEnCours.lectureParTour));
    connexion.lecteur.ajouter(socket->read(part));
    bool relaye = false;
    const uchar *texte = nullptr;
    int taille = 0;
    for (;;) {
        const LecteurTrames::Resultat resultat = connexion.lecteur.extraireTexte(texte, taille);
        if (resultat == LecteurTrames::Incomplete)
            break;
        // The text alone goes on, in a frame of its own size: bytes that its
        // frame held beyond it are dropped.
        if (resultat == LecteurTrames::Complete) {
            flux.ajouter(quint16(taille), texte, taille);
            relaye = true;
        }
    }
    if (relaye) {
        connexion.lisible = true;
        apresAjout();
    }

    // The clock of an unfinished frame starts with its first byte, and only a
    // readable frame stops it: a malformed one is no progress, so junk frames
    // keep it running, even with nothing left pending between two of them.
    const bool enAttente = connexion.lecteur.octetsEnAttente() > 0;
    if (relaye && !enAttente) {
        connexion.trameDepuis = -1;
    } else if (relaye || (enAttente && connexion.trameDepuis < 0)) {
        connexion.trameDepuis = maintenant();
        veiller();
    } else if (enAttente) {
        veiller();
    }
    // More than one turn's share in the socket's buffer: the rest next turn.
    if (socket->bytesAvailable() > 0 && !connexion.lectureDifferee) {
        differer(connexion);
        planifierTour();
    }
}

// The client's input waits, in its turn, until the relay reads again.
void serveurchat::differer(Connexion &connexion)
{
    if (connexion.lectureDifferee)
        return;
    connexion.lectureDifferee = true;
    differes.append(connexion.socket);
}

void serveurchat::apresAjout()
{
    if (retardDuPremier() > limitesEnCours.seuilHaut)
        lecturesSuspendues = true;
    planifierTour();
}

// The bytes broadcast since the last turn are written at the next one, each
// client's in one write, however many frames they make.
void serveurchat::planifierTour()
{
    if (tourPlanifie)
        return;
    tourPlanifie = true;
    QMetaObject::invokeMethod(
        this, [this] { tour(); }, Qt::QueuedConnection);
}

void serveurchat::tour()
{
    tourPlanifie = false;
    accueillisCeTour = 0;
    if (accueilDiffere) {
        accueilDiffere = false;
        if (!accueilSuspendu) {
            serveur->setMaxPendingConnections(attenteMaximale);
            serveur->resumeAccepting();
        }
    }

    // Input held back or left over, each socket's share, in order.
    if (!lecturesSuspendues && !differes.isEmpty()) {
        const QList<QTcpSocket *> enAttente = differes;
        differes.clear();
        for (QTcpSocket *socket : enAttente) {
            const auto connexion = connexions.find(socket);
            if (connexion == connexions.end())
                continue;
            connexion->second.lectureDifferee = false;
            lire(socket);
        }
    }

    const qint64 instant = observer();
    QList<QTcpSocket *> rompus;
    for (Connexion *connexion : ordre)
        if (!ecrire(*connexion, instant) || tropEnArriere(*connexion, instant))
            rompus.append(connexion->socket);
    for (QTcpSocket *socket : qAsConst(rompus))
        couper(socket);
    liberer();

    while (flux.octetsRetenus() > limitesEnCours.budgetTotal) {
        QTcpSocket *retardataire = plusLongtempsSansLire();
        if (!retardataire)
            break;
        couper(retardataire);
        liberer();
    }

    if (lecturesSuspendues && retardDuPremier() <= limitesEnCours.seuilBas) {
        lecturesSuspendues = false;
        if (!differes.isEmpty())
            planifierTour();
    }
}

// Hands the kernel all it will take of the bytes the client has yet to
// receive. False when the connection is broken.
bool serveurchat::ecrire(Connexion &connexion, qint64 instant)
{
    // Up to date, it is not behind: its clock starts with its next bytes.
    if (connexion.position >= flux.fin()) {
        connexion.derniereAvance = instant;
        return true;
    }
    if (connexion.attendEcriture)
        return true;

    iovec morceaux[morceauxParEcriture];
    msghdr message = {};
    message.msg_iov = morceaux;
    message.msg_iovlen = size_t(flux.morceaux(connexion.position, morceaux, morceauxParEcriture));
    // A connection that has ended is no longer here (depart): the descriptor
    // is still its own.
    const ssize_t ecrits = ::sendmsg(connexion.descripteur, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (ecrits > 0) {
        connexion.position += ecrits;
        connexion.derniereAvance = instant;
    } else if (ecrits < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
    }
    if (connexion.position < flux.fin()) {
        connexion.ecriture->setEnabled(true);
        connexion.attendEcriture = true;
        veiller();
    }
    return true;
}

// Frees what every client has taken, and notes where the client least
// behind stands.
void serveurchat::liberer()
{
    qint64 plusAncienne = flux.fin();
    qint64 plusAvancee = ordre.empty() ? flux.fin() : 0;
    for (const Connexion *connexion : ordre) {
        plusAncienne = qMin(plusAncienne, connexion->position);
        plusAvancee = qMax(plusAvancee, connexion->position);
    }
    flux.liberer(plusAncienne);
    positionEnTete = plusAvancee;
}

// Whether the client is so far behind the stream that it is to be cut: past
// the hard bound, or past the soft bound for too long, whether or not it
// still takes bytes. `instant` is the relay's own time.
bool serveurchat::tropEnArriere(Connexion &connexion, qint64 instant)
{
    const qint64 retard = flux.fin() - connexion.position;
    if (retard > limitesEnCours.arriereDur)
        return true;
    if (retard <= limitesEnCours.arriereSouple) {
        connexion.horsBorneDepuis = -1;
        return false;
    }
    if (connexion.horsBorneDepuis < 0) {
        connexion.horsBorneDepuis = instant;
        veiller();
    }
    return instant - connexion.horsBorneDepuis >= limitesEnCours.delaiSouple;
}

// Brings the relay's own time up to date, and returns it: the time since the
// last turn or watch, but no more than ecartCompte of it.
qint64 serveurchat::observer()
{
    const qint64 instant = maintenant();
    if (derniereObservation >= 0)
        tempsRelais += qMin<qint64>(instant - derniereObservation, ecartCompte);
    derniereObservation = instant;
    return tempsRelais;
}

// Of the clients with bytes waiting, the one whose kernel took none for the
// longest; the one furthest behind among equals.
QTcpSocket *serveurchat::plusLongtempsSansLire() const
{
    const Connexion *pire = nullptr;
    for (const Connexion *connexion : ordre) {
        if (connexion->position >= flux.fin())
            continue;
        if (!pire || connexion->derniereAvance < pire->derniereAvance
            || (connexion->derniereAvance == pire->derniereAvance
                && connexion->position < pire->position))
            pire = connexion;
    }
    return pire ? pire->socket : nullptr;
}

void serveurchat::veiller()
{
    if (!surveillance->isActive())
        surveillance->start();
}

// Ends the connections of clients that stopped reading or left a frame
// unfinished, and accepts again after running out of descriptors. Stops
// itself when there is nothing left to watch.
void serveurchat::surveiller()
{
    if (accueilSuspendu && descripteursLibres(descripteursDeReserve + 1)) {
        accueilSuspendu = false;
        serveur->setMaxPendingConnections(attenteMaximale);
        serveur->resumeAccepting();
    }
    const qint64 instant = maintenant();
    const qint64 temps = observer();
    // Held back by the others, a client always has more than this waiting
    // for it: the room never waits for it forever.
    const qint64 arriere = qMin(limitesEnCours.arriereMaximal, limitesEnCours.seuilBas);
    QList<QTcpSocket *> finis;
    bool encore = false;
    for (Connexion *connexion : ordre) {
        const qint64 enAttente = flux.fin() - connexion->position;
        const bool trameEnCours
            = connexion->trameDepuis >= 0 && connexion->lecteur.octetsEnAttente() > 0;
        encore = encore || enAttente > 0 || trameEnCours;
        const bool bloque = (enAttente > arriere
                                && temps - connexion->derniereAvance >= limitesEnCours.delaiBlocage)
            || tropEnArriere(*connexion, temps);
        // Only while the relay reads it: a frame it holds back is not late.
        const bool trameEnPlan = trameEnCours && !lecturesSuspendues && !connexion->lectureDifferee
            && connexion->socket->bytesAvailable() == 0
            && instant - connexion->trameDepuis >= limitesEnCours.delaiTrame;
        if (bloque || trameEnPlan)
            finis.append(connexion->socket);
    }
    for (QTcpSocket *socket : qAsConst(finis))
        couper(socket);
    if (!encore && !accueilSuspendu)
        surveillance->stop();
}

// Whether the process can open `nombre` more descriptors. The socket layer's
// own error is no guide: it keeps the first error it ever had, so that a full
// table may pass for "try again" and "try again" for a full table.
bool serveurchat::descripteursLibres(int nombre) const
{
    int essais[descripteursDeReserve + 1];
    int ouverts = 0;
    bool libres = true;
    for (; ouverts < nombre && ouverts < descripteursDeReserve + 1; ++ouverts) {
        essais[ouverts] = ::fcntl(int(serveur->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (essais[ouverts] < 0) {
            libres = errno != EMFILE;
            break;
        }
    }
    while (ouverts > 0)
        ::close(essais[--ouverts]);
    return libres;
}

// Stops accepting until a descriptor is free again: the watch looks at each
// round. Said once on standard error, not for every client that waits.
void serveurchat::suspendreAccueil()
{
    // No pending connection allowed: the server's accepting loop stops at once.
    serveur->setMaxPendingConnections(0);
    serveur->pauseAccepting();
    accueilSuspendu = true;
    veiller();
    direLimite();
}

// Said once on standard error, and again only after silenceLimite without it.
void serveurchat::direLimite()
{
    const qint64 instant = maintenant();
    if (derniereLimite < 0 || instant - derniereLimite >= silenceLimite) {
        std::fprintf(stderr,
            "parloir : limite des fichiers ouverts atteinte, l'adresse qui tient le plus de "
            "clients leur cède la place\n");
        std::fflush(stderr);
    }
    derniereLimite = instant;
}

// The address a connection counts against: its IPv4 address (an IPv4-mapped
// IPv6 one included), or the network of its IPv6 address.
QByteArray serveurchat::cleAdresse(const QHostAddress &adresse)
{
    const Q_IPV6ADDR v6 = adresse.toIPv6Address();
    const char *octets = reinterpret_cast<const char *>(v6.c);
    // ::ffff:a.b.c.d, how the dual-stack server sees an IPv4 peer.
    static const char prefixeIPv4[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0xFF), char(0xFF) };
    if (adresse.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = adresse.toIPv4Address();
        const char quatre[4] = { char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4) };
        return QByteArray(quatre, 4);
    }
    if (std::equal(prefixeIPv4, prefixeIPv4 + 12, octets))
        return QByteArray(octets + 12, 4);
    QByteArray reseau(octets, prefixeIPv6 / 8);
    return reseau.append(QByteArray(16 - prefixeIPv6 / 8, '\0'));
}

// Descriptors are all taken but the reserve, and a newcomer from `adresse` is
// accepted: whether it may stay. It may if its address, counting it, holds no
// more than its share of the clients while another holds more: a connection
// of the address that holds the most then ends to make room. Of those, the
// first to go is one that never sent a readable frame, then one that holds an
// unfinished frame (the longest held first), then the oldest. This walks the
// addresses and the connections, but only while descriptors are short.
bool serveurchat::faireDeLaPlace(const QByteArray &adresse)
{
    direLimite();
    const int adresses = parAdresse.size() + (parAdresse.contains(adresse) ? 0 : 1);
    const int part = int(connexions.size() + 1) / adresses;
    if (parAdresse.value(adresse) + 1 > part)
        return false;
    QByteArray plusChargee;
    int plus = 0;
    for (auto compte = parAdresse.cbegin(); compte != parAdresse.cend(); ++compte)
        if (compte.value() > plus) {
            plus = compte.value();
            plusChargee = compte.key();
        }
    if (plus <= part)
        return false;

    const Connexion *cedante = nullptr;
    int rangCedante = 0;
    for (const Connexion *connexion : ordre) {
        if (connexion->adresse != plusChargee)
            continue;
        const bool trame = connexion->trameDepuis >= 0 && connexion->lecteur.octetsEnAttente() > 0;
        const int rang = (connexion->lisible ? 2 : 0) + (trame ? 0 : 1);
        if (!cedante || rang < rangCedante
            || (rang == rangCedante && trame && connexion->trameDepuis < cedante->trameDepuis)) {
            cedante = connexion;
            rangCedante = rang;
        }
    }
    if (!cedante)
        return false;
    couper(cedante->socket);
    return true;
}

// The server failed to accept and stopped accepting.
void serveurchat::accueilImpossible()
{
    if (!descripteursLibres(descripteursDeReserve + 1)) {
        suspendreAccueil();
        return;
    }
    // Some other failure, or none (see descripteursLibres): accept again at once,
    // but no more often than once a round.
    const qint64 instant = maintenant();
    if (derniereReprise < 0 || instant - derniereReprise >= periodeSurveillance) {
        derniereReprise = instant;
        serveur->resumeAccepting();
    } else {
        accueilSuspendu = true;
        veiller();
    }
}
