#include "relaischat.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDataStream>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The most pieces of the stream handed to the kernel in one write.
const int morceauxParEcriture = 64;

} // namespace

namespace {

// The notices, in the window's translation context.
QString avis(const char *texte)
{
    return QCoreApplication::translate("serveurchat", texte);
}

} // namespace

RelaisChat::RelaisChat(const QHostAddress &adresse, quint16 port, QObject *parent) : QObject(parent)
{
    horloge.start();
    serveur = new QTcpServer(this);
    surveillance = new QTimer(this);
    surveillance->setInterval(periodeSurveillance);
    connect(surveillance, &QTimer::timeout, this, [this] { surveiller(); });
    // The turn runs once the event loop has handed out what it found (every
    // socket with bytes to read), before it waits again: each time it is
    // about to wait, and each time it comes back, which a loop that does not
    // wait (processEvents) does too. A posted event would cost one more
    // pass of the loop for each, a poll over every client's descriptor.
    if (QAbstractEventDispatcher *boucle = QAbstractEventDispatcher::instance(thread())) {
        connect(boucle, &QAbstractEventDispatcher::aboutToBlock, this, [this] { tourEnAttente(); });
        connect(boucle, &QAbstractEventDispatcher::awake, this, [this] { tourEnAttente(); });
    }
    if (!serveur->listen(adresse, port))
        return;
    connect(serveur, &QTcpServer::newConnection, this, &RelaisChat::nouvelleConnexion);
    // On a resource error (no descriptor left) the server stops accepting,
    // and nothing would start it again.
    attenteMaximale = serveur->maxPendingConnections();
    connect(serveur, &QTcpServer::acceptError, this, [this] { accueilImpossible(); });
    // QTcpServer queues at most 50 connections not yet accepted; a burst of
    // clients arriving while the relay is busy would overflow that and wait
    // for the kernel's retries. Listening again only enlarges the queue.
    ::listen(int(serveur->socketDescriptor()), SOMAXCONN);
}

RelaisChat::~RelaisChat()
{
    // The client sockets close when the server goes with this object's
    // children, when it is already partly destroyed: none of them may reach it.
    serveur->disconnect(this);
    for (auto &connexion : connexions) {
        connexion.second.socket->disconnect();
        delete connexion.second.ecriture;
    }
}

bool RelaisChat::enEcoute() const
{
    return serveur->isListening();
}

QString RelaisChat::erreur() const
{
    return serveur->errorString();
}

quint16 RelaisChat::port() const
{
    return serveur->serverPort();
}

void RelaisChat::nouvelleConnexion()
{
    accueillir(serveur->nextPendingConnection());
}

void RelaisChat::accueillir(QTcpSocket *nouveauClient)
{
    if (!nouveauClient)
        return;
    // A connection the socket could not take up (no descriptor behind it)
    // would never end: it is not a client.
    if (nouveauClient->state() != QAbstractSocket::ConnectedState) {
        nouveauClient->deleteLater();
        return;
    }
    // Enough for this turn.
    if (++accueillisCeTour >= accueilsParTour)
        differerAccueil();
    const QByteArray adresse
        = AccueilClients::cleAdresse(nouveauClient->peerAddress(), AccueilClients::prefixeIPv6);
    // Its address comes and goes too often: the newcomer is on trial,
    // unannounced, so that its going is not either unless it talks.
    bool premiersPassages = false;
    const bool retenue
        = !accueil.accueilPermis(adresse, maintenant(), passages(), &premiersPassages);
    if (premiersPassages)
        direPassages();
    // One that has already closed its end is a passage now: a flood of
    // connections closed as soon as made piles up in the kernel's queue, and
    // the relay would otherwise take them all in before it saw any go.
    // One that sent something first is judged when it goes, once its
    // bytes are read: a connection that says a text and leaves is no passage.
    pollfd fin = { int(nouveauClient->socketDescriptor()), POLLRDHUP, 0 };
    int envoyes = 0;
    const bool partie = ::poll(&fin, 1, 0) > 0 && (fin.revents & (POLLRDHUP | POLLHUP | POLLERR))
        && ::ioctl(int(nouveauClient->socketDescriptor()), FIONREAD, &envoyes) == 0 && envoyes == 0;
    if (partie)
        accueil.passage(adresse, maintenant(), passages());
    // Descriptors are running out: the newcomer is on trial, or turned away
    // at once, so that the next one can be accepted and looked at too.
    const bool court = descripteursCourts();
    if (court) {
        direLimite();
        bool premiere = false;
        bool permis
            = accueil.essaiPermis(adresse, maintenant(), limitesEnCours.accueil.delaiReconnexion,
                limitesEnCours.accueil.essaisParAdresse, &premiere);
        // No descriptor left beyond the reserve: the oldest trial makes room,
        // if it has had a round of the watch to talk.
        if (permis && !descripteursLibres(descripteursDeReserve + 1)) {
            if (essais.empty() || maintenant() - essais.front()->arrivee < periodeSurveillance)
                permis = false;
            else
                finirEssai(essais.front()->socket);
        }
        if (premiere)
            direRetenue();
        if (!permis) {
            nouveauClient->abort();
            nouveauClient->deleteLater();
            return;
        }
    }

    // Chat frames are small and wanted at once: Nagle's algorithm would hold
    // each one back until the previous one is acknowledged.
    nouveauClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The socket reads no more than one turn's share ahead: the rest of what
    // the client sends waits in the kernel, which slows the client down.
    nouveauClient->setReadBufferSize(
        qMin(LecteurTrames::lectureInitiale, limitesEnCours.lectureParTour));
    Connexion &connexion = connexions[nouveauClient];
    connexion.socket = nouveauClient;
    connexion.descripteur = int(nouveauClient->socketDescriptor());
    connexion.adresse = adresse;
    connexion.passageCompte = partie;
    connexion.arrivee = maintenant();
    connexion.dernierOctet = tempsA(connexion.arrivee);
    // Bound to the socket, not to the relay: the relay's own list of senders
    // stays short, and the socket names itself.
    connect(nouveauClient, &QTcpSocket::readyRead, nouveauClient,
        [this, nouveauClient] { lire(nouveauClient); });
    connect(nouveauClient, &QTcpSocket::disconnected, nouveauClient,
        [this, nouveauClient] { depart(nouveauClient); });
    if (!court && !retenue) {
        admettre(connexion);
        // Its client had gone before it was accepted: its departure is told
        // now, after its arrival, not left to the socket's next read
        // notification, which Qt was seen to miss for such connections on a
        // loaded machine (41 of 3567 in a churn, held open for good).
        if (partie)
            nouveauClient->disconnectFromHost();
        return;
    }
    connexion.enEssai = true;
    essais.push_back(&connexion);
    veiller();
    // Too many trials: the oldest ends, if it has had a round of the watch
    // to talk; else the newcomer waits for another time. A burst of
    // accepts in one turn cannot end a trial before its text is read.
    if (int(essais.size()) > AccueilClients::essaisSimultanes) {
        if (connexion.arrivee - essais.front()->arrivee >= periodeSurveillance)
            finirEssai(essais.front()->socket);
        else
            finirEssai(nouveauClient, false);
    }
}

// The connection becomes a client: announced to the clients already there,
// not to itself, it receives from right after the notice on.
void RelaisChat::admettre(Connexion &connexion)
{
    const qint64 avant = flux.fin();
    envoyerATous(avis("<em>Un nouveau client vient de se connecter</em>"));
    // Enough notices for this turn: the next arrivals wait in the kernel's
    // queue, and what the clients say meanwhile goes out first. Only the
    // clients whose kernel takes bytes are written to at the next turn.
    avisCeTour += (flux.fin() - avant) * (clients.size() - clientsPleins);
    if (avisCeTour >= limitesEnCours.avisParTour)
        differerAccueil();
    connexion.enEssai = false;
    clients.append(connexion.socket);
    connexion.rang = rangSuivant++;
    salle.ajouter(&connexion.sortie, flux.fin(), tempsRelais);
    accueil.ajouter(connexion.rang, connexion.adresse, connexion.arrivee, connexion.passageCompte);
    budget.ajouter(connexion.rang);
    // The relay writes to the socket itself, straight from the stream; this
    // tells it when the kernel takes bytes again.
    connexion.ecriture
        = new QSocketNotifier(connexion.descripteur, QSocketNotifier::Write, connexion.socket);
    connexion.ecriture->setEnabled(false);
    // Bound to the notifier, which goes before its connection does (depart):
    // the relay's own list of senders stays short.
    Connexion *attente = &connexion;
    connect(connexion.ecriture, &QSocketNotifier::activated, connexion.ecriture, [this, attente] {
        attente->ecriture->setEnabled(false);
        attente->attendEcriture = false;
        --clientsPleins;
        planifierTour();
    });
    ordre.push_back(&connexion);
    compter(connexion);
}

// A newcomer on trial that has not become a client is turned away: it was
// never announced, so its going is not either.
void RelaisChat::finirEssai(QTcpSocket *socket, bool echec)
{
    const auto connexion = connexions.find(socket);
    if (connexion == connexions.end() || !connexion->second.enEssai)
        return;
    if (echec)
        accueil.essaiEchoue(connexion->second.adresse, maintenant());
    essais.erase(std::find(essais.begin(), essais.end(), &connexion->second));
    differes.removeOne(socket);
    connexions.erase(connexion);
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

// A client has gone (null: something else than a socket told so).
void RelaisChat::depart(QTcpSocket *socket)
{
    // What it sent before it left is relayed before its departure is told.
    if (socket)
        lire(socket, true);
    // A newcomer still on trial was never announced: its going is not either.
    const auto essai = socket ? connexions.find(socket) : connexions.end();
    if (essai != connexions.end() && essai->second.enEssai) {
        finirEssai(socket);
        return;
    }
    envoyerATous(avis("<em>Un client vient de se déconnecter</em>"));
    if (!socket)
        return;

    clients.removeOne(socket);
    differes.removeOne(socket);
    const auto connexion = connexions.find(socket);
    if (connexion != connexions.end()) {
        accueil.retirer(connexion->second.rang, maintenant(), passages());
        budget.retirer(connexion->second.rang);
        salle.retirer(&connexion->second.sortie);
        ordre.erase(std::find(ordre.begin(), ordre.end(), &connexion->second));
        if (connexion->second.attendEcriture)
            --clientsPleins;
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
void RelaisChat::couper(QTcpSocket *socket)
{
    const linger abrupte = { 1, 0 };
    if (socket->socketDescriptor() >= 0)
        ::setsockopt(
            int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupte, sizeof abrupte);
    socket->abort();
    if (connexions.count(socket))
        depart(socket);
}

void RelaisChat::envoyerATous(const QString &message)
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
// `toutPrendre` (the client has gone: what it sent is taken all the same,
// what the socket had read and, while its descriptor is still open, what the
// kernel still holds).
void RelaisChat::lire(QTcpSocket *socket, bool toutPrendre)
{
    const auto trouvee = connexions.find(socket);
    if (trouvee == connexions.end())
        return;
    Connexion &connexion = trouvee->second;
    const qint64 instant = maintenant();
    // A frame's clock runs on the relay's own time, as its watch judges it.
    const qint64 temps = tempsA(instant);
    const int descripteur = int(socket->socketDescriptor());
    int enNoyau = 0;
    if (toutPrendre && descripteur >= 0 && ::ioctl(descripteur, FIONREAD, &enNoyau) != 0)
        enNoyau = 0;
    if (!socket->isReadable() || socket->bytesAvailable() + enNoyau <= 0)
        return;
    if (!toutPrendre && lectureRetenue() && !modeste(connexion, instant)) {
        differer(connexion);
        // Its bytes have come, read or not: a frame's clock runs from its
        // first byte, so that input held back from the start is judged too.
        if (connexion.trameDepuis < 0) {
            connexion.trameDepuis = temps;
            connexion.trameRetenue = 0;
            connexion.dernierOctet = temps;
            veiller();
        }
        if (!connexion.enEssai) {
            accueil.marquerTrame(connexion.rang, connexion.trameDepuis);
            compter(connexion);
        }
        return;
    }

    if (instant - connexion.recentsDepuis >= 1000) {
        connexion.recentsDepuis = instant;
        connexion.octetsRecents = 0;
    }
    // Over budget or paused, a client that sends little is read, but no more
    // than that little.
    const qint64 permis = lectureRetenue() ? qMax<qint64>(1, envoiModeste - connexion.octetsRecents)
                                           : limitesEnCours.lectureParTour;
    const qint64 part = toutPrendre
        ? socket->bytesAvailable() + enNoyau
        : qMin<qint64>(socket->bytesAvailable(), qMax<qint64>(1, permis));
    connexion.dernierOctet = temps;
    connexion.octetsRecents += part;
    bool relaye = false;
    bool utile = false;
    bool inutile = false;
    const uchar *texte = nullptr;
    int taille = 0;
    // The frame under way takes only what it lacks, and is taken out before
    // the bytes after it are added: its buffer never grows past its end, for
    // room given back as soon as it is taken (each of a crowd of lorises that
    // completes its frame with the next one's start would otherwise take
    // a frame's room anew for an instant).
    for (qint64 reste = part; reste > 0;) {
        const qint64 manque = connexion.lecteur.octetsManquants();
        const qint64 voulus = manque > 0 ? qMin(reste, manque) : reste;
        QByteArray octets = socket->read(voulus);
        if (octets.isEmpty() && enNoyau > 0) {
            octets.resize(int(qMin<qint64>(voulus, enNoyau)));
            const ssize_t lus
                = ::recv(descripteur, octets.data(), size_t(octets.size()), MSG_DONTWAIT);
            octets.resize(lus > 0 ? int(lus) : 0);
            enNoyau = lus > 0 ? enNoyau - int(lus) : 0;
        }
        if (octets.isEmpty())
            break;
        reste -= octets.size();
        connexion.lecteur.ajouter(octets);
        for (;;) {
            const LecteurTrames::Resultat resultat = connexion.lecteur.extraireTexte(texte, taille);
            if (resultat == LecteurTrames::Incomplete)
                break;
            if (resultat != LecteurTrames::Complete) {
                inutile = true;
                continue;
            }
            const bool cetteUtile = connexion.lecteur.derniereUtile();
            inutile = inutile || !cetteUtile;
            // On trial, only a text that is worth relaying makes it a client; one
            // connection gives way to it, after it is announced.
            if (connexion.enEssai) {
                if (!cetteUtile)
                    continue;
                // Only while descriptors are short do shares count, and does
                // a connection give way.
                const bool court = descripteursCourts();
                if (court && !accueil.admissible(connexion.adresse))
                    continue;
                const qint64 cedante = court ? accueil.cedante(connexion.adresse) : -1;
                essais.erase(std::find(essais.begin(), essais.end(), &connexion));
                admettre(connexion);
                if (QTcpSocket *place = socketDeRang(cedante))
                    couper(place);
            }
            // The text alone goes on, in a frame of its own size: bytes that its
            // frame held beyond it are dropped.
            flux.ajouter(quint16(taille), texte, taille);
            relaye = true;
            utile = utile || cetteUtile;
        }
    }
    if (relaye)
        apresAjout();

    // The clock of an unfinished frame starts with its first byte, and only a
    // useful text stops it: a frame of junk, of padding or of an empty text is
    // no progress, so such frames keep it running, even with nothing left
    // pending between two of them.
    const bool enAttente = connexion.lecteur.octetsEnAttente() > 0;
    if (utile && !enAttente) {
        connexion.trameDepuis = -1;
    } else if (utile || ((enAttente || inutile) && connexion.trameDepuis < 0)) {
        connexion.trameDepuis = temps;
        connexion.trameRetenue = 0;
        veiller();
    } else if (enAttente) {
        veiller();
    }
    if (utile && socket->readBufferSize() < limitesEnCours.lectureParTour)
        socket->setReadBufferSize(limitesEnCours.lectureParTour);
    if (!connexion.enEssai) {
        if (utile)
            accueil.marquerLisible(connexion.rang);
        accueil.marquerTrame(connexion.rang, enAttente ? connexion.trameDepuis : -1);
        compter(connexion);
    }
    // More than one turn's share in the socket's buffer: the rest next turn.
    if (socket->bytesAvailable() > 0 && !connexion.lectureDifferee) {
        differer(connexion);
        planifierTour();
    }
}

// What the connection holds of its input, in the budget; over it, the next
// turn makes room.
void RelaisChat::compter(Connexion &connexion)
{
    // What waits in its socket counts as come: it is the relay that has not
    // read it yet.
    const qint64 enSocket = qMax<qint64>(0, connexion.socket->bytesAvailable());
    qint64 tenuEnSocket = BudgetMemoire::tenuEnSocket(enSocket);
    // Its socket emptied in the middle of a frame: Qt reads the frame's next
    // bytes into a block of its own as soon as they come, before the relay
    // hears of them, and whether it would take them or not. Counted now,
    // with what of them the kernel already has: so a crowd of unfinished
    // frames that goes on all at once stays within the budget, and reading
    // held-back input again stops where the budget does.
    if (enSocket == 0 && connexion.lecteur.octetsEnAttente() > 0)
        tenuEnSocket = BudgetMemoire::tenuEnSocket(qMax(1, enNoyau(connexion)));
    budget.entree(connexion.rang, connexion.lecteur.octetsTenus() + tenuEnSocket,
        connexion.trameDepuis, connexion.lecteur.octetsEnAttente() + enSocket,
        connexion.dernierOctet, connexion.lectureDifferee && enSocket > 0);
    // The most held, for giving memory back once it falls (rendreMemoire):
    // input that relays nothing makes no turn that would see it.
    plusHautTenu = qMax(plusHautTenu, budget.total());
    if (budget.total() > limitesEnCours.entree.budgetTotal)
        planifierTour();
}

// Whether the client says so little that it is read even while the room
// pauses, or input fills the budget: it sent less than envoiModeste in the last
// second, and all it has sent and the relay not yet taken fits in that. One
// whose socket's buffer is full, with more behind it in the kernel, does not
// say little: taking its bytes would only let Qt read the next ones into a
// block of their own, and hold both.
bool RelaisChat::modeste(Connexion &connexion, qint64 instant) const
{
    const qint64 recents = instant - connexion.recentsDepuis >= 1000 ? 0 : connexion.octetsRecents;
    const qint64 enSocket = connexion.socket->bytesAvailable();
    if (recents >= envoiModeste || connexion.lecteur.octetsEnAttente() + enSocket > envoiModeste)
        return false;
    return enSocket < connexion.socket->readBufferSize() || enNoyau(connexion) == 0;
}

// Bytes from the client that its kernel holds and Qt has not read yet (0
// when the kernel does not say).
int RelaisChat::enNoyau(const Connexion &connexion)
{
    int octets = 0;
    return ::ioctl(connexion.descripteur, FIONREAD, &octets) == 0 ? octets : 0;
}

// Whether the relay reads no more, but from clients that say little: while
// the room catches up, and over budget, whatever fills it. The senders'
// kernels then hold their texts.
bool RelaisChat::lectureRetenue() const
{
    return salle.pause() || budget.total() > limitesEnCours.entree.budgetTotal;
}

// The client's input waits, in its turn, until the relay reads again.
void RelaisChat::differer(Connexion &connexion)
{
    if (connexion.lectureDifferee)
        return;
    connexion.lectureDifferee = true;
    connexion.differeeDepuis = tempsA(maintenant());
    differes.append(connexion.socket);
}

// The client's input is read again: the time it was held back is noted
// against the frame it has under way, which the watch does not count.
void RelaisChat::reprendre(Connexion &connexion)
{
    connexion.lectureDifferee = false;
    if (connexion.trameDepuis < 0)
        return;
    const qint64 retenue
        = tempsA(maintenant()) - qMax(connexion.differeeDepuis, connexion.trameDepuis);
    connexion.trameRetenue += qMax<qint64>(0, retenue);
}

void RelaisChat::apresAjout()
{
    salle.enPause(flux.fin());
    planifierTour();
}

// The bytes broadcast since the last turn are written at the next one, each
// client's in one write, however many frames they make.
void RelaisChat::planifierTour()
{
    if (tourPlanifie)
        return;
    tourPlanifie = true;
    // Planned by the turn itself, or with no loop to tell: the loop, about
    // to wait, is woken to make it.
    QAbstractEventDispatcher *boucle = QAbstractEventDispatcher::instance(thread());
    if (enTour || !boucle)
        QMetaObject::invokeMethod(
            this, [this] { tourEnAttente(); }, Qt::QueuedConnection);
}

void RelaisChat::tourEnAttente()
{
    if (!tourPlanifie || enTour)
        return;
    enTour = true;
    tour();
    enTour = false;
}

void RelaisChat::tour()
{
    tourPlanifie = false;
    accueillisCeTour = 0;
    avisCeTour = 0;
    if (accueilDiffere) {
        accueilDiffere = false;
        if (!accueilSuspendu) {
            serveur->setMaxPendingConnections(attenteMaximale);
            serveur->resumeAccepting();
        }
    }

    // Input held back or left over, each socket's share, in order.
    if (!lectureRetenue() && !differes.isEmpty()) {
        const QList<QTcpSocket *> enAttente = differes;
        differes.clear();
        for (QTcpSocket *socket : enAttente) {
            const auto connexion = connexions.find(socket);
            if (connexion == connexions.end())
                continue;
            reprendre(connexion->second);
            lire(socket);
        }
    }

    const qint64 instant = observer();
    QList<QTcpSocket *> casses;
    QList<QTcpSocket *> rompus;
    for (Connexion *connexion : ordre)
        if (!ecrire(*connexion, instant))
            casses.append(connexion->socket);
        else if (salle.aCouper(connexion->sortie, flux.fin(), instant))
            rompus.append(connexion->socket);
    // A connection that broke under the writing (its client reset it) may not
    // have been read since: what the client sent before it went is relayed
    // before its departure is told.
    for (QTcpSocket *socket : qAsConst(casses)) {
        lire(socket, true);
        couper(socket);
    }
    for (QTcpSocket *socket : qAsConst(rompus))
        couper(socket);
    situerSalle();
    respecterBudget();
}

// Over budget, reading has stopped (lectureRetenue): the senders' kernels
// hold their texts, and the room drains the stream. What is cut then: the
// connection whose unfinished input comes slowest, if slower than
// debitProtege; then the reader furthest behind the room, if it is past the
// room's bound (a reader that keeps up with the room never is); then gives
// back what memory was freed.
void RelaisChat::respecterBudget()
{
    budget.setFlux(flux.octetsRetenus());
    bool revus = false;
    while (budget.total() > limitesEnCours.entree.budgetTotal) {
        const qint64 rang = budget.premiereACouper(
            tempsRelais, limitesEnCours.entree.debitProtege, BudgetMemoire::silenceProtegee);
        QTcpSocket *victime = socketDeRang(rang);
        // A reader, measured against the room, never against the stream's
        // end, both as its kernel holds them now.
        if (!victime && !revus) {
            revus = true;
            observerFiles(tempsRelais);
            budget.setFlux(flux.octetsRetenus());
            continue;
        }
        if (!victime)
            victime = socketDe(salle.plusEnRetard());
        // Every input held back, for the budget itself: the one silent
        // longest, held back or not, lest nothing ever be read again.
        if (!victime)
            victime = socketDeRang(budget.premiereACouper(tempsRelais,
                limitesEnCours.entree.debitProtege, BudgetMemoire::silenceProtegee, true));
        if (!victime)
            break;
        couper(victime);
        liberer();
        budget.setFlux(flux.octetsRetenus());
    }
    // Input held back for the budget is read again once there is room.
    if (!lectureRetenue() && !differes.isEmpty())
        planifierTour();
    rendreMemoire();
}

// The client of that rank, null when there is none: `ordre` is in order of rank.
QTcpSocket *RelaisChat::socketDeRang(qint64 rang) const
{
    const auto trouvee = std::lower_bound(ordre.begin(), ordre.end(), rang,
        [](const Connexion *c, qint64 valeur) { return c->rang < valeur; });
    return rang >= 0 && trouvee != ordre.end() && (*trouvee)->rang == rang ? (*trouvee)->socket
                                                                           : nullptr;
}

// Once what the relay holds has fallen by this much, the allocator is asked
// to give the freed memory back to the system, then and again a second
// later, when the sockets deleted meanwhile are gone too. So it is once a
// second while the relay holds over half its budget: what it holds may not
// fall then, as the clients left take the room that cut ones made, but
// seldom in the very blocks those freed, which would stay with the relay,
// unused and over its budget, until the crowd had gone.
void RelaisChat::rendreMemoire()
{
    static constexpr qint64 baisse = 8 * 1024 * 1024;
    static constexpr qint64 periodeRendu = 1000;
    const qint64 tenu = budget.total();
    const qint64 instant = maintenant();
    plusHautTenu = qMax(plusHautTenu, tenu);
    const bool parti = plusHautTenu - tenu >= baisse;
    const bool plein = tenu > limitesEnCours.entree.budgetTotal / 2
        && (dernierRendu < 0 || instant - dernierRendu >= periodeRendu);
    if (!parti && !plein)
        return;
    plusHautTenu = tenu;
    dernierRendu = instant;
#ifdef __GLIBC__
    ::malloc_trim(0);
    QTimer::singleShot(1000, this, [] { ::malloc_trim(0); });
#endif
}

// Hands the kernel all it will take of the bytes the client has yet to
// receive. False when the connection is broken.
bool RelaisChat::ecrire(Connexion &connexion, qint64 instant)
{
    // Up to date, its client having received it all, it is not behind: its
    // clock starts with its next bytes.
    SalleDiffusion::Lecteur &sortie = connexion.sortie;
    if (sortie.position >= flux.fin()) {
        if (sortie.enFile == 0)
            SalleDiffusion::avancer(sortie, 0, instant);
        return true;
    }
    if (connexion.attendEcriture)
        return true;

    iovec morceaux[morceauxParEcriture];
    msghdr message = {};
    message.msg_iov = morceaux;
    message.msg_iovlen = size_t(flux.morceaux(sortie.position, morceaux, morceauxParEcriture));
    // A connection that has ended is no longer here (depart): the descriptor
    // is still its own.
    const ssize_t ecrits = ::sendmsg(connexion.descripteur, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (ecrits > 0) {
        SalleDiffusion::avancer(sortie, ecrits, instant);
    } else if (ecrits < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
    }
    // What the kernel holds for it is looked at now when it held some, or
    // when it takes no more; else at the next watch. A client that receives
    // all at once, as most do, costs no look at each write.
    if (sortie.enFile > 0 || sortie.position < flux.fin())
        observerFile(connexion, instant);
    else if (ecrits > 0) {
        connexion.fileAVoir = true;
        veiller();
    }
    if (sortie.position < flux.fin()) {
        connexion.ecriture->setEnabled(true);
        connexion.attendEcriture = true;
        ++clientsPleins;
        veiller();
    }
    return true;
}

// Notes what the kernel still holds for the client, not yet received.
void RelaisChat::observerFile(Connexion &connexion, qint64 instant)
{
    connexion.fileAVoir = false;
    int file = 0;
    if (::ioctl(connexion.descripteur, SIOCOUTQ, &file) == 0)
        SalleDiffusion::observerFile(connexion.sortie, file, instant);
}

// Looks at what the kernel holds for every client it may hold bytes for, then
// places the room; whether it looked at any. Between two looks, what a client
// received is a guess: all it was handed, or what it had when last looked at,
// megabytes apart for a reader that takes its bytes in gulps. The room and the
// readers it judges are measured by looks taken together.
bool RelaisChat::observerFiles(qint64 instant)
{
    bool vus = false;
    for (Connexion *connexion : ordre)
        if (connexion->sortie.enFile > 0 || connexion->fileAVoir) {
            observerFile(*connexion, instant);
            vus = true;
        }
    situerSalle();
    return vus;
}

// Frees what every client has taken.
void RelaisChat::liberer()
{
    flux.liberer(salle.plusAncienne(flux.fin()));
}

// Frees what every client has taken, and notes where the room stands; past
// its bound, reading stops, and resumes once it has caught up.
void RelaisChat::situerSalle()
{
    liberer();
    salle.situer(flux.fin(), tempsRelais);
    const bool avant = salle.pause();
    if (avant && !salle.enPause(flux.fin()) && !differes.isEmpty())
        planifierTour();
}

// Brings the relay's own time up to date, and returns it: the time since the
// last turn or watch, but no more than ecartCompte of it.
qint64 RelaisChat::observer()
{
    const qint64 instant = maintenant();
    tempsRelais = tempsA(instant);
    derniereObservation = instant;
    return tempsRelais;
}

// The relay's own time at `instant` (ms, maintenant()), as the next turn or
// watch will count it.
qint64 RelaisChat::tempsA(qint64 instant) const
{
    if (derniereObservation < 0)
        return tempsRelais;
    return tempsRelais + qBound<qint64>(0, instant - derniereObservation, ecartCompte);
}

// The client whose output that is, null for none.
QTcpSocket *RelaisChat::socketDe(const SalleDiffusion::Lecteur *sortie) const
{
    for (const Connexion *connexion : ordre)
        if (&connexion->sortie == sortie)
            return connexion->socket;
    return nullptr;
}

void RelaisChat::veiller()
{
    if (!surveillance->isActive())
        surveillance->start();
}

// Ends the connections of clients that stopped reading or left a frame
// unfinished, and accepts again after running out of descriptors. Stops
// itself when there is nothing left to watch.
void RelaisChat::surveiller()
{
    if (accueilSuspendu && descripteursLibres(descripteursDeReserve + 1)) {
        accueilSuspendu = false;
        serveur->setMaxPendingConnections(attenteMaximale);
        serveur->resumeAccepting();
    }
    const qint64 instant = maintenant();
    const qint64 temps = observer();
    // Trials that stayed silent end, and the addresses held back are let go.
    while (
        !essais.empty() && instant - essais.front()->arrivee >= limitesEnCours.accueil.delaiEssai)
        finirEssai(essais.front()->socket);
    accueil.oublierEssais(instant, limitesEnCours.accueil.delaiReconnexion);
    // Held back by the others, a client always has more than this waiting
    // for it: the room never waits for it forever.
    QList<QTcpSocket *> finis;
    // What the kernel held for them: the clients may have received it since.
    bool encore = observerFiles(temps) || !essais.empty();
    for (Connexion *connexion : ordre) {
        const qint64 enAttente = flux.fin() - connexion->sortie.position;
        // Junk with nothing pending keeps the clock running, unless nothing
        // at all came for a frame's grace: a client that once sent an empty
        // text and now only reads is not a loris.
        if (connexion->trameDepuis >= 0 && connexion->lecteur.octetsEnAttente() == 0
            && temps - connexion->dernierOctet >= limitesEnCours.entree.delaiTrame) {
            connexion->trameDepuis = -1;
            accueil.marquerTrame(connexion->rang, -1);
            compter(*connexion);
        }
        const bool trameEnCours = connexion->trameDepuis >= 0;
        encore = encore || enAttente > 0 || trameEnCours;
        const bool bloque = salle.aCouper(connexion->sortie, flux.fin(), temps);
        // Only while the relay reads it: a frame it holds back is not late,
        // nor is the time it was held back counted once it is read again.
        const bool trameEnPlan = trameEnCours && !salle.pause() && !connexion->lectureDifferee
            && connexion->socket->bytesAvailable() == 0
            && budget.sansProgres(connexion->rang, temps, limitesEnCours.entree.delaiTrame,
                limitesEnCours.entree.debitMinimal, connexion->trameRetenue);
        if (bloque || trameEnPlan)
            finis.append(connexion->socket);
    }
    for (QTcpSocket *socket : qAsConst(finis))
        couper(socket);
    // Readers that fell silent leave the room with time alone, no byte
    // moving: the room may have caught up, and nothing else would make the
    // turn that resumes reading.
    if (salle.pause()) {
        situerSalle();
        if (!salle.enPause(flux.fin()))
            planifierTour();
    }
    // Input that fell silent over budget goes here, with no turn to make.
    respecterBudget();
    encore = encore || budget.total() > limitesEnCours.entree.budgetTotal;
    if (!encore && !accueilSuspendu)
        surveillance->stop();
}

// Whether the process can open `nombre` more descriptors. The socket layer's
// own error is no guide: it keeps the first error it ever had, so that a full
// table may pass for "try again" and "try again" for a full table.
bool RelaisChat::descripteursLibres(int nombre) const
{
    int essaisOuverts[descripteursDeReserve + AccueilClients::essaisSimultanes + 1];
    const int plus = int(sizeof essaisOuverts / sizeof essaisOuverts[0]);
    int ouverts = 0;
    bool libres = true;
    for (; ouverts < nombre && ouverts < plus; ++ouverts) {
        essaisOuverts[ouverts] = ::fcntl(int(serveur->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (essaisOuverts[ouverts] < 0) {
            libres = errno != EMFILE;
            break;
        }
    }
    while (ouverts > 0)
        ::close(essaisOuverts[--ouverts]);
    return libres;
}

// Whether newcomers are on trial: only the reserve and room for the trials
// are left. Far from the limit, nothing is tried.
bool RelaisChat::descripteursCourts() const
{
    rlimit limite;
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY)
        return false;
    const rlim_t tenus = 2 * (connexions.size() + 32);
    if (tenus < limite.rlim_cur)
        return false;
    return !descripteursLibres(descripteursDeReserve + AccueilClients::essaisSimultanes + 1);
}

// No more accepting in this turn. No pending connection allowed: the
// server's accepting loop stops at once, and the next turn starts it again.
void RelaisChat::differerAccueil()
{
    if (accueilDiffere)
        return;
    accueilDiffere = true;
    serveur->setMaxPendingConnections(0);
    serveur->pauseAccepting();
    planifierTour();
}

// Stops accepting until a descriptor is free again: the watch looks at each
// round. Said once on standard error, not for every client that waits.
void RelaisChat::suspendreAccueil()
{
    // No pending connection allowed: the server's accepting loop stops at once.
    serveur->setMaxPendingConnections(0);
    serveur->pauseAccepting();
    accueilSuspendu = true;
    veiller();
    direLimite();
}

// `ligne` said on standard error once, and again only after silenceLimite
// without cause for it; `derniere`: when (ms) it last had cause.
void RelaisChat::direUneFois(qint64 &derniere, const QByteArray &ligne)
{
    const qint64 instant = maintenant();
    if (derniere < 0 || instant - derniere >= silenceLimite) {
        std::fprintf(stderr, "parloir : %s\n", ligne.constData());
        std::fflush(stderr);
    }
    derniere = instant;
}

void RelaisChat::direLimite()
{
    direUneFois(derniereLimite,
        "limite des fichiers ouverts atteinte, les nouveaux venus sont mis à l'essai");
}

// An address is held back (delaiReconnexion).
void RelaisChat::direRetenue()
{
    direUneFois(derniereRetenue,
        QStringLiteral("une adresse se reconnecte trop vite, ses nouvelles connexions sont "
                       "refusées pendant %1 s")
            .arg(limitesEnCours.accueil.delaiReconnexion / 1000)
            .toUtf8());
}

// An address is held back for its passages (delaiPassages).
void RelaisChat::direPassages()
{
    direUneFois(derniersPassages,
        QStringLiteral("une adresse enchaîne les connexions brèves, ses nouvelles connexions "
                       "sont refusées jusqu'à %1 s")
            .arg(limitesEnCours.accueil.delaiPassages / 1000)
            .toUtf8());
}

// The server failed to accept and stopped accepting.
void RelaisChat::accueilImpossible()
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
