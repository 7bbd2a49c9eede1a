#include "chattestclient.h"
#include "lecteurtrames.h"
#include "takeframes.h"

#include <QtTest>

// Frame reassembly of one connection, fed the same stream whole, byte by byte
// and cut at every point.
class tst_lecteurtrames : public QObject {
    Q_OBJECT

private slots:
    void reassembly_data();
    void reassembly();
    void pendingBytes();
    void longPartialFrameKeepsItsBytes();
    void partialFrameHoldsOnlyItsBytes_data();
    void partialFrameHoldsOnlyItsBytes();
    void frameNeverGrowsPastItsEnd();
    void usefulTexts_data();
    void usefulTexts();
};

// Feeds `pieces` one after the other, taking out every frame each time, as the
// server does on each notification.
static QList<QByteArray> framesOut(const QList<QByteArray> &pieces, int *malformed)
{
    LecteurTrames lecteur;
    QList<QByteArray> frames;
    *malformed = 0;
    bool useArray = true;
    for (const QByteArray &piece : pieces) {
        // Both ways in: a byte array taken over, and raw bytes copied.
        if (useArray)
            lecteur.ajouter(piece);
        else
            lecteur.ajouter(reinterpret_cast<const uchar *>(piece.constData()), piece.size());
        useArray = !useArray;
        *malformed += takeFrames(lecteur, [&](const QString &text) { frames << chatFrame(text); });
    }
    return frames;
}

void tst_lecteurtrames::reassembly_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArrayList>("wellFormed");
    QTest::addColumn<int>("malformed");

    const QByteArray abc = hex("000A00000006006100620063");
    QTest::newRow("abc") << abc << QByteArrayList { abc } << 0;
    QTest::newRow("empty text") << hex("000400000000") << QByteArrayList { hex("000400000000") }
                                << 0;
    QTest::newRow("null text") << hex("0004FFFFFFFF") << QByteArrayList { hex("0004FFFFFFFF") }
                               << 0;
    QTest::newRow("two frames") << abc + chatFrame("de") << QByteArrayList { abc, chatFrame("de") }
                                << 0;
    QTest::newRow("non-Latin and lone surrogate") << hex("000A00000006"
                                                         "00E9"
                                                         "D83D"
                                                         "D800")
                                                  << QByteArrayList { hex("000A00000006"
                                                                          "00E9"
                                                                          "D83D"
                                                                          "D800") }
                                                  << 0;

    QString longest(32765, QLatin1Char('x'));
    QTest::newRow("longest text") << chatFrame(longest) << QByteArrayList { chatFrame(longest) }
                                  << 0;

    // A malformed frame goes whole, and the frame after it is read in step.
    QTest::newRow("length 0") << hex("0000") + abc << QByteArrayList { abc } << 1;
    QTest::newRow("length 2") << hex("00020000") + abc << QByteArrayList { abc } << 1;
    QTest::newRow("length 3") << hex("0003000000") + abc << QByteArrayList { abc } << 1;
    // A length beyond its text: the text is taken, the bytes to spare skipped.
    QTest::newRow("length beyond text")
        << hex("000C000000060061006200630000") + abc << QByteArrayList { abc, abc } << 0;
    QTest::newRow("length beyond text by 100 bytes, spare bytes like frames")
        << hex("006E00000006006100620063") + QByteArray(50, '\0') + abc + QByteArray(38, '\x55')
            + abc
        << QByteArrayList { abc, abc } << 0;
    QTest::newRow("null marker with bytes")
        << hex("0006FFFFFFFF0061") + abc << QByteArrayList { hex("0004FFFFFFFF"), abc } << 0;
    QTest::newRow("length short of text") << hex("000600000006"
                                                 "0061")
            + abc << QByteArrayList { abc }
                                          << 1;
    QTest::newRow("odd byte count") << hex("000700000003"
                                           "006100")
            + abc << QByteArrayList { abc }
                                    << 1;
    QTest::newRow("odd byte count, bytes to spare")
        << hex("000800000003006100FF") + abc << QByteArrayList { abc } << 1;
    QTest::newRow("oversized byte count")
        << hex("0004FFFFFFFE") + abc << QByteArrayList { abc } << 1;
    QTest::newRow("oversized, frame full") << hex("0008"
                                                  "7FFFFFFE"
                                                  "00610062")
            + abc << QByteArrayList { abc } << 1;
    QTest::newRow("malformed between good ones")
        << abc + hex("0003000000") + chatFrame("z") << QByteArrayList { abc, chatFrame("z") } << 1;

    QTest::newRow("trailing partial frame")
        << abc + hex("000A000000060061") << QByteArrayList { abc } << 0;
    QTest::newRow("lone length byte") << abc + hex("00") << QByteArrayList { abc } << 0;
}

void tst_lecteurtrames::reassembly()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArrayList, wellFormed);
    QFETCH(int, malformed);

    int malformedOut = -1;
    QCOMPARE(framesOut({ stream }, &malformedOut), wellFormed);
    QCOMPARE(malformedOut, malformed);

    QList<QByteArray> bytes;
    for (int i = 0; i < stream.size(); ++i)
        bytes << stream.mid(i, 1);
    QCOMPARE(framesOut(bytes, &malformedOut), wellFormed);
    QCOMPARE(malformedOut, malformed);

    // Every cut of the stream in two (a sample of them for the long frame).
    const int step = stream.size() > 1000 ? 997 : 1;
    for (int cut = 1; cut < stream.size(); cut += step) {
        const QList<QByteArray> frames
            = framesOut({ stream.left(cut), stream.mid(cut) }, &malformedOut);
        QVERIFY2(frames == wellFormed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY2(malformedOut == malformed, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void tst_lecteurtrames::pendingBytes()
{
    LecteurTrames lecteur;
    QString message;
    lecteur.ajouter(hex("000A00000006006100"));
    QCOMPARE(lecteur.extraire(message), LecteurTrames::Incomplete);
    QCOMPARE(lecteur.octetsEnAttente(), qint64(9));
    lecteur.ajouter(hex("620063000A"));
    QCOMPARE(lecteur.extraire(message), LecteurTrames::Complete);
    QCOMPARE(message, QStringLiteral("abc"));
    QCOMPARE(lecteur.extraire(message), LecteurTrames::Incomplete);
    QCOMPARE(lecteur.octetsEnAttente(), qint64(2));
}

void tst_lecteurtrames::longPartialFrameKeepsItsBytes()
{
    // Many short frames, then a long one arriving in small pieces: the bytes
    // consumed before it are dropped from the buffer, the partial frame kept.
    LecteurTrames lecteur;
    QString message;
    for (int i = 0; i < 2000; ++i)
        lecteur.ajouter(chatFrame(QString::number(i)));
    int taken = 0;
    while (lecteur.extraire(message) == LecteurTrames::Complete)
        ++taken;
    QCOMPARE(taken, 2000);
    QCOMPARE(lecteur.octetsEnAttente(), qint64(0));

    const QString text(20000, QChar(0x263A));
    const QByteArray frame = chatFrame(text);
    for (int at = 0; at < frame.size(); at += 1000) {
        const QByteArray piece = frame.mid(at, 1000);
        lecteur.ajouter(reinterpret_cast<const uchar *>(piece.constData()), piece.size());
        const LecteurTrames::Resultat resultat = lecteur.extraire(message);
        if (at + 1000 < frame.size()) {
            QCOMPARE(resultat, LecteurTrames::Incomplete);
            QCOMPARE(lecteur.octetsEnAttente(), qint64(at + piece.size()));
        } else {
            QCOMPARE(resultat, LecteurTrames::Complete);
        }
    }
    QCOMPARE(message, text);
}

void tst_lecteurtrames::partialFrameHoldsOnlyItsBytes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pieces");
    // The start of a longest frame, as a socket read of a whole turn's share
    // hands it over (room for 16 KB), at once or in pieces.
    QTest::newRow("8 KB, one read") << 8192 << 1;
    QTest::newRow("8 KB, eight reads") << 8192 << 8;
    // Just past a power of two, where a buffer grown by doubling holds
    // nearly twice what came.
    QTest::newRow("36 KB, nine reads") << 36 * 1024 << 9;
}

void tst_lecteurtrames::partialFrameHoldsOnlyItsBytes()
{
    QFETCH(int, size);
    QFETCH(int, pieces);
    const QByteArray start = chatFrame(QString(32000, QLatin1Char('p'))).left(size);
    LecteurTrames lecteur;
    QString message;
    for (int i = 0; i < pieces; ++i) {
        QByteArray read;
        read.reserve(16 * 1024);
        read.append(start.mid(i * start.size() / pieces, start.size() / pieces));
        lecteur.ajouter(read);
        QCOMPARE(lecteur.extraire(message), LecteurTrames::Incomplete);
    }
    QCOMPARE(lecteur.octetsEnAttente(), qint64(start.size()));
    QVERIFY2(lecteur.octetsTenus() <= start.size() + 4096,
        qPrintable(
            QStringLiteral("%1 bytes held for %2").arg(lecteur.octetsTenus()).arg(start.size())));
}

// A longest frame in reads of 4 KB, as Qt hands over a connection's that has
// said nothing useful yet: growing by an eighth near its end, the buffer would
// take room past the frame, to be given back as soon as the frame is taken.
void tst_lecteurtrames::frameNeverGrowsPastItsEnd()
{
    const int longest = (0xFFFF - 4) / 2; // a 16-bit length: 4 bytes of size, 2 a code unit
    const QByteArray frame = chatFrame(QString(longest, QLatin1Char('p')));
    LecteurTrames lecteur;
    QString message;
    qint64 most = 0;
    for (int at = 0; at < frame.size();) {
        const int size = qMin(4096, frame.size() - at);
        QByteArray read;
        read.reserve(16 * 1024);
        read.append(frame.mid(at, size));
        at += size;
        lecteur.ajouter(read);
        most = qMax(most, lecteur.octetsTenus());
        if (at < frame.size())
            QCOMPARE(lecteur.extraire(message), LecteurTrames::Incomplete);
    }
    QCOMPARE(lecteur.extraire(message), LecteurTrames::Complete);
    QCOMPARE(message.size(), longest);
    QVERIFY2(most <= frame.size(),
        qPrintable(QStringLiteral("%1 bytes held for a frame of %2").arg(most).arg(frame.size())));
}

void tst_lecteurtrames::usefulTexts_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("useful");
    QTest::newRow("abc") << hex("000A00000006006100620063") << true;
    QTest::newRow("empty text") << hex("000400000000") << false;
    QTest::newRow("null text") << hex("0004FFFFFFFF") << false;
    QTest::newRow("abc padded") << hex("000C000000060061006200630000") << false;
    QTest::newRow("empty text padded to the longest frame")
        << hex("FFFF00000000") + QByteArray(65531, '\0') << false;
}

// Whether a frame taken carried a text worth relaying: frames of padding or
// of empty texts are read, but are no sign that a connection is talking.
void tst_lecteurtrames::usefulTexts()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, useful);
    LecteurTrames lecteur;
    QString message;
    lecteur.ajouter(frame);
    QCOMPARE(lecteur.extraire(message), LecteurTrames::Complete);
    QCOMPARE(lecteur.derniereUtile(), useful);
}

QTEST_GUILESS_MAIN(tst_lecteurtrames)
#include "tst_lecteurtrames.moc"
