// Frame reassembly fed arbitrary bytes cut at arbitrary points. The first input
// byte seeds the cuts; the rest is the stream. Whatever the bytes, the reader
// must not crash, and it must give out exactly the texts that a plain reading
// of the whole stream finds, intact (a frame longer than its text gives the
// text alone), skipping the same malformed frames, and keep the same
// unfinished tail.

#include "lecteurtrames.h"
#include "takeframes.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Reading {
    std::vector<QByteArray> wellFormed; // each frame's bytes, length field included
    int malformed = 0;
    qint64 pending = 0;
};

// The whole stream at once, frame after frame, each delimited by its length.
Reading readWhole(const uint8_t *data, size_t size)
{
    Reading reading;
    size_t at = 0;
    while (size - at >= 2) {
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (size - at - 2 < length)
            break;
        const uint8_t *body = data + at + 2;
        // The bytes of the one text at the head of the body, when it fits.
        size_t text = 0;
        if (length >= 4) {
            const uint32_t bytes = uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16
                | uint32_t(body[2]) << 8 | body[3];
            if (bytes == 0xFFFFFFFFu)
                text = 4;
            else if (bytes % 2 == 0 && bytes <= length - 4)
                text = 4 + bytes;
        }
        // Relayed in a frame of its own size: the bytes to spare are dropped.
        if (text > 0) {
            QByteArray frame(2, '\0');
            frame[0] = char(uchar(text >> 8));
            frame[1] = char(uchar(text));
            frame.append(reinterpret_cast<const char *>(body), int(text));
            reading.wellFormed.push_back(frame);
        } else
            ++reading.malformed;
        at += 2 + length;
    }
    reading.pending = qint64(size - at);
    return reading;
}

QByteArray frameOf(const QString &text)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint16(0) << text;
    const int length = frame.size() - 2;
    frame[0] = char(uchar(length >> 8));
    frame[1] = char(uchar(length));
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t state = data[0] * 2654435761u + 1u;
    ++data;
    --size;

    const Reading expected = readWhole(data, size);

    LecteurTrames lecteur;
    Reading got;
    size_t at = 0;
    bool asArray = false;
    while (at < size) {
        state = state * 1103515245u + 12345u;
        // Mostly small pieces, now and then a large one.
        size_t piece = (state >> 16) % 8 == 0 ? 1 + (state >> 8) % 70000 : 1 + (state >> 16) % 16;
        if (piece > size - at)
            piece = size - at;
        if (asArray)
            lecteur.ajouter(QByteArray(reinterpret_cast<const char *>(data + at), int(piece)));
        else
            lecteur.ajouter(data + at, int(piece));
        asArray = !asArray;
        at += piece;

        got.malformed += takeFrames(
            lecteur, [&](const QString &text) { got.wellFormed.push_back(frameOf(text)); });
    }
    got.pending = lecteur.octetsEnAttente();

    if (got.wellFormed != expected.wellFormed || got.malformed != expected.malformed
        || got.pending != expected.pending)
        std::abort();
    return 0;
}
