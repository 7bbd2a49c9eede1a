/*
 * Follows each reader of one shared stream and works out from their positions a common pace, when
 * the source must pause and which readers fall out. ajouter, avancer and observerFile feed the
 * positions; situer turns them into positionSalle, against which enPause, aCouper and plusEnRetard
 * judge, so a stale situer means stale verdicts. The list holds plain pointers it does not own: a
 * reader must go through retirer before it is destroyed.
 */
#include "sallediffusion.h"

#include <algorithm>
#include <functional>

void SalleDiffusion::ajouter(Lecteur *lecteur, qint64 fin, qint64 instant)
{
    lecteur->position = fin;
    lecteur->derniereAvance = instant;
    lecteur->enFile = 0;
    lecteur->horsBorneDepuis = -1;
    lecteur->indice = int(lecteurs.size());
    lecteurs.push_back(lecteur);
}

// In any order: the last takes its place, so that a departure beside
// thousands of readers costs no walk over them.
void SalleDiffusion::retirer(Lecteur *lecteur)
{
    const int indice = lecteur->indice;
    if (indice < 0 || indice >= int(lecteurs.size()) || lecteurs[size_t(indice)] != lecteur)
        return;
    lecteurs[size_t(indice)] = lecteurs.back();
    lecteurs[size_t(indice)]->indice = indice;
    lecteurs.pop_back();
    // Last, since a reader at the end of the list replaces itself and has just been given its
    // index again.
    lecteur->indice = -1;
}

void SalleDiffusion::avancer(Lecteur &lecteur, qint64 octets, qint64 instant)
{
    lecteur.position += octets;
    lecteur.derniereAvance = instant;
}

// The position received only ever grows: less, from the last look, is bytes
// the kernel took since, none of them received yet.
void SalleDiffusion::observerFile(Lecteur &lecteur, qint64 file, qint64 instant)
{
    if (lecteur.position - file > recue(lecteur))
        lecteur.derniereAvance = instant;
    lecteur.enFile = qMax<qint64>(0, file);
}

qint64 SalleDiffusion::plusAncienne(qint64 fin) const
{
    qint64 plus = fin;
    for (const Lecteur *lecteur : lecteurs)
        plus = qMin(plus, lecteur->position);
    return plus;
}

void SalleDiffusion::situer(qint64 fin, qint64 instant)
{
    qint64 plusAvancee = lecteurs.empty() ? fin : 0;
    positionsLues.clear();
    for (const Lecteur *lecteur : lecteurs) {
        plusAvancee = qMax(plusAvancee, recue(*lecteur));
        // A reader that has received everything counts however long it is silent: it has nothing
        // left to progress on.
        if (recue(*lecteur) >= fin || instant - lecteur->derniereAvance < silenceSalle)
            positionsLues.push_back(recue(*lecteur));
    }
    if (positionsLues.empty()) {
        positionSalle = plusAvancee;
        return;
    }
    // Ordered from the front, 100, 90, 50 and 10 give index (4 - 1) / 2 = 1, so 90; nth_element
    // settles that one place without a full sort.
    const auto milieu = positionsLues.begin() + long(positionsLues.size() - 1) / 2;
    std::nth_element(positionsLues.begin(), milieu, positionsLues.end(), std::greater<qint64>());
    positionSalle = *milieu;
}

bool SalleDiffusion::enPause(qint64 fin)
{
    const qint64 retard = fin - positionSalle;
    if (retard > limites.avanceMaximale)
        enPauseDepuis = true;
    else if (retard <= limites.avanceMaximale / 4)
        enPauseDepuis = false;
    return enPauseDepuis;
}

bool SalleDiffusion::aCouper(Lecteur &lecteur, qint64 fin, qint64 instant)
{
    // Without this, a reader idle on a quiet stream would look stopped as soon as a burst put more
    // than arret bytes before it.
    if (recue(lecteur) >= fin)
        lecteur.derniereAvance = instant;
    const bool arrete = fin - recue(lecteur) > limites.arret
        && instant - lecteur.derniereAvance >= limites.delaiArret;
    if (positionSalle - recue(lecteur) <= limites.avanceMaximale) {
        lecteur.horsBorneDepuis = -1;
        return arrete;
    }
    if (lecteur.horsBorneDepuis < 0)
        lecteur.horsBorneDepuis = instant;
    return arrete || instant - lecteur.horsBorneDepuis >= limites.delaiGrace;
}

SalleDiffusion::Lecteur *SalleDiffusion::plusEnRetard() const
{
    Lecteur *pire = nullptr;
    for (Lecteur *lecteur : lecteurs)
        if (positionSalle - recue(*lecteur) > limites.avanceMaximale
            && (!pire || recue(*lecteur) < recue(*pire)))
            pire = lecteur;
    return pire;
}
