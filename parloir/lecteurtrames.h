#ifndef LECTEURTRAMES_H
#define LECTEURTRAMES_H

#include <QByteArray>
#include <QString>

// Reassembles the chat frames of one connection from the bytes it delivers,
// however they are split: a 16-bit big-endian length N, then N bytes holding
// one QDataStream-serialized QString. Each connection has its own reader, so
// a frame is only ever made of its own connection's bytes.
class LecteurTrames {
public:
    // The most bytes taken from one client in one turn of the relay's event
    // loop: a client that pours frames gets its share of the relay's time, no
    // more.
    static constexpr int lectureParTour = 16 * 1024;
    // Until it has sent a useful text, a connection's socket reads no more
    // than this ahead: a crowd that only begins frames holds a few KB each in
    // the relay, the rest in the kernel.
    static constexpr int lectureInitiale = 4 * 1024;

    enum Resultat {
        Incomplete, // not enough bytes yet for the next frame
        Complete, // a frame whose body begins with one text: the text is taken
        Malformee // a frame whose body does not hold one whole text: skipped
    };

    void ajouter(const QByteArray &octets);
    void ajouter(const uchar *octets, int taille);

    // Takes the next frame out of the buffered bytes. A frame is consumed whole,
    // so the frame after it is read from its own length field: a malformed one
    // is skipped, and the bytes a frame holds beyond its text are dropped.
    Resultat extraire(QString &message);

    // The same, without decoding the text: on Complete, `texte` points to its
    // serialized form (byte count, then code units, or the null marker alone),
    // `taille` bytes long, which stay valid until bytes are next added.
    Resultat extraireTexte(const uchar *&texte, int &taille);

    // Bytes received and not yet taken as frames (pending length field included).
    qint64 octetsEnAttente() const;
    // Bytes that the frame under way still lacks, once its length field has
    // come; 0 when the next bytes begin a length field.
    qint64 octetsManquants() const;
    // Bytes of memory its buffer takes, pending or not.
    qint64 octetsTenus() const { return tampon.capacity(); }
    // Whether the last frame taken carried a text that is worth relaying: not
    // empty, not null, and with no bytes to spare after it. Frames of padding
    // or of empty texts are no sign that a connection is talking.
    bool derniereUtile() const { return utile; }

private:
    void compacter();

    QByteArray tampon;
    int debut = 0;
    // Length of the frame whose length field has been consumed; 0 when the next
    // bytes begin a length field.
    quint16 tailleMessage = 0;
    bool tailleLue = false;
    bool utile = false;
    // The buffer is one taken over, as it was read.
    bool repris = false;
};

#endif // LECTEURTRAMES_H
