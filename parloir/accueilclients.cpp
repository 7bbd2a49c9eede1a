/*
 * Counts connections, passages and trials per address, and decides from them who may enter and who
 * gives way. ajouter and the one-argument retirer change connexions and parAdresse together, since
 * part divides the size of one by that of the other. The longer retirer feeds passage, whose
 * counts accueilPermis reads, while essaiPermis and essaiEchoue share a separate record. Times
 * come from the caller in ms and must share one clock. cedante only names a connection: its entry
 * stays until retirer is called.
 */
#include "accueilclients.h"

#include <QHostAddress>

#include <algorithm>

// An IPv4 peer gets the same 4-byte key whether plain or mapped, and an IPv6 network gets 16
// bytes, so the two kinds cannot collide.
QByteArray AccueilClients::cleAdresse(const QHostAddress &adresse, int prefixeIPv6)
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
    // Only whole bytes are kept: a prefix of 64 keeps 8 bytes and zeroes 8, and one of 60 would
    // keep 7, that is 56 bits.
    QByteArray reseau(octets, prefixeIPv6 / 8);
    return reseau.append(QByteArray(16 - prefixeIPv6 / 8, '\0'));
}

// rang must be new: a second call with the same one would raise the address's count while
// connexions still held a single entry.
void AccueilClients::ajouter(
    qint64 rang, const QByteArray &adresse, qint64 arrivee, bool passageCompte)
{
    // The address held once, by the count, whatever the number of its connections.
    const auto compte = parAdresse.insert(adresse, parAdresse.value(adresse) + 1);
    Connexion &connexion = connexions[rang];
    connexion.adresse = compte.key();
    connexion.arrivee = arrivee;
    connexion.passageCompte = passageCompte;
}

void AccueilClients::retirer(qint64 rang, qint64 instant, const Passages &limite)
{
    const auto connexion = connexions.find(rang);
    if (connexion == connexions.end())
        return;
    // One that said a readable text did something: however brief, its stay
    // is no passage.
    if (!connexion->second.passageCompte && !connexion->second.lisible
        && instant - connexion->second.arrivee < limite.duree)
        passage(connexion->second.adresse, instant, limite);
    // Comes last, because passage is given a reference to the address inside the entry that this
    // erases.
    retirer(rang);
}

void AccueilClients::passage(const QByteArray &adresse, qint64 instant, const Passages &limite)
{
    // Once a time, the addresses whose time is up are forgotten: a crowd of
    // many addresses leaves nothing behind for long.
    if (instant - dernierOubli >= limite.delai) {
        dernierOubli = instant;
        for (auto suivie = passagesParAdresse.begin(); suivie != passagesParAdresse.end();) {
            if (instant - suivie->depuis >= limite.delai)
                suivie = passagesParAdresse.erase(suivie);
            else
                ++suivie;
        }
    }
    auto suivie = passagesParAdresse.find(adresse);
    if (suivie == passagesParAdresse.end())
        suivie = passagesParAdresse.insert(adresse, { instant, 0, false });
    compterPassage(*suivie, instant, limite.delai);
    compterPassage(passagesTous, instant, limite.delai);
}

// The time runs from its first passage and does not slide: with a delai of 10000, passages at 0
// and 9999 make 2, and one at 10000 starts again at 1 with retenue cleared.
void AccueilClients::compterPassage(Passage &suivie, qint64 instant, int delai)
{
    if (suivie.nombre == 0 || instant - suivie.depuis >= delai)
        suivie = { instant, 0, false };
    ++suivie.nombre;
}

bool AccueilClients::retient(
    Passage &suivie, qint64 instant, int delai, int nombre, bool *premiereRetenue)
{
    // Expiry is tested here too, as passage may not have swept an old record yet.
    if (suivie.nombre == 0 || instant - suivie.depuis >= delai || suivie.nombre < nombre)
        return false;
    if (premiereRetenue)
        *premiereRetenue = !suivie.retenue;
    suivie.retenue = true;
    return true;
}

bool AccueilClients::accueilPermis(
    const QByteArray &adresse, qint64 instant, const Passages &limite, bool *premiereRetenue)
{
    if (premiereRetenue)
        *premiereRetenue = false;
    const auto suivie = passagesParAdresse.find(adresse);
    if (suivie != passagesParAdresse.end()
        && retient(*suivie, instant, limite.delai, limite.nombre, premiereRetenue))
        return false;
    return !retient(passagesTous, instant, limite.delai, limite.enTout, premiereRetenue);
}

void AccueilClients::retirer(qint64 rang)
{
    const auto connexion = connexions.find(rang);
    if (connexion == connexions.end())
        return;
    const auto compte = parAdresse.find(connexion->second.adresse);
    // An address goes with its last connection, because part takes the size of parAdresse as the
    // number of addresses present.
    if (compte != parAdresse.end() && --compte.value() <= 0)
        parAdresse.erase(compte);
    connexions.erase(connexion);
}

void AccueilClients::marquerLisible(qint64 rang)
{
    const auto connexion = connexions.find(rang);
    if (connexion != connexions.end())
        connexion->second.lisible = true;
}

void AccueilClients::marquerTrame(qint64 rang, qint64 depuis)
{
    const auto connexion = connexions.find(rang);
    if (connexion != connexions.end())
        connexion->second.trameDepuis = depuis;
}

bool AccueilClients::essaiPermis(const QByteArray &adresse, qint64 instant, int delaiReconnexion,
    int essais, bool *premiereRetenue)
{
    if (premiereRetenue)
        *premiereRetenue = false;
    auto essai = essaisParAdresse.find(adresse);
    const bool echec = essai != essaisParAdresse.end() && essai->echec >= 0
        && instant - essai->echec < delaiReconnexion;
    // A new record needs both the time and the wait after a silent trial to be over. With 4 essais
    // and a delay of 2000, trials at 0, 100, 200 and 300 pass and one at 400 is refused; a failure
    // noted at 1900 prolongs the refusals until 3900.
    if (essai == essaisParAdresse.end() || (!echec && instant - essai->depuis >= delaiReconnexion))
        essai = essaisParAdresse.insert(adresse, { instant, 0, false, -1 });
    if (echec || essai->nombre >= essais) {
        if (premiereRetenue)
            *premiereRetenue = !essai->retenue;
        essai->retenue = true;
        return false;
    }
    ++essai->nombre;
    return true;
}

void AccueilClients::essaiEchoue(const QByteArray &adresse, qint64 instant)
{
    auto essai = essaisParAdresse.find(adresse);
    // oublierEssais may have dropped the record while the trial ran; the new one counts no trial
    // but carries the failure.
    if (essai == essaisParAdresse.end())
        essai = essaisParAdresse.insert(adresse, { instant, 0, false, instant });
    essai->echec = instant;
}

void AccueilClients::oublierEssais(qint64 instant, int delaiReconnexion)
{
    for (auto essai = essaisParAdresse.begin(); essai != essaisParAdresse.end();) {
        if (instant - essai->depuis >= delaiReconnexion
            && (essai->echec < 0 || instant - essai->echec >= delaiReconnexion))
            essai = essaisParAdresse.erase(essai);
        else
            ++essai;
    }
}

// The share of each address, counting a newcomer from `adresse`.
int AccueilClients::part(const QByteArray &adresse) const
{
    // At least 1, as an address not yet present adds itself. With 99 clients on 4 addresses, a
    // newcomer from a fifth gives 100 / 5 = 20.
    const int adresses = parAdresse.size() + (parAdresse.contains(adresse) ? 0 : 1);
    return std::max(partMinimale, int(connexions.size() + 1) / adresses);
}

bool AccueilClients::admissible(const QByteArray &adresse) const
{
    return parAdresse.value(adresse) + 1 <= part(adresse);
}

qint64 AccueilClients::cedante(const QByteArray &adresse) const
{
    if (connexions.empty())
        return -1;
    const int part = this->part(adresse);
    if (parAdresse.value(adresse) + 1 <= part) {
        QByteArray plusChargee;
        int plus = 0;
        for (auto compte = parAdresse.cbegin(); compte != parAdresse.cend(); ++compte)
            if (compte.value() > plus) {
                plus = compte.value();
                plusChargee = compte.key();
            }
        // Cannot be the newcomer's own address, whose count is below the share. A talker may be
        // chosen here, but only after the silent ones.
        if (plus > part)
            return choisir(plusChargee, false);
    }
    return choisir(QByteArray(), true);
}

qint64 AccueilClients::choisir(const QByteArray &adresse, bool dernierSilencieux) const
{
    qint64 choisie = -1;
    const Connexion *cedant = nullptr;
    int rangCedant = 0;
    for (const auto &entree : connexions) {
        const Connexion &connexion = entree.second;
        if (!adresse.isEmpty() && connexion.adresse != adresse)
            continue;
        if (dernierSilencieux && connexion.lisible)
            continue;
        const bool trame = connexion.trameDepuis >= 0;
        // 0 is silent with a frame, 1 silent and idle, 2 a talker with a frame, 3 an idle talker;
        // the lowest goes first. connexions runs by rising rang, so keeping the first of idle
        // equals gives the oldest, and replacing it gives the latest.
        const int rang = (connexion.lisible ? 2 : 0) + (trame ? 0 : 1);
        // Among equals: the frame held longest; of the idle, the oldest, or
        // the latest when looking at silent clients of every address.
        const bool meilleur = !cedant || rang < rangCedant
            || (rang == rangCedant
                && (trame ? connexion.trameDepuis < cedant->trameDepuis : dernierSilencieux));
        if (meilleur) {
            cedant = &connexion;
            rangCedant = rang;
            choisie = entree.first;
        }
    }
    return choisie;
}
