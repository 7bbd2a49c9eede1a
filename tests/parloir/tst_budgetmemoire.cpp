#include "budgetmemoire.h"

#include <QtTest>

// The one account of what the relay holds, and its judgement of unfinished
// input, with no socket.
class tst_budgetmemoire : public QObject {
    Q_OBJECT

private slots:
    void total();
    void progress_data();
    void progress();
    void firstToCut_data();
    void firstToCut();
};

void tst_budgetmemoire::total()
{
    BudgetMemoire budget;
    QCOMPARE(budget.total(), qint64(0));
    budget.setFlux(1000);
    budget.ajouter(1);
    budget.ajouter(2);
    const qint64 fixed = 2 * BudgetMemoire::coutParConnexion;
    QCOMPARE(budget.total(), 1000 + fixed);
    budget.entree(1, 500, 0, 400, 0);
    budget.entree(2, 300, -1, 0, 0);
    QCOMPARE(budget.total(), 1800 + fixed);
    // A new figure replaces the old one; a connection gone takes its bytes.
    budget.entree(1, 100, 0, 100, 0);
    QCOMPARE(budget.entreeTotale(), qint64(400));
    budget.retirer(2);
    QCOMPARE(budget.total(), 1100 + BudgetMemoire::coutParConnexion);
    budget.retirer(2);
    budget.entree(7, 999, 0, 0, 0); // not counted: not there
    QCOMPARE(budget.total(), 1100 + BudgetMemoire::coutParConnexion);
}

void tst_budgetmemoire::progress_data()
{
    QTest::addColumn<qint64>("frameSince");
    QTest::addColumn<qint64>("underWay");
    QTest::addColumn<qint64>("lastByte");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<qint64>("heldBack");
    // At 30 s, with a grace of 20 s and 1 KB/s at least.
    QTest::newRow("no frame under way")
        << qint64(-1) << qint64(0) << qint64(0) << false << qint64(0);
    QTest::newRow("within the grace, nothing coming")
        << qint64(11000) << qint64(10) << qint64(11000) << false << qint64(0);
    QTest::newRow("past the grace, nothing for 20 s")
        << qint64(0) << qint64(65534) << qint64(10000) << true << qint64(0);
    QTest::newRow("past the grace, a few bytes now and then")
        << qint64(0) << qint64(300) << qint64(29900) << true << qint64(0);
    QTest::newRow("past the grace, a longest text at 2 KB/s")
        << qint64(0) << qint64(60000) << qint64(29990) << false << qint64(0);
    QTest::newRow("past the grace, just under 1 KB/s")
        << qint64(0) << qint64(30000) << qint64(29990) << true << qint64(0);
    // The time the relay held the input back is not the frame's.
    QTest::newRow("held back 12 s, 10 KB in the 18 s read")
        << qint64(0) << qint64(10000) << qint64(29990) << false << qint64(12000);
    QTest::newRow("held back 10 s, 15 KB in the 20 s read")
        << qint64(0) << qint64(15000) << qint64(29990) << true << qint64(10000);
    QTest::newRow("held back 5 s, 30 KB in the 25 s read")
        << qint64(0) << qint64(30000) << qint64(29990) << false << qint64(5000);
    QTest::newRow("held back 5 s, then nothing for 20 s")
        << qint64(0) << qint64(65534) << qint64(10000) << true << qint64(5000);
}

void tst_budgetmemoire::progress()
{
    QFETCH(qint64, frameSince);
    QFETCH(qint64, underWay);
    QFETCH(qint64, lastByte);
    QFETCH(bool, stalled);
    QFETCH(qint64, heldBack);
    BudgetMemoire budget;
    budget.ajouter(3);
    budget.entree(3, underWay, frameSince, underWay, lastByte);
    QCOMPARE(budget.sansProgres(3, 30000, 20000, 1024, heldBack), stalled);
    QVERIFY(!budget.sansProgres(4, 30000, 20000, 1024));
}

void tst_budgetmemoire::firstToCut_data()
{
    QTest::addColumn<QVector<qint64>>("started"); // per connection, -1: no frame
    QTest::addColumn<QVector<qint64>>("underWay");
    QTest::addColumn<QVector<qint64>>("lastByte");
    QTest::addColumn<QVector<int>>("deferred");
    QTest::addColumn<qint64>("first");
    // At 10 s, 8 KB/s protected, 1 s of silence at most.
    QTest::newRow("the slowest of the lorises, not the slow link")
        << QVector<qint64> { 0, 2000, 5000, 5000 } << QVector<qint64> { 65534, 65534, 65534, 45000 }
        << QVector<qint64> { 9999, 9999, 9999, 9999 } << QVector<int> { 0, 0, 0, 0 } << qint64(0);
    QTest::newRow("silent for a second, however fast it came, before the slow")
        << QVector<qint64> { 0, 9000, 5000 } << QVector<qint64> { 60000, 65534, 45000 }
        << QVector<qint64> { 9950, 9000, 9999 } << QVector<int> { 0, 0, 0 } << qint64(1);
    QTest::newRow("silent, but held back by the relay: none")
        << QVector<qint64> { 9000, 5000 } << QVector<qint64> { 65534, 45000 }
        << QVector<qint64> { 9000, 9999 } << QVector<int> { 1, 0 } << qint64(-1);
    QTest::newRow("all faster than the protected rate and steady: none")
        << QVector<qint64> { 9000, 9500 } << QVector<qint64> { 65534, 30000 }
        << QVector<qint64> { 9999, 9999 } << QVector<int> { 0, 0 } << qint64(-1);
    QTest::newRow("no frame under way: none")
        << QVector<qint64> { -1, -1 } << QVector<qint64> { 0, 0 } << QVector<qint64> { 0, 0 }
        << QVector<int> { 0, 0 } << qint64(-1);
}

void tst_budgetmemoire::firstToCut()
{
    QFETCH(QVector<qint64>, started);
    QFETCH(QVector<qint64>, underWay);
    QFETCH(QVector<qint64>, lastByte);
    QFETCH(QVector<int>, deferred);
    QFETCH(qint64, first);
    BudgetMemoire budget;
    for (int i = 0; i < started.size(); ++i) {
        budget.ajouter(i);
        budget.entree(i, underWay[i], started[i], underWay[i], lastByte[i], deferred[i]);
    }
    QCOMPARE(budget.premiereACouper(10000, 8 * 1024, 1000), first);
    // Held back or not, when nothing else is left: the one silent longest.
    if (first < 0 && deferred.contains(1))
        QCOMPARE(budget.premiereACouper(10000, 8 * 1024, 1000, true), qint64(deferred.indexOf(1)));
}

QTEST_GUILESS_MAIN(tst_budgetmemoire)
#include "tst_budgetmemoire.moc"
