#ifndef TAKEFRAMES_H
#define TAKEFRAMES_H

#include "lecteurtrames.h"

#include <QString>

// Takes out every complete frame now buffered in `lecteur`, as the relay does
// on each notification: `relay` is called with each well-formed text, in
// order. Returns how many malformed frames were skipped.
template <typename Relay> int takeFrames(LecteurTrames &lecteur, Relay relay)
{
    int malformed = 0;
    QString message;
    for (;;) {
        const LecteurTrames::Resultat resultat = lecteur.extraire(message);
        if (resultat == LecteurTrames::Incomplete)
            return malformed;
        if (resultat == LecteurTrames::Malformee)
            ++malformed;
        else
            relay(message);
    }
}

#endif // TAKEFRAMES_H
