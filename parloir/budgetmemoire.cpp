/*
 * Keeps octetsEntree as a running sum of what the connections hold, so that total needs no walk,
 * and judges unfinished frames by age, rate and silence. entree ignores a rang that ajouter has
 * not added, and retirer takes its bytes back out. The judging methods change nothing; they only
 * answer the caller.
 */
#include "budgetmemoire.h"

void BudgetMemoire::ajouter(qint64 rang)
{
    connexions.emplace(rang, Entree());
}

void BudgetMemoire::retirer(qint64 rang)
{
    const auto connexion = connexions.find(rang);
    if (connexion == connexions.end())
        return;
    octetsEntree -= connexion->second.octets;
    connexions.erase(connexion);
}

void BudgetMemoire::entree(qint64 rang, qint64 octets, qint64 trameDepuis, qint64 enCours,
    qint64 dernierOctet, bool differee)
{
    const auto connexion = connexions.find(rang);
    if (connexion == connexions.end())
        return;
    Entree &e = connexion->second;
    // octets is the new holding, not an addition: going from 16384 to 20000 adds 3616.
    octetsEntree += octets - e.octets;
    e.octets = octets;
    e.trameDepuis = trameDepuis;
    e.enCours = enCours;
    e.dernierOctet = dernierOctet;
    e.differee = differee;
}

double BudgetMemoire::debit(const Entree &entree, qint64 instant)
{
    // At least 1 ms, so that a frame begun at this very instant does not divide by zero.
    const qint64 age = qMax<qint64>(1, instant - entree.trameDepuis);
    return double(entree.enCours) * 1000.0 / double(age);
}

bool BudgetMemoire::sansProgres(
    qint64 rang, qint64 instant, int delai, int debitMinimal, qint64 retenue) const
{
    const auto connexion = connexions.find(rang);
    if (connexion == connexions.end() || connexion->second.trameDepuis < 0)
        return false;
    const Entree &e = connexion->second;
    // For a frame begun at 0 with a retenue of 5000, an instant of 25000 counts as 20000.
    const qint64 lu = instant - qMax<qint64>(0, retenue);
    if (lu - e.trameDepuis < delai)
        return false;
    return instant - e.dernierOctet >= delai || debit(e, lu) < debitMinimal;
}

qint64 BudgetMemoire::premiereACouper(
    qint64 instant, int debitProtege, int silence, bool differeesAussi) const
{
    qint64 choisie = -1;
    const Entree *pire = nullptr;
    double plusLent = 0;
    for (const auto &connexion : connexions) {
        const Entree &e = connexion.second;
        if (e.trameDepuis < 0 || e.octets == 0 || (e.differee && !differeesAussi))
            continue;
        const double d = debit(e, instant);
        // Spared only when both fast enough and heard from recently; failing either makes it a
        // candidate.
        if (d >= debitProtege && instant - e.dernierOctet < silence)
            continue;
        if (!pire || e.dernierOctet < pire->dernierOctet
            || (e.dernierOctet == pire->dernierOctet && d < plusLent)) {
            pire = &e;
            plusLent = d;
            choisie = connexion.first;
        }
    }
    return choisie;
}
