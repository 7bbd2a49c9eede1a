#ifndef BUDGETMEMOIRE_H
#define BUDGETMEMOIRE_H

#include <QtGlobal>

#include <map>

// The one account of the bytes the relay holds: the broadcast stream, what
// each connection has sent and the relay has not yet made into frames (its
// socket's buffer and its reassembly buffer), and a fixed cost for each
// connection. It knows the connections by their rank of acceptance only, and
// owns no socket.
//
// It also judges the unfinished input, as web servers judge a request body
// (Apache's mod_reqtimeout): a connection whose frame clock has run longer
// than the grace is not progressing if no byte came from it within the grace,
// or if the frame it has under way came at less than the minimum rate. The
// clock runs from the first byte of a frame to the first readable, non-empty
// text that carries no padding: frames of padding, empty texts or junk are no
// progress.
class BudgetMemoire {
public:
    // The limits in force, these unless a test lowers them.
    struct Limites {
        // The one budget of every byte the relay holds for its clients: the
        // broadcast stream, their unfinished input (socket and reassembly
        // buffers, the socket's at the size of Qt's blocks), and a fixed cost
        // for each connection. The relay aims to stay within 40 MB (38.1 MiB)
        // over its idle size; 26 MiB (27.3 MB) leaves 12.7 MB of that to what
        // the budget does not count: the memory the allocator cannot give
        // back while a crowd is cut down to the budget, as the blocks freed
        // lie between those still in use, the newcomers on trial, and what a
        // crowd brings before the rules can act: Qt reads the first bytes of
        // every connection into a block of its own, over budget or not, and a
        // connection held back is judged silent only after silenceProtegee.
        // Over it, the relay first stops reading; what goes first is the
        // input of the connection whose unfinished frame has been silent
        // longest (for silenceProtegee at least) or comes slower than
        // debitProtege; then the reader furthest behind the room, if past its
        // bound (see SalleDiffusion).
        qint64 budgetTotal = 26 * 1024 * 1024;
        // A frame's grace, in milliseconds, as a web server gives a request
        // body (Apache's mod_reqtimeout: body=20): past it, a connection whose
        // unfinished input is not progressing ends. Not progressing: no byte
        // for that long, or the frame under way came at less than debitMinimal
        // bytes a second. Only a readable, non-empty text with no padding
        // stops the frame clock: frames of padding, of empty texts or of junk
        // do not.
        int delaiTrame = 20 * 1000;
        // 1 KB/s: a longest frame may take a minute (mod_reqtimeout asks
        // 500 B/s).
        int debitMinimal = 1024;
        // Over budget, unfinished input that comes faster than this is not
        // cut: a sender on a slow link, a longest text at 10 KB/s, never is.
        int debitProtege = 8 * 1024;
    };
    // Over budget, unfinished input from which nothing came for this many
    // milliseconds goes too, however fast it came before: a sender on a slow
    // link sends something every few milliseconds. While unfinished input
    // holds over half the budget, the relay reads no more of it, but from
    // those who say little: what the others send waits in their kernel.
    static constexpr int silenceProtegee = 1000;

    // What one connection costs beside the bytes counted: its socket objects,
    // its notifiers, the relay's own records of it (measured: 3.3 KiB of heap
    // for an idle one, and for one that has said a short text, over 1000
    // connections).
    static constexpr qint64 coutParConnexion = 3584;
    // Qt's socket reads into blocks of this many bytes at least: bytes waiting
    // in it hold a whole block, however few they are (measured: 16.4 KB of
    // heap for 1 to 4096 bytes waiting). Taken out all at once, the block goes
    // with them, to the reassembly buffer, which counts it in turn. A
    // connection with a frame under way counts one even with nothing
    // waiting: the frame's next bytes land in one as soon as they come.
    static constexpr qint64 blocSocket = 16 * 1024;
    // What a socket holding `enAttente` bytes not yet read takes.
    static qint64 tenuEnSocket(qint64 enAttente)
    {
        return enAttente > 0 ? qMax(enAttente, blocSocket) : 0;
    }

    void ajouter(qint64 rang);
    void retirer(qint64 rang);
    // `octets`: what it holds of its input; `trameDepuis`: since when (ms) its
    // frame clock runs, -1 when it is stopped; `enCours`: bytes of the frame
    // under way; `dernierOctet`: when (ms) its last byte came; `differee`:
    // bytes of it wait for the relay to read them, so its silence is the
    // relay's doing, not its own.
    void entree(qint64 rang, qint64 octets, qint64 trameDepuis, qint64 enCours, qint64 dernierOctet,
        bool differee = false);
    void setFlux(qint64 octets) { octetsFlux = octets; }

    qint64 total() const
    {
        return octetsFlux + octetsEntree + qint64(connexions.size()) * coutParConnexion;
    }
    qint64 entreeTotale() const { return octetsEntree; }

    // Whether the connection's unfinished input has stopped progressing at
    // `instant` (ms): see above; `delai` in ms, `debitMinimal` in bytes a second.
    // `retenue`: how long (ms) of the frame's time the relay held its input
    // back, which counts neither in the frame's grace nor in its rate.
    bool sansProgres(
        qint64 rang, qint64 instant, int delai, int debitMinimal, qint64 retenue = 0) const;

    // Over budget, the connection whose input goes first: of those with a
    // frame under way that came slower than `debitProtege` bytes a second, or
    // from which nothing came for `silence` ms (the relay not holding it
    // back), the one silent longest, the slowest among equals; -1 when none
    // is. A sender on a slow link, faster than that and steady, never goes.
    // `differeesAussi`: those held back too, when nothing else is left.
    qint64 premiereACouper(
        qint64 instant, int debitProtege, int silence, bool differeesAussi = false) const;

private:
    struct Entree {
        qint64 octets = 0;
        qint64 trameDepuis = -1;
        qint64 enCours = 0;
        qint64 dernierOctet = 0;
        bool differee = false;
    };
    // Bytes a second of the frame under way, since its clock started.
    static double debit(const Entree &entree, qint64 instant);

    std::map<qint64, Entree> connexions;
    qint64 octetsEntree = 0;
    qint64 octetsFlux = 0;
};

#endif // BUDGETMEMOIRE_H
