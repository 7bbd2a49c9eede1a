#ifndef SALLEDIFFUSION_H
#define SALLEDIFFUSION_H

#include <QtGlobal>

#include <vector>

// The output side of the relay: where each client stands in the broadcast
// stream (FluxDiffusion), the room's pace, and which readers are cut. It
// knows the readers only by their positions and when their kernel last took
// bytes; it owns no socket, and its time is the relay's own (ms).
//
// A reader is judged by what its client has received: its position in the
// stream less what the relay's kernel still holds for it (Lecteur::recue).
// Kernels hold very different amounts for readers of the same pace (each
// send buffer grows on its own, up to megabytes), so that the positions the
// relay handed out say how big each buffer grew as much as how fast each
// reader reads.
//
// The room's position is that of its middle reader (the lower median, from
// the front) among the clients that read; a reader that made no progress for
// silenceSalle does not count, so a crowd that stopped reading does not hold
// the others back, nor does the fastest reader set the pace. Progress is its
// kernel taking bytes, or its client receiving more of what the kernel held:
// the kernel takes bytes for a slow reader only in spurts, seconds apart,
// once a third of its send buffer is free.
class SalleDiffusion {
public:
    struct Limites {
        // How far the room may fall behind the stream's end before the relay
        // stops reading what the clients send (and resumes at a quarter of
        // it), and how far a reader may fall behind the room before its grace
        // runs. One bound for both: a reader within it of the room is keeping
        // up with the room, however long the room is made to wait.
        qint64 avanceMaximale = 8 * 1024 * 1024;
        // How long (ms) a reader may stay past that bound, taking bytes or
        // not, before it is cut: a reader that fell behind in a burst has
        // that long to catch up.
        int delaiGrace = 10 * 1000;
        // A reader with more than `arret` bytes waiting for it that takes
        // none for `delaiArret` ms has stopped reading, and is cut: what it
        // holds goes back, and its peer learns of the end.
        qint64 arret = 256 * 1024;
        int delaiArret = 10 * 1000;
    };
    // A reader that took nothing for this long (ms) does not count in the
    // room's pace: it is not reading, and the grace deals with it. Readers of
    // a crowd on a busy machine get to read once a second or less, and a
    // reader through a small receive buffer progresses only at its reads:
    // shorter, and such a room leaves its own pace to the few fast readers
    // beside it. It is also how long a room that stopped reading holds a
    // flood back (a text of one who says little is not held back).
    static constexpr int silenceSalle = 3000;

    struct Lecteur {
        // The position in the stream of the next byte to send it.
        qint64 position = 0;
        // What the relay's kernel held for it, not yet acknowledged by its
        // client, when last looked at.
        qint64 enFile = 0;
        // When it last made progress (see above), or its client last had
        // received all there was.
        qint64 derniereAvance = 0;
        // Since when it has been past the bound behind the room; -1 within it.
        qint64 horsBorneDepuis = -1;
        // Where it is in the room's list, -1 when it is not there.
        int indice = -1;
    };

    void setLimites(const Limites &nouvelles) { limites = nouvelles; }
    const Limites &limitesEnCours() const { return limites; }

    // A reader joins at the stream's end `fin`, at `instant`; or leaves.
    void ajouter(Lecteur *lecteur, qint64 fin, qint64 instant);
    void retirer(Lecteur *lecteur);
    // Its kernel took `octets` at `instant` (0: it had none waiting, and
    // held none).
    static void avancer(Lecteur &lecteur, qint64 octets, qint64 instant);
    // The relay's kernel holds `file` bytes for it, not yet acknowledged by
    // its client, at `instant` (SIOCOUTQ).
    static void observerFile(Lecteur &lecteur, qint64 file, qint64 instant);
    // Where its client stands: what it has received of the stream.
    static qint64 recue(const Lecteur &lecteur) { return lecteur.position - lecteur.enFile; }

    // The oldest position any reader still needs (`fin` with none).
    qint64 plusAncienne(qint64 fin) const;
    // Works out the room's position as of `fin` and `instant`.
    void situer(qint64 fin, qint64 instant);
    qint64 position() const { return positionSalle; }

    // Whether the relay is to stop reading, or may read again, the room
    // being where it is (after situer or a frame added): past the bound it
    // stops, below a quarter of it it reads again.
    bool enPause(qint64 fin);
    bool pause() const { return enPauseDepuis; }

    // Whether the reader is to be cut at `instant`: what its client received
    // past the bound behind the room for the grace, or stopped.
    bool aCouper(Lecteur &lecteur, qint64 fin, qint64 instant);
    // When what the relay holds is over its budget with reading stopped: the
    // reader furthest behind the room, if past the bound; null when the whole
    // room is within it.
    Lecteur *plusEnRetard() const;

private:
    Limites limites;
    std::vector<Lecteur *> lecteurs;
    std::vector<qint64> positionsLues;
    qint64 positionSalle = 0;
    bool enPauseDepuis = false;
};

#endif // SALLEDIFFUSION_H
