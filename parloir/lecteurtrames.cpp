#include "lecteurtrames.h"

#include <QtEndian>

namespace {

// The four bytes FF FF FF FF stand for a null text.
const quint32 texteNul = 0xFFFFFFFFu;

quint16 lire16(const uchar *octets)
{
    return qFromBigEndian<quint16>(octets);
}

quint32 lire32(const uchar *octets)
{
    return qFromBigEndian<quint32>(octets);
}

} // namespace

void LecteurTrames::ajouter(const QByteArray &octets)
{
    if (debut == tampon.size()) {
        // Nothing pending: take the bytes over without copying them.
        tampon = octets;
        debut = 0;
        repris = true;
    } else {
        // Room for these bytes and an eighth more: the buffer of a frame that
        // comes in pieces holds little more than what came (grown by
        // doubling, up to twice that), and is not copied again at each piece
        // (room for the piece alone would copy a frame that trickles in byte
        // by byte once for every byte). Never past the end of the frame under
        // way, though: that room would be given back as soon as the frame
        // is taken.
        const int besoin = tampon.size() + octets.size();
        if (besoin > tampon.capacity()) {
            int place = tampon.capacity() + tampon.capacity() / 8;
            if (tailleLue)
                place = qMin(place, debut + int(tailleMessage));
            tampon.reserve(qMax(besoin, place));
        }
        tampon.append(octets);
    }
}

void LecteurTrames::ajouter(const uchar *octets, int taille)
{
    if (taille <= 0)
        return;
    compacter();
    tampon.append(reinterpret_cast<const char *>(octets), taille);
}

qint64 LecteurTrames::octetsEnAttente() const
{
    return tampon.size() - debut + (tailleLue ? 2 : 0);
}

qint64 LecteurTrames::octetsManquants() const
{
    return tailleLue ? qMax(0, debut + int(tailleMessage) - tampon.size()) : 0;
}

LecteurTrames::Resultat LecteurTrames::extraireTexte(const uchar *&texte, int &taille)
{
    const auto *octets = reinterpret_cast<const uchar *>(tampon.constData());
    if (!tailleLue) {
        if (tampon.size() - debut < 2) {
            compacter();
            return Incomplete;
        }
        tailleMessage = lire16(octets + debut);
        debut += 2;
        tailleLue = true;
    }
    if (tampon.size() - debut < int(tailleMessage)) {
        // Only what has come is held: a frame announced long but sent slowly,
        // or never finished, takes no more than its bytes so far.
        compacter();
        return Incomplete;
    }

    const uchar *corps = octets + debut;
    const int longueur = tailleMessage;
    debut += longueur;
    tailleLue = false;
    tailleMessage = 0;
    utile = false;

    // The body must begin with one serialized text: a byte count B, then B
    // bytes of big-endian UTF-16 (B even), or the null marker alone. Whatever
    // follows it in the frame is not part of it.
    if (longueur < 4)
        return Malformee;
    const quint32 octetsTexte = lire32(corps);
    if (octetsTexte == texteNul) {
        texte = corps;
        taille = 4;
        return Complete;
    }
    if ((octetsTexte & 1u) || octetsTexte > quint32(longueur - 4))
        return Malformee;
    texte = corps;
    taille = 4 + int(octetsTexte);
    utile = octetsTexte > 0 && taille == longueur;
    return Complete;
}

LecteurTrames::Resultat LecteurTrames::extraire(QString &message)
{
    const uchar *texte = nullptr;
    int taille = 0;
    const Resultat resultat = extraireTexte(texte, taille);
    if (resultat != Complete)
        return resultat;
    if (lire32(texte) == texteNul) {
        message = QString();
        return Complete;
    }
    const int unites = (taille - 4) / 2;
    // Allocated even for zero units: an empty text stays empty, not null.
    message = QString(unites, Qt::Uninitialized);
    QChar *destination = message.data();
    for (int i = 0; i < unites; ++i)
        destination[i] = QChar(lire16(texte + 4 + 2 * i));
    return Complete;
}

// Drops the bytes taken, once each time frames have been taken and some are
// left pending, so that a partial frame arriving in small pieces is not moved
// again with each piece; and gives back the room that a long frame once took.
void LecteurTrames::compacter()
{
    if (debut == tampon.size()) {
        tampon.clear();
        repris = false;
        debut = 0;
        return;
    }
    if (debut > 0) {
        tampon.remove(0, debut);
        debut = 0;
    }
    // Not after it merely grew, by doubling, but after it held far more than
    // now, or when it was taken over from a read of a whole turn's share.
    if (tampon.capacity() > 2 * tampon.size() + 4096
        || (repris && tampon.capacity() > tampon.size() + 4096)) {
        tampon.squeeze();
        repris = false;
    }
}
