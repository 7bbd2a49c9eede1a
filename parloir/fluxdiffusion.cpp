#include "fluxdiffusion.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <sys/uio.h>

char *FluxDiffusion::reserver(int taille)
{
    if (blocs.empty() || !blocs.back().ouvert
        || blocs.back().octets.size() + taille > blocs.back().octets.capacity()) {
        QByteArray octets;
        octets.reserve(std::max(tailleBloc, taille));
        blocs.push_back({ finFlux, octets, true });
    }
    QByteArray &octets = blocs.back().octets;
    const int avant = octets.size();
    octets.resize(avant + taille);
    finFlux += taille;
    return octets.data() + avant;
}

void FluxDiffusion::ajouter(quint16 longueur, const uchar *corps, int taille)
{
    char *place = reserver(2 + taille);
    qToBigEndian<quint16>(longueur, place);
    std::memcpy(place + 2, corps, size_t(taille));
}

void FluxDiffusion::ajouter(const QByteArray &trame)
{
    if (trame.size() < tailleBloc / 2) {
        std::memcpy(reserver(trame.size()), trame.constData(), size_t(trame.size()));
        return;
    }
    blocs.push_back({ finFlux, trame, false });
    finFlux += trame.size();
}

int FluxDiffusion::morceaux(qint64 position, iovec *vecteurs, int nombre) const
{
    if (position >= finFlux || nombre <= 0)
        return 0;
    // The last block that begins at or before `position`.
    auto bloc = std::upper_bound(blocs.begin(), blocs.end(), position,
        [](qint64 valeur, const Bloc &b) { return valeur < b.debut; });
    if (bloc == blocs.begin())
        return 0;
    --bloc;
    int rempli = 0;
    qint64 decalage = position - bloc->debut;
    for (; bloc != blocs.end() && rempli < nombre; ++bloc) {
        if (decalage < bloc->octets.size()) {
            vecteurs[rempli].iov_base = const_cast<char *>(bloc->octets.constData() + decalage);
            vecteurs[rempli].iov_len = size_t(bloc->octets.size() - decalage);
            ++rempli;
        }
        decalage = 0;
    }
    return rempli;
}

void FluxDiffusion::liberer(qint64 position)
{
    position = std::min(position, finFlux);
    if (position <= debutFlux)
        return;
    debutFlux = position;
    while (!blocs.empty() && blocs.front().debut + blocs.front().octets.size() <= position) {
        // All sent: the last open block is kept for what comes next, emptied.
        if (blocs.size() == 1 && blocs.front().ouvert) {
            blocs.front().octets.resize(0);
            blocs.front().debut = finFlux;
            break;
        }
        blocs.pop_front();
    }
}
