#include "sallediffusion.h"

#include <QtTest>

#include <vector>

// The room's pace and the cuts of readers, with no socket: positions in the
// stream and the relay's time only.
class tst_sallediffusion : public QObject {
    Q_OBJECT

private slots:
    void roomIsItsMiddleReader_data();
    void roomIsItsMiddleReader();
    void pauseAndResume();
    void roomPaceNeverCut();
    void pastTheBoundCutAfterGrace();
    void stoppedReaderCut();
    void drainingQueueIsReading();
    void judgedByWhatClientsReceived();
    void handedIsNotReceived();
    void overBudgetOnlyPastTheBound();
    void leaversLeaveTheRoom();
};

namespace {

const qint64 mega = 1024 * 1024;

// A room of readers at the given positions, all of which took bytes at
// `instant`, on a stream that ends at `fin`.
struct Salle {
    SalleDiffusion salle;
    std::vector<SalleDiffusion::Lecteur> lecteurs;
    Salle(const std::vector<qint64> &positions, qint64 instant) : lecteurs(positions.size())
    {
        for (size_t i = 0; i < positions.size(); ++i) {
            salle.ajouter(&lecteurs[i], 0, 0);
            SalleDiffusion::avancer(lecteurs[i], positions[i], instant);
        }
    }
};

} // namespace

void tst_sallediffusion::roomIsItsMiddleReader_data()
{
    QTest::addColumn<QVector<qint64>>("positions");
    QTest::addColumn<QVector<int>>("silent"); // readers that took nothing for a while
    QTest::addColumn<qint64>("room");
    QTest::newRow("one") << QVector<qint64> { 5 } << QVector<int> {} << qint64(5);
    QTest::newRow("two: the one ahead") << QVector<qint64> { 5, 9 } << QVector<int> {} << qint64(9);
    QTest::newRow("three: the middle")
        << QVector<qint64> { 1, 9, 5 } << QVector<int> {} << qint64(5);
    QTest::newRow("four: the lower middle from the front")
        << QVector<qint64> { 1, 9, 5, 7 } << QVector<int> {} << qint64(7);
    QTest::newRow("a stopped majority is not the room")
        << QVector<qint64> { 1, 2, 3, 9, 8 } << QVector<int> { 0, 1, 2 } << qint64(9);
    QTest::newRow("all stopped: the one ahead")
        << QVector<qint64> { 1, 2 } << QVector<int> { 0, 1 } << qint64(2);
}

void tst_sallediffusion::roomIsItsMiddleReader()
{
    QFETCH(QVector<qint64>, positions);
    QFETCH(QVector<int>, silent);
    QFETCH(qint64, room);
    const qint64 later = SalleDiffusion::silenceSalle + 10;
    Salle s(std::vector<qint64>(positions.begin(), positions.end()), later);
    for (int i : silent)
        s.lecteurs[size_t(i)].derniereAvance = 0;
    s.salle.situer(100, later);
    QCOMPARE(s.salle.position(), room);
    QCOMPARE(s.salle.plusAncienne(100), *std::min_element(positions.begin(), positions.end()));
}

// Past the bound the relay stops reading; it reads again once the room is
// within a quarter of it, not before.
void tst_sallediffusion::pauseAndResume()
{
    SalleDiffusion::Limites limites;
    limites.avanceMaximale = 8 * mega;
    Salle s({ 0, 0, 0 }, 0);
    s.salle.setLimites(limites);
    s.salle.situer(8 * mega, 0);
    QVERIFY(!s.salle.enPause(8 * mega));
    QVERIFY(s.salle.enPause(8 * mega + 1));
    for (auto &lecteur : s.lecteurs)
        SalleDiffusion::avancer(lecteur, 4 * mega, 10);
    s.salle.situer(8 * mega + 1, 10);
    QVERIFY(s.salle.enPause(8 * mega + 1));
    for (auto &lecteur : s.lecteurs)
        SalleDiffusion::avancer(lecteur, 2 * mega + 1, 20);
    s.salle.situer(8 * mega + 1, 20);
    QVERIFY(!s.salle.enPause(8 * mega + 1));
    QVERIFY(!s.salle.pause());
}

// Readers that keep the room's pace are never cut, however far the room is
// behind the stream's end and for however long: the cut measures a reader
// against the room.
void tst_sallediffusion::roomPaceNeverCut()
{
    Salle s({ 0, 0, 0, 0 }, 0);
    const qint64 fin = 1000 * mega;
    for (qint64 instant = 0; instant <= 60000; instant += 250) {
        for (auto &lecteur : s.lecteurs)
            SalleDiffusion::avancer(lecteur, 64 * 1024, instant);
        s.salle.situer(fin, instant);
        for (auto &lecteur : s.lecteurs)
            QVERIFY2(!s.salle.aCouper(lecteur, fin, instant),
                qPrintable(QStringLiteral("cut at %1 ms").arg(instant)));
        QVERIFY(!s.salle.plusEnRetard());
    }
}

// Past the bound behind the room, a reader has its grace, counted from when
// it passed it, reading or not; back within it, the grace starts afresh.
void tst_sallediffusion::pastTheBoundCutAfterGrace()
{
    SalleDiffusion::Limites limites;
    limites.avanceMaximale = 8 * mega;
    limites.delaiGrace = 10000;
    limites.delaiArret = 60000; // it reads, here
    Salle s({ 20 * mega, 20 * mega, 0 }, 0);
    s.salle.setLimites(limites);
    SalleDiffusion::Lecteur &lent = s.lecteurs[2];
    for (qint64 instant = 0; instant < 10000; instant += 250) {
        for (auto &lecteur : s.lecteurs)
            SalleDiffusion::avancer(lecteur, 1024, instant);
        s.salle.situer(40 * mega, instant);
        QVERIFY2(!s.salle.aCouper(lent, 40 * mega, instant),
            qPrintable(QStringLiteral("cut at %1 ms, before its grace").arg(instant)));
        QCOMPARE(s.salle.plusEnRetard(), &lent);
    }
    // Back within the bound for a moment: its grace starts again.
    SalleDiffusion::avancer(lent, 12 * mega, 9999);
    s.salle.situer(40 * mega, 9999);
    QVERIFY(!s.salle.aCouper(lent, 40 * mega, 9999));
    QVERIFY(!s.salle.plusEnRetard());
    SalleDiffusion::avancer(s.lecteurs[0], 10 * mega, 10000);
    SalleDiffusion::avancer(s.lecteurs[1], 10 * mega, 10000);
    s.salle.situer(40 * mega, 10000);
    QVERIFY(!s.salle.aCouper(lent, 40 * mega, 10000));
    QVERIFY(!s.salle.aCouper(lent, 40 * mega, 19999));
    QVERIFY(s.salle.aCouper(lent, 40 * mega, 20000));
}

// A reader that takes nothing with bytes waiting is cut once it has taken
// nothing for its time, wherever the room is; with no more than a few bytes
// waiting, or none, it is not.
void tst_sallediffusion::stoppedReaderCut()
{
    SalleDiffusion::Limites limites;
    limites.arret = 256 * 1024;
    limites.delaiArret = 10000;
    Salle s({ 0, 0 }, 0);
    s.salle.setLimites(limites);
    s.salle.situer(limites.arret, 5000);
    QVERIFY(!s.salle.aCouper(s.lecteurs[0], limites.arret, 20000));
    s.salle.situer(limites.arret + 1, 9999);
    QVERIFY(!s.salle.aCouper(s.lecteurs[0], limites.arret + 1, 9999));
    QVERIFY(s.salle.aCouper(s.lecteurs[0], limites.arret + 1, 10000));
    // Up to date, its clock starts again.
    SalleDiffusion::avancer(s.lecteurs[1], limites.arret + 1, 10000);
    QVERIFY(!s.salle.aCouper(s.lecteurs[1], limites.arret + 1, 30000));
}

// A reader the kernel takes nothing from for longer than the room's silence,
// while what the kernel holds for it shrinks, is reading: it stays the room,
// and is not stopped. One whose queue stays as it was is silent.
void tst_sallediffusion::drainingQueueIsReading()
{
    SalleDiffusion::Limites limites;
    limites.arret = 1024;
    limites.delaiArret = 3 * SalleDiffusion::silenceSalle;
    const qint64 kilo = 1024;
    Salle s({ 600 * kilo, 600 * kilo, 600 * kilo, 900 * kilo }, 0);
    s.salle.setLimites(limites);
    const qint64 fin = 1000 * kilo;
    qint64 file = 500 * kilo;
    const qint64 fini = 4 * SalleDiffusion::silenceSalle;
    for (qint64 instant = 0; instant <= fini; instant += 250) {
        for (size_t i = 0; i < 2; ++i)
            SalleDiffusion::observerFile(s.lecteurs[i], file, instant);
        SalleDiffusion::observerFile(s.lecteurs[2], 500 * kilo, instant);
        file -= 10 * kilo;
    }
    s.salle.situer(fin, fini);
    // Only the two that drain count, at what their clients received: without
    // them, the room would be the one ahead.
    QCOMPARE(s.salle.position(), 600 * kilo - (file + 10 * kilo));
    QVERIFY(!s.salle.aCouper(s.lecteurs[0], fin, fini));
    QVERIFY(s.salle.aCouper(s.lecteurs[2], fin, fini));
    // A fresh reader has no queue to compare with yet.
    SalleDiffusion::Lecteur nouveau;
    s.salle.ajouter(&nouveau, fin, fini);
    SalleDiffusion::observerFile(nouveau, 0, fini + 5000);
    QCOMPARE(nouveau.derniereAvance, fini);
}

// Readers whose clients received the same, though their kernels hold very
// different amounts for them (send buffers that grew apart), are one room:
// none is behind it, and the room stands where their clients are. A reader
// whose client received less than the room by more than the bound is past
// it, however little its kernel holds.
void tst_sallediffusion::judgedByWhatClientsReceived()
{
    SalleDiffusion::Limites limites;
    limites.avanceMaximale = mega;
    limites.delaiGrace = 1000;
    const qint64 kilo = 1024;
    const std::vector<qint64> enNoyau = { 0, mega / 2, 2 * mega, 3 * mega, 4 * mega };
    std::vector<qint64> positions;
    for (qint64 tenu : enNoyau)
        positions.push_back(10 * mega + tenu);
    positions.push_back(9 * mega - 100 * kilo);
    Salle s(positions, 0);
    s.salle.setLimites(limites);
    const qint64 fin = 15 * mega;
    for (size_t i = 0; i < enNoyau.size(); ++i)
        SalleDiffusion::observerFile(s.lecteurs[i], enNoyau[i], 0);
    for (qint64 instant = 500; instant <= 2500; instant += 500) {
        // Every client receives 100 KB more meanwhile.
        for (size_t i = 0; i < enNoyau.size(); ++i)
            SalleDiffusion::observerFile(s.lecteurs[i], enNoyau[i] - instant / 5 * kilo, instant);
        SalleDiffusion::avancer(s.lecteurs.back(), 100 * kilo, instant);
        s.salle.situer(fin, instant);
        QCOMPARE(s.salle.position(), 10 * mega + instant / 5 * kilo);
        for (size_t i = 0; i < enNoyau.size(); ++i)
            QVERIFY2(!s.salle.aCouper(s.lecteurs[i], fin, instant),
                qPrintable(QStringLiteral("reader %1 cut at %2 ms").arg(i).arg(instant)));
        QCOMPARE(s.salle.aCouper(s.lecteurs.back(), fin, instant), instant >= 1500);
    }
    QCOMPARE(s.salle.plusEnRetard(), &s.lecteurs.back());
}

// A reader handed the whole stream whose client has not received it is not
// up to date: silent, it leaves the room, and having stopped with more than
// `arret` unreceived, it is cut, though the relay has nothing left to hand
// it. Once its client has received it all, it is up to date again.
void tst_sallediffusion::handedIsNotReceived()
{
    SalleDiffusion::Limites limites;
    limites.arret = 1024;
    limites.delaiArret = 3 * SalleDiffusion::silenceSalle;
    const qint64 fin = 100 * 1024;
    Salle s({ fin, fin, fin, 90 * 1024 }, 0);
    s.salle.setLimites(limites);
    for (size_t i = 0; i < 3; ++i)
        SalleDiffusion::observerFile(s.lecteurs[i], 50 * 1024, 0);
    const qint64 plusTard = limites.delaiArret;
    SalleDiffusion::avancer(s.lecteurs[3], 0, plusTard);
    s.salle.situer(fin, plusTard);
    QCOMPARE(s.salle.position(), qint64(90 * 1024));
    QVERIFY(s.salle.aCouper(s.lecteurs[0], fin, plusTard));
    SalleDiffusion::observerFile(s.lecteurs[1], 0, plusTard);
    QVERIFY(!s.salle.aCouper(s.lecteurs[1], fin, plusTard + 10 * limites.delaiArret));
    s.salle.situer(fin, plusTard);
    QCOMPARE(s.salle.position(), fin);
}

// Over budget, the reader that goes is the one furthest behind the room, and
// only once it is past the bound: a room all within it gives nobody.
void tst_sallediffusion::overBudgetOnlyPastTheBound()
{
    SalleDiffusion::Limites limites;
    limites.avanceMaximale = 8 * mega;
    Salle s({ 30 * mega, 30 * mega, 30 * mega, 23 * mega, 22 * mega }, 0);
    s.salle.setLimites(limites);
    s.salle.situer(40 * mega, 0);
    QCOMPARE(s.salle.position(), 30 * mega);
    QVERIFY(!s.salle.plusEnRetard());
    for (auto &lecteur : s.lecteurs)
        SalleDiffusion::avancer(lecteur, mega, 0);
    SalleDiffusion::avancer(s.lecteurs[0], 2 * mega, 0);
    SalleDiffusion::avancer(s.lecteurs[1], 2 * mega, 0);
    SalleDiffusion::avancer(s.lecteurs[2], 2 * mega, 0);
    s.salle.situer(40 * mega, 0);
    QCOMPARE(s.salle.plusEnRetard(), &s.lecteurs[4]);
    s.salle.retirer(&s.lecteurs[4]);
    QCOMPARE(s.salle.plusEnRetard(), &s.lecteurs[3]);
}

// Readers that leave, in any order, are no longer counted; leaving twice, or
// never having joined, changes nothing.
void tst_sallediffusion::leaversLeaveTheRoom()
{
    Salle s({ 10, 20, 30, 40, 50 }, 0);
    s.salle.retirer(&s.lecteurs[2]);
    s.salle.retirer(&s.lecteurs[0]);
    s.salle.retirer(&s.lecteurs[0]);
    SalleDiffusion::Lecteur ailleurs;
    s.salle.retirer(&ailleurs);
    QCOMPARE(s.salle.plusAncienne(100), qint64(20));
    s.salle.situer(100, 0);
    QCOMPARE(s.salle.position(), qint64(40));
    s.salle.retirer(&s.lecteurs[4]);
    s.salle.retirer(&s.lecteurs[1]);
    s.salle.situer(100, 0);
    QCOMPARE(s.salle.position(), qint64(40));
    s.salle.retirer(&s.lecteurs[3]);
    QCOMPARE(s.salle.plusAncienne(100), qint64(100));
}

QTEST_APPLESS_MAIN(tst_sallediffusion)
#include "tst_sallediffusion.moc"
