#ifndef RELAISCHAT_H
#define RELAISCHAT_H

#include "accueilclients.h"
#include "budgetmemoire.h"
#include "fluxdiffusion.h"
#include "lecteurtrames.h"
#include "sallediffusion.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The chat relay itself, with no widget: it owns the listening socket and the
// connections, accepts, reads, reassembles and relays, and applies the rules
// of the classes that decide them (SalleDiffusion: the output and the room;
// BudgetMemoire and LecteurTrames: the input; AccueilClients: admission).
//
// What it guarantees, which every rule serves (docs/relay.md says more):
// - A client that reads as fast as the room's middle reader is never cut,
//   whether it talks or only reads, whatever else happens: bursts, floods,
//   crowds, descriptors running short. A reader is only ever cut measured
//   against the room, never against the stream's end alone, and by what its
//   client received (SalleDiffusion), looked at each write to a client whose
//   kernel holds bytes for it, and for every reader at once at every watch
//   and before a cut over budget.
// - A sender faster than the room is slowed to the room's pace: past the
//   room's bound, or over the budget, the relay stops reading (but from
//   those who say little), and the senders' kernels hold their texts. Only
//   then does it cut, and only readers past the room's bound.
// - Each misbehaviour has a bounded answer: a reader far behind the room is
//   cut after the grace (at once over budget); a reader that stopped, after
//   its stall time; a frame that does not progress, after the frame's grace;
//   connections that come and go saying nothing are held back by address.
// - Saying something is never churn: a stay that said a readable text never
//   counts against its address. Arrival notices handed out are bounded per
//   turn (avisParTour), and those of connections that come and go doing
//   nothing per address and over all addresses (AccueilClients): a reader
//   receives at most some 128 such notices in 10 s, whatever number of
//   addresses the churn comes from. Every arrival and departure let in is
//   announced with the same notice.
// - Short of descriptors, newcomers are on trial; a client already there that
//   ever talked never gives way, nor one of an address within its share.
// - Everything held stays within one budget (budgetTotal), and what is freed
//   is given back to the system.
class RelaisChat : public QObject {
public:
    // Listens on `adresse` and `port` (0: a free port, see port()).
    RelaisChat(const QHostAddress &adresse, quint16 port, QObject *parent = nullptr);
    ~RelaisChat() override;

    // Whether it listens, and why not when it does not.
    bool enEcoute() const;
    QString erreur() const;
    // The port it listens on, 0 when it does not.
    quint16 port() const;
    // The listening server, and the clients in order of acceptance.
    QTcpServer *serveurTcp() const { return serveur; }
    const QList<QTcpSocket *> &listeClients() const { return clients; }

    // Takes every connection waiting to be accepted.
    void nouvelleConnexion();
    // The socket has bytes to read, or its connection has ended (null:
    // something else than a socket told so).
    void donneesRecues(QTcpSocket *socket) { lire(socket); }
    void deconnexionClient(QTcpSocket *socket) { depart(socket); }

    void envoyerATous(const QString &message);

    // The longest text a frame can carry: its 16-bit length counts the 4-byte
    // text size and two bytes per UTF-16 code unit.
    static constexpr int texteMaximal = (0xFFFF - 4) / 2;

    // How often the relay looks for stalled clients and unfinished frames,
    // and tries accepting again when it ran out of descriptors, in milliseconds.
    static constexpr int periodeSurveillance = 250;
    // The relay's own time, which judges its clients, advances at each turn
    // and each watch by the time since the last one, but by no more than this
    // (ms): a turn that came late because the relay itself was busy, or not
    // scheduled, is not counted against the clients. Twice the watch's
    // period, so that a watch merely late on a busy machine still counts.
    static constexpr int ecartCompte = 2 * periodeSurveillance;
    // The most connections accepted in one turn of the event loop: the rest of
    // a flood of them waits in the kernel's queue for the next turns, and the
    // clients already there are served between two batches (512 take the
    // relay some 10 ms). Fewer would make more turns, each of which costs
    // something for every client connected (Qt's poll over every socket, the
    // walk over every connection): with 64, connections opened and closed
    // flat out cost 2.4 times as much beside 5000 clients as beside 100.
    static constexpr int accueilsParTour = 512;
    // The most bytes of arrival notices a turn hands the clients whose
    // kernel takes bytes, all of them together: past it, accepting waits for
    // the next turn. Each arrival is a notice of some 100 bytes to every
    // client, written at the next turn, and a text read meanwhile waits for
    // that turn's writes: 512 arrivals beside 4000 clients are 200 MB, some
    // 200 ms of the relay's core. With 16 MB, a turn takes 40 arrivals beside
    // 4000 clients, the 512 above beside fewer than 320; a turn's writes cost
    // as much for their number (a write to each client) as for their bytes,
    // so that fewer would slow arrivals more than they would hasten texts.
    // Clients whose kernel takes no more are not written to at that turn: a
    // crowd that reads nothing slows no arrival.
    static constexpr qint64 avisParTour = 16 * 1024 * 1024;
    // Descriptors always left free, for what the process itself may need:
    // clients never take them. When only the reserve and
    // AccueilClients::essaisSimultanes more are left, newcomers are on trial
    // (see AccueilClients).
    static constexpr int descripteursDeReserve = 2;
    // Running out of descriptors is told once on standard error, and again
    // only after this many milliseconds without it.
    static constexpr int silenceLimite = 60 * 1000;

    // The limits in force, the constants above unless a test lowers them.
    struct Limites {
        int lectureParTour = LecteurTrames::lectureParTour;
        // The budget and the frame's grace, see BudgetMemoire.
        BudgetMemoire::Limites entree;
        qint64 avisParTour = RelaisChat::avisParTour;
        // The room's pace and the cuts of readers, see SalleDiffusion.
        SalleDiffusion::Limites salle;
        // Trials and the throttle, see AccueilClients.
        AccueilClients::Limites accueil;
    };
    Limites limites() const { return limitesEnCours; }
    void setLimites(const Limites &nouvelles)
    {
        limitesEnCours = nouvelles;
        salle.setLimites(nouvelles.salle);
    }

    // Bytes held for the clients: from the one furthest behind to the last frame.
    qint64 octetsRetenus() const { return flux.octetsRetenus(); }
    // Whether the relay has stopped reading the room, for the room to catch up.
    bool lecturesEnPause() const { return salle.pause(); }
    // Every byte counted against the budget, as of the last turn.
    qint64 octetsTenus() const { return budget.total(); }
    // Below this many bytes a second relayed from it, a client is read even
    // while the room pauses: one who says little is never made to wait for
    // the floods of others.
    static constexpr qint64 envoiModeste = 4 * 1024;

private:
    void accueillir(QTcpSocket *nouveauClient);

    // What the relay keeps for each accepted socket.
    struct Connexion {
        QTcpSocket *socket = nullptr;
        int descripteur = -1;
        // Its frames, reassembled from its own bytes.
        LecteurTrames lecteur;
        // Where it stands in `flux` (relay's time, see SalleDiffusion).
        SalleDiffusion::Lecteur sortie;
        // Since when (ms) a frame of its own has been unfinished, frames of
        // no text completed meanwhile or not; -1 since its last useful text.
        qint64 trameDepuis = -1;
        // Of the time since, how long the relay held its input back (ms).
        qint64 trameRetenue = 0;
        // When its last byte came; `trameDepuis` too: the relay's own time
        // (ms), so that its stall is not counted against the frame.
        qint64 dernierOctet = 0;
        // Its rank among the clients (acceptance as a client), for the
        // admission and the budget.
        qint64 rang = -1;
        // On trial since `arrivee` (ms): not a client yet (see AccueilClients).
        bool enEssai = false;
        qint64 arrivee = 0;
        // Bytes relayed from it since `recentsDepuis` (ms), over one second.
        qint64 octetsRecents = 0;
        qint64 recentsDepuis = 0;
        // Written to since what its kernel holds for it was last looked at.
        bool fileAVoir = false;
        // Enabled while its kernel takes no more of its bytes.
        QSocketNotifier *ecriture = nullptr;
        bool attendEcriture = false;
        // Its input waits, unread, for the relay to read again, since
        // `differeeDepuis` (the relay's own time, ms).
        bool lectureDifferee = false;
        qint64 differeeDepuis = 0;
        // The address it counts against (see AccueilClients::cleAdresse).
        QByteArray adresse;
        // It had already closed when it was accepted: a passage, counted then.
        bool passageCompte = false;
    };

    void depart(QTcpSocket *socket);
    void couper(QTcpSocket *socket);
    void lire(QTcpSocket *socket, bool toutPrendre = false);
    void differer(Connexion &connexion);
    void reprendre(Connexion &connexion);
    void apresAjout();
    void planifierTour();
    void tourEnAttente();
    void tour();
    bool ecrire(Connexion &connexion, qint64 instant);
    static void observerFile(Connexion &connexion, qint64 instant);
    bool observerFiles(qint64 instant);
    void liberer();
    void situerSalle();
    qint64 observer();
    qint64 tempsA(qint64 instant) const;
    QTcpSocket *socketDe(const SalleDiffusion::Lecteur *sortie) const;
    void surveiller();
    bool descripteursLibres(int nombre) const;
    bool descripteursCourts() const;
    void admettre(Connexion &connexion);
    void finirEssai(QTcpSocket *socket, bool echec = true);
    void compter(Connexion &connexion);
    bool modeste(Connexion &connexion, qint64 instant) const;
    static int enNoyau(const Connexion &connexion);
    bool lectureRetenue() const;
    void respecterBudget();
    QTcpSocket *socketDeRang(qint64 rang) const;
    void rendreMemoire();
    void direUneFois(qint64 &derniere, const QByteArray &ligne);
    void direLimite();
    void direRetenue();
    void direPassages();
    AccueilClients::Passages passages() const
    {
        return { limitesEnCours.accueil.dureePassage, limitesEnCours.accueil.passagesParAdresse,
            limitesEnCours.accueil.delaiPassages, limitesEnCours.accueil.passagesEnTout };
    }
    void suspendreAccueil();
    void differerAccueil();
    void accueilImpossible();
    void veiller();
    qint64 maintenant() const { return horloge.elapsed(); }

    QTcpServer *serveur = nullptr;
    QList<QTcpSocket *> clients;
    std::unordered_map<QTcpSocket *, Connexion> connexions;
    // The same, in order of acceptance.
    std::vector<Connexion *> ordre;
    // Who is taken in, and who gives way, while descriptors are short.
    AccueilClients accueil;
    // The newcomers on trial, oldest first.
    std::vector<Connexion *> essais;
    BudgetMemoire budget;
    qint64 rangSuivant = 0;
    // Every frame broadcast, held until every client has taken it.
    FluxDiffusion flux;
    // The sockets whose input waits for reading to resume, in order.
    QList<QTcpSocket *> differes;
    QTimer *surveillance = nullptr;
    QElapsedTimer horloge;
    Limites limitesEnCours;
    bool tourPlanifie = false;
    bool enTour = false;
    bool accueilSuspendu = false;
    // Connections accepted since the last turn, and whether accepting waits
    // for the next one.
    int accueillisCeTour = 0;
    bool accueilDiffere = false;
    // Bytes of arrival notices handed to the clients since the last turn.
    qint64 avisCeTour = 0;
    // The clients whose kernel takes no more of their bytes for now.
    int clientsPleins = 0;
    qint64 derniereLimite = -1;
    qint64 derniereRetenue = -1;
    qint64 derniersPassages = -1;
    // The most bytes counted since memory was last given back, and when (ms,
    // maintenant()) it was.
    qint64 plusHautTenu = 0;
    qint64 dernierRendu = -1;
    qint64 derniereReprise = -1;
    // The relay's own time (ms), and when (ms) it was last brought up to date.
    qint64 tempsRelais = 0;
    qint64 derniereObservation = -1;
    // Where the clients stand in the stream, and the room's pace.
    SalleDiffusion salle;
    int attenteMaximale = 0;
};

#endif // RELAISCHAT_H
