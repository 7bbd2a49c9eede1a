#ifndef FLUXDIFFUSION_H
#define FLUXDIFFUSION_H

#include <QByteArray>

#include <deque>

struct iovec;

// The bytes the relay sends, as one stream for all its clients. Every client
// receives the same frames in the same order, from the point where it joined
// on, so a client is only a position in this stream, and each frame is held
// once, however many clients have yet to receive it. The stream keeps its
// bytes in blocks, from the position of the client furthest behind to the end.
class FluxDiffusion {
public:
    // Appends a frame: its length field, then `taille` bytes of body.
    void ajouter(quint16 longueur, const uchar *corps, int taille);
    // Appends a whole frame; a large one is kept as it is, shared, not copied.
    void ajouter(const QByteArray &trame);

    // Position just past the last byte appended: where a newcomer starts.
    qint64 fin() const { return finFlux; }
    // Bytes from the oldest position still needed to the end.
    qint64 octetsRetenus() const { return finFlux - debutFlux; }

    // Points `vecteurs` (at most `nombre`) at the bytes from `position` to the
    // end, in order; returns how many it filled.
    int morceaux(qint64 position, iovec *vecteurs, int nombre) const;

    // No client needs the bytes before `position` any more.
    void liberer(qint64 position);

    // The size of the blocks that small frames are gathered in.
    static constexpr int tailleBloc = 16 * 1024;

private:
    struct Bloc {
        qint64 debut; // position of its first byte
        QByteArray octets;
        bool ouvert; // small frames may still be appended to it
    };
    char *reserver(int taille);

    std::deque<Bloc> blocs;
    qint64 debutFlux = 0;
    qint64 finFlux = 0;
};

#endif // FLUXDIFFUSION_H
