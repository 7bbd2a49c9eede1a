#ifndef ACCUEILCLIENTS_H
#define ACCUEILCLIENTS_H

#include <QByteArray>
#include <QHash>

#include <map>

class QHostAddress;

// Who the relay takes in while its descriptors are short, and who gives way.
// It knows the connections only by a number (their rank of acceptance), their
// address and what they have shown of themselves; it owns no socket.
//
// Descriptors short, a newcomer is not a client yet: it is on trial, not
// announced and sent nothing, until it sends a readable text. Then it becomes
// a client, and one connection gives way to it:
// - of an address that holds more than its share (the clients over the
//   addresses, but never less than partMinimale), one of that address's,
//   the one that has shown least (never a readable text, then an unfinished
//   frame, then the oldest);
// - else the latest accepted of the clients that never sent a readable text,
//   those with an unfinished frame first. The oldest silent clients, such as a
//   reader that was there before a crowd, are the last to go, and a client
//   that ever sent a readable text never gives way to a newcomer.
// A newcomer from an address over its share stays on trial: it takes no
// other's place. A newcomer that stays silent through its trial is turned
// away unannounced, as is one from an address that already began its trials
// within delaiReconnexion: a crowd that reconnects as soon as it is cut
// cannot sweep the trials away from a newcomer that talks.
//
// Whatever the descriptors, an address whose connections come and go doing
// nothing is throttled: each connection that leaves soon after it came
// without having said a readable text, or has already closed with nothing
// sent when it is accepted, is a passage of its address; past so many
// within a time, counted from the first, the address is held back until that
// time is up (accueilPermis): the relay puts its newcomers on trial,
// unannounced, and lets in those that say a readable text. The relay as a
// whole counts its passages the same way, over all addresses: past its own
// count, every newcomer is on trial until its time is up, so that churn
// spread over any number of addresses costs each reader a bounded rate of
// notices. Connections that stay never count.
class AccueilClients {
public:
    // The address a connection counts against: its IPv4 address (an
    // IPv4-mapped IPv6 one included), or its IPv6 network of `prefixeIPv6` bits.
    static QByteArray cleAdresse(const QHostAddress &adresse, int prefixeIPv6);

    // An address may hold this many connections, whatever its share: a home
    // or a classroom behind one address holds a few clients, and a crowd of
    // single connections from many addresses would otherwise make the
    // address of two of them the most loaded.
    static constexpr int partMinimale = 8;

    // When only the relay's reserve and this many more descriptors are left,
    // a newcomer is on trial: it becomes a client, and one connection gives
    // way to it, once it sends a readable text; silent for delaiEssai ms, it
    // is turned away unannounced. At most this many trials at once: the
    // oldest ends for a newcomer once it has had a round of the watch to
    // talk, else the newcomer is turned away. A talker's text comes within
    // milliseconds; a crowd that reconnects at once keeps trying.
    static constexpr int essaisSimultanes = 16;
    // Connections from one IPv6 network of this many prefix bits count as one
    // address's: a host is commonly given a whole /64, and could otherwise
    // take a fresh address for each connection.
    static constexpr int prefixeIPv6 = 64;

    // The limits in force, these unless a test lowers them.
    struct Limites {
        // A trial's length (ms), see essaisSimultanes.
        int delaiEssai = 2 * 1000;
        // While descriptors are short, an address (an IPv6 network, see
        // prefixeIPv6) may begin essaisParAdresse trials in delaiReconnexion
        // ms, as IRC servers throttle connections per host; its other
        // newcomers are turned away at once. A crowd cut for room reconnects
        // at once: held back, it cannot take every trial, while a few people
        // behind one address still come in. An address whose trial ended
        // silent waits as long before its next. Said once on standard error,
        // as the limit is.
        int delaiReconnexion = 2 * 1000;
        int essaisParAdresse = 4;
        // Always in force, as IRC servers throttle connections per host: a
        // connection that leaves within dureePassage ms of its arrival having
        // said no readable text, or has already closed with nothing sent when
        // it is accepted, is a passage of its address (an IPv6 network, see
        // prefixeIPv6). Once an address has made passagesParAdresse of them
        // within delaiPassages ms of its first, its newcomers are on trial
        // (delaiEssai), unannounced, until that time is up: a talker among
        // them is let in, the silent ones cost no notice. Every arrival and
        // departure is a notice to every client, so churn that says nothing
        // would cost each reader its rate in notices (docs/benchmarks.md); a
        // person reconnecting now and then makes far fewer than 16 passages
        // in 10 s. Said once on standard error.
        int dureePassage = 10 * 1000;
        int passagesParAdresse = 16;
        int delaiPassages = 10 * 1000;
        // The same over all addresses together: past passagesEnTout passages
        // within delaiPassages ms of the first, every newcomer is on trial
        // until that time is up. Each passage let in is two notices of some
        // 100 bytes to every reader: 64 in 10 s cost a reader under 1.3 KB/s,
        // whatever number of addresses the churn comes from, and are four
        // addresses' worth of the count above.
        int passagesEnTout = 64;
    };

    // The throttle on passages: a stay shorter than `duree` ms is a passage;
    // an address with `nombre` of them within `delai` ms of its first is held
    // back for the rest of that time, and every address once there were
    // `enTout` of them over all addresses within `delai` ms of the first.
    struct Passages {
        int duree;
        int nombre;
        int delai;
        int enTout;
    };

    // A connection accepted as a client at `arrivee` (ms); `passageCompte`:
    // already counted as a passage (it had closed when it came).
    void ajouter(
        qint64 rang, const QByteArray &adresse, qint64 arrivee = 0, bool passageCompte = false);
    // It has gone: not counted as a passage.
    void retirer(qint64 rang);
    // It has gone at `instant` (ms): a passage of its address if it stayed
    // less than the throttle's length and never said a readable text.
    void retirer(qint64 rang, qint64 instant, const Passages &limite);
    // A passage of `adresse` at `instant` (ms), counted now.
    void passage(const QByteArray &adresse, qint64 instant, const Passages &limite);
    // Whether a newcomer from `adresse` may come in at `instant` (ms): not
    // while its address, or every address, is held back for its passages. `premiereRetenue`
    // tells whether it is the first refusal in that time, for saying so once.
    bool accueilPermis(const QByteArray &adresse, qint64 instant, const Passages &limite,
        bool *premiereRetenue = nullptr);
    // The addresses whose passages are remembered.
    int adressesSuivies() const { return passagesParAdresse.size(); }
    // It sent a readable text: it is a talker, and never gives way.
    void marquerLisible(qint64 rang);
    // Since when (ms) a frame of its own has been unfinished, -1 when none is.
    void marquerTrame(qint64 rang, qint64 depuis);

    int nombre() const { return int(connexions.size()); }
    int nombreDe(const QByteArray &adresse) const { return parAdresse.value(adresse); }

    // Whether a newcomer from `adresse` may begin a trial at `instant` (ms):
    // not if its address began `essais` of them within the `delaiReconnexion`
    // ms since its first. Records the trial when it may. `premiereRetenue`
    // tells whether it is the address's first refusal in that time, for
    // saying so once.
    bool essaiPermis(const QByteArray &adresse, qint64 instant, int delaiReconnexion, int essais,
        bool *premiereRetenue = nullptr);
    // A trial from `adresse` ended silent at `instant`: the address may begin
    // no other for `delaiReconnexion` ms. An address whose newcomers talk is
    // never held back so: a crowd's addresses are, each in turn.
    void essaiEchoue(const QByteArray &adresse, qint64 instant);
    // Forgets the trials older than `delaiReconnexion` ms.
    void oublierEssais(qint64 instant, int delaiReconnexion);

    // Whether a newcomer from `adresse` may become a client: not when its
    // address, counting it, would hold more than its share.
    bool admissible(const QByteArray &adresse) const;
    // The connection that gives way to a newcomer from `adresse` that has
    // become a client, -1 when none has to (see above).
    qint64 cedante(const QByteArray &adresse) const;

private:
    int part(const QByteArray &adresse) const;
    struct Connexion {
        QByteArray adresse;
        bool lisible = false;
        qint64 trameDepuis = -1;
        qint64 arrivee = 0;
        bool passageCompte = false;
    };
    // Of the connections of `adresse` (all when empty), the one that gives
    // way first; `dernierSilencieux`: the latest silent one, not the oldest.
    qint64 choisir(const QByteArray &adresse, bool dernierSilencieux) const;

    // In order of acceptance.
    std::map<qint64, Connexion> connexions;
    QHash<QByteArray, int> parAdresse;
    struct Essai {
        qint64 depuis;
        int nombre;
        bool retenue;
        qint64 echec;
    };
    QHash<QByteArray, Essai> essaisParAdresse;
    struct Passage {
        qint64 depuis; // the first of this time
        int nombre;
        bool retenue; // a newcomer has been refused in this time
    };
    QHash<QByteArray, Passage> passagesParAdresse;
    // The passages of all addresses together; none counted yet when `nombre`
    // is 0.
    Passage passagesTous = { 0, 0, false };
    // Counts a passage at `instant` in `suivie`, which begins a new time when
    // the last is up; whether `suivie` holds newcomers back at `instant`,
    // `nombre` passages holding them.
    static void compterPassage(Passage &suivie, qint64 instant, int delai);
    static bool retient(
        Passage &suivie, qint64 instant, int delai, int nombre, bool *premiereRetenue);
    // When the addresses whose time is up were last forgotten.
    qint64 dernierOubli = 0;
};

#endif // ACCUEILCLIENTS_H
