#include "accueilclients.h"

#include <QHostAddress>
#include <QtTest>

#include <map>

// Who gives way to a newcomer, by name, and who is held back: the admission
// rules on their own, with no socket.
class tst_accueilclients : public QObject {
    Q_OBJECT

private slots:
    void addressKey_data();
    void addressKey();
    void whoGivesWay_data();
    void whoGivesWay();
    void overShareNotAdmitted();
    void throttlePerAddress();
    void silentTrialHoldsAddressBack();
    void passagesHoldAddressBack_data();
    void passagesHoldAddressBack();
    void passagesToldOnceAndForgotten();
    void passagesOverAllAddressesHeldBack();
};

void tst_accueilclients::addressKey_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("IPv4") << "192.0.2.7" << QByteArray::fromHex("C0000207");
    QTest::newRow("IPv4-mapped IPv6, as the dual-stack server sees IPv4")
        << "::ffff:192.0.2.7" << QByteArray::fromHex("C0000207");
    QTest::newRow("IPv6: its /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                                   << QByteArray::fromHex("20010db8000100020000000000000000");
    QTest::newRow("IPv6: another address of the same /64")
        << "2001:db8:1:2::1" << QByteArray::fromHex("20010db8000100020000000000000000");
    QTest::newRow("loopback IPv6") << "::1" << QByteArray(16, '\0');
}

void tst_accueilclients::addressKey()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, key);
    QCOMPARE(AccueilClients::cleAdresse(QHostAddress(peer), 64), key);
}

// One connection: its rank, its address, whether it sent a readable text,
// and since when it holds an unfinished frame (-1: none).
struct Member {
    qint64 rank;
    char address;
    bool talker;
    qint64 frameSince;
};
Q_DECLARE_METATYPE(QVector<Member>)

void tst_accueilclients::whoGivesWay_data()
{
    QTest::addColumn<QVector<Member>>("members");
    QTest::addColumn<char>("newcomer");
    QTest::addColumn<qint64>("goes");

    // A pair from 'h' (a listener, rank 0, and a talker), then one silent
    // connection from each of 20 other addresses.
    QVector<Member> crowd { { 0, 'h', false, -1 }, { 1, 'h', true, -1 } };
    for (int i = 0; i < 20; ++i)
        crowd << Member { 2 + i, char('A' + i), false, -1 };
    QTest::newRow("crowd of many addresses: its latest, not the older listener")
        << crowd << 'z' << qint64(21);
    QVector<Member> withFrame = crowd;
    withFrame[5].frameSince = 1000;
    withFrame[9].frameSince = 500;
    QTest::newRow("crowd of many addresses: an unfinished frame first, the longest held")
        << withFrame << 'z' << qint64(9);
    QVector<Member> talkers { { 0, 'h', false, -1 } };
    for (int i = 0; i < 10; ++i)
        talkers << Member { 1 + i, char('A' + i), true, -1 };
    QTest::newRow("talkers of many addresses: the silent listener, the only one silent")
        << talkers << 'z' << qint64(0);
    QVector<Member> allTalk;
    for (int i = 0; i < 10; ++i)
        allTalk << Member { i, char('A' + i), true, -1 };
    QTest::newRow("only talkers: no one") << allTalk << 'z' << qint64(-1);

    // 12 connections from 'c', more than its share, beside the pair.
    QVector<Member> oneAddress { { 0, 'h', false, -1 }, { 1, 'h', true, -1 } };
    for (int i = 0; i < 12; ++i)
        oneAddress << Member { 2 + i, 'c', false, -1 };
    QTest::newRow("crowd of one address: its oldest idle, the pair kept")
        << oneAddress << 'z' << qint64(2);
    QVector<Member> oneAddressTalking = oneAddress;
    for (int i = 2; i < oneAddressTalking.size(); ++i)
        oneAddressTalking[i].talker = true;
    oneAddressTalking[7].talker = false;
    QTest::newRow("crowd of one address, talking: the one of it that never talked")
        << oneAddressTalking << 'z' << qint64(7);
    QVector<Member> oneAddressFrame = oneAddressTalking;
    oneAddressFrame[10].frameSince = 300;
    oneAddressFrame[10].talker = false;
    QTest::newRow("crowd of one address: an unfinished frame before an idle one")
        << oneAddressFrame << 'z' << qint64(10);
    QTest::newRow("crowd of one address, newcomer from the pair's: still the crowd's")
        << oneAddress << 'h' << qint64(2);
}

void tst_accueilclients::whoGivesWay()
{
    QFETCH(QVector<Member>, members);
    QFETCH(char, newcomer);
    QFETCH(qint64, goes);
    AccueilClients accueil;
    for (const Member &member : members) {
        accueil.ajouter(member.rank, QByteArray(1, member.address));
        if (member.talker)
            accueil.marquerLisible(member.rank);
        accueil.marquerTrame(member.rank, member.frameSince);
    }
    QCOMPARE(accueil.nombre(), members.size());
    QCOMPARE(accueil.cedante(QByteArray(1, newcomer)), goes);

    // Once it has gone, the next to go is another.
    if (goes >= 0) {
        accueil.retirer(goes);
        QVERIFY(accueil.cedante(QByteArray(1, newcomer)) != goes);
        QCOMPARE(accueil.nombre(), members.size() - 1);
    }
}

void tst_accueilclients::overShareNotAdmitted()
{
    AccueilClients accueil;
    accueil.ajouter(0, "h");
    for (int i = 1; i <= AccueilClients::partMinimale; ++i)
        accueil.ajouter(i, "c");
    // 'c' holds its share, the least share there is: no more.
    QVERIFY(!accueil.admissible("c"));
    QVERIFY(accueil.admissible("h"));
    QVERIFY(accueil.admissible("n"));
    accueil.retirer(1);
    QVERIFY(accueil.admissible("c"));
    QCOMPARE(accueil.nombreDe("c"), AccueilClients::partMinimale - 1);
}

void tst_accueilclients::throttlePerAddress()
{
    AccueilClients accueil;
    const int delay = 2000;
    bool first = false;
    QVERIFY(accueil.essaiPermis("a", 1000, delay, 2, &first));
    QVERIFY(!first);
    QVERIFY(accueil.essaiPermis("a", 1200, delay, 2, &first));
    // Held back within the delay from its first trial; told once.
    QVERIFY(!accueil.essaiPermis("a", 1500, delay, 2, &first));
    QVERIFY(first);
    QVERIFY(!accueil.essaiPermis("a", 2999, delay, 2, &first));
    QVERIFY(!first);
    // Another address is not.
    QVERIFY(accueil.essaiPermis("b", 1500, delay, 2, &first));
    // Past the delay, two more.
    QVERIFY(accueil.essaiPermis("a", 3000, delay, 2, &first));
    QVERIFY(accueil.essaiPermis("a", 3001, delay, 2, &first));
    QVERIFY(!accueil.essaiPermis("a", 3002, delay, 2, &first));
    QVERIFY(first);
    // Forgetting keeps what is within the delay.
    accueil.oublierEssais(3600, delay);
    QVERIFY(!accueil.essaiPermis("a", 3600, delay, 2));
    accueil.oublierEssais(5000, delay);
    QVERIFY(accueil.essaiPermis("a", 5000, delay, 2));
}

// An address whose trial ended silent waits before its next; another does not.
void tst_accueilclients::silentTrialHoldsAddressBack()
{
    AccueilClients accueil;
    const int delay = 2000;
    QVERIFY(accueil.essaiPermis("crowd", 1000, delay, 4));
    QVERIFY(accueil.essaiPermis("talker", 1000, delay, 4));
    accueil.essaiEchoue("crowd", 1100);
    bool first = false;
    QVERIFY(!accueil.essaiPermis("crowd", 1200, delay, 4, &first));
    QVERIFY(first);
    QVERIFY(!accueil.essaiPermis("crowd", 3099, delay, 4));
    QVERIFY(accueil.essaiPermis("talker", 1200, delay, 4));
    accueil.oublierEssais(3050, delay);
    QVERIFY(!accueil.essaiPermis("crowd", 3050, delay, 4));
    QVERIFY(accueil.essaiPermis("crowd", 3100, delay, 4));
    // Unknown until then, held back all the same.
    accueil.essaiEchoue("new", 5000);
    QVERIFY(!accueil.essaiPermis("new", 5001, delay, 4));
}

// The throttle on passages, lowered: a stay under 1 s is a passage, an
// address with 3 of them within 5 s of its first is held back, and every
// address with 8 of them over all addresses within 5 s of the first.
static const AccueilClients::Passages passages { 1000, 3, 5000, 8 };
Q_DECLARE_METATYPE(QVector<qint64>)

void tst_accueilclients::passagesHoldAddressBack_data()
{
    QTest::addColumn<QVector<qint64>>("stays"); // ms; each arrives 100 ms after the last
    QTest::addColumn<qint64>("newcomerAfter"); // ms after the first arrival
    QTest::addColumn<bool>("letIn");
    QTest::addColumn<bool>("talked"); // each said a readable text before it left
    // The first leaves at 10 ms, the third at 210 ms.
    QTest::newRow("three passages: held back")
        << QVector<qint64> { 10, 10, 10 } << qint64(300) << false << false;
    QTest::newRow("two passages: let in")
        << QVector<qint64> { 10, 10 } << qint64(300) << true << false;
    QTest::newRow("a stay just under the passage's length counts")
        << QVector<qint64> { 999, 10, 10 } << qint64(1100) << false << false;
    QTest::newRow("a stay as long as a passage's length does not")
        << QVector<qint64> { 1000, 10, 10 } << qint64(1100) << true << false;
    QTest::newRow("long stays: let in, however many")
        << QVector<qint64>(20, 60 * 1000) << qint64(62 * 1000) << true << false;
    QTest::newRow("held back until the end of the time from the first passage")
        << QVector<qint64> { 10, 10, 10 } << qint64(5009) << false << false;
    QTest::newRow("let in again once that time is up")
        << QVector<qint64> { 10, 10, 10 } << qint64(5010) << true << false;
    QTest::newRow("passages too far apart: let in")
        << QVector<qint64> { 10, 10, 6000 } << qint64(6300) << true << false;
    // Connecting, saying something and leaving is no passage, however many
    // do it and however soon they leave.
    QTest::newRow("brief stays that talked: let in")
        << QVector<qint64>(40, 10) << qint64(4100) << true << true;
}

void tst_accueilclients::passagesHoldAddressBack()
{
    QFETCH(QVector<qint64>, stays);
    QFETCH(qint64, newcomerAfter);
    QFETCH(bool, letIn);
    QFETCH(bool, talked);
    AccueilClients accueil;
    const qint64 start = 1000;
    // The pair from another address, there all along.
    accueil.ajouter(0, "h", 0);
    accueil.ajouter(1, "h", 0);
    std::multimap<qint64, qint64> departures; // when, rank
    for (int i = 0; i < stays.size(); ++i) {
        const qint64 arrival = start + 100 * i;
        QVERIFY(accueil.accueilPermis("c", arrival, passages));
        accueil.ajouter(2 + i, "c", arrival);
        if (talked)
            accueil.marquerLisible(2 + i);
        departures.emplace(arrival + stays[i], 2 + i);
    }
    for (const auto &departure : departures)
        if (departure.first <= start + newcomerAfter)
            accueil.retirer(departure.second, departure.first, passages);
    QCOMPARE(accueil.accueilPermis("c", start + newcomerAfter, passages), letIn);
    // Another address is never held back for this one's passages.
    QVERIFY(accueil.accueilPermis("n", start + newcomerAfter, passages));
    QVERIFY(accueil.accueilPermis("h", start + newcomerAfter, passages));
}

// Held back, an address is said once for that time, and again in its next
// one; addresses long gone leave nothing behind.
void tst_accueilclients::passagesToldOnceAndForgotten()
{
    AccueilClients accueil;
    qint64 rank = 0;
    auto pass = [&](const QByteArray &address, qint64 instant) {
        accueil.ajouter(rank, address, instant);
        accueil.retirer(rank++, instant + 1, passages);
    };
    for (int i = 0; i < 3; ++i)
        pass("c", 1000 + i);
    bool first = false;
    QVERIFY(!accueil.accueilPermis("c", 1100, passages, &first));
    QVERIFY(first);
    QVERIFY(!accueil.accueilPermis("c", 1200, passages, &first));
    QVERIFY(!first);
    // The first passage left at 1001.
    QVERIFY(!accueil.accueilPermis("c", 6000, passages));
    QVERIFY(accueil.accueilPermis("c", 6001, passages, &first));
    QVERIFY(!first);
    for (int i = 0; i < 3; ++i)
        pass("c", 6001 + i);
    QVERIFY(!accueil.accueilPermis("c", 6100, passages, &first));
    QVERIFY(first);
    // A refused connection is no passage: it does not lengthen the time held.
    QVERIFY(accueil.accueilPermis("c", 11002, passages));

    // A passage from each of many addresses, then none for a long time.
    for (int i = 0; i < 1000; ++i)
        pass(QByteArray::number(i), 20000);
    QVERIFY(accueil.adressesSuivies() >= 1000);
    pass("x", 40000);
    QCOMPARE(accueil.adressesSuivies(), 1);
}

// Passages spread over many addresses, each far under its own count, are
// held back all together: past the count over all addresses, every
// newcomer, from an address seen or not, waits for the end of that time,
// counted from the first. Stays that said a readable text never count, from
// however many addresses.
void tst_accueilclients::passagesOverAllAddressesHeldBack()
{
    AccueilClients accueil;
    accueil.ajouter(0, "h", 0);
    qint64 rank = 1;
    auto stay = [&](const QByteArray &address, qint64 instant, bool talks) {
        QVERIFY(accueil.accueilPermis(address, instant, passages));
        accueil.ajouter(rank, address, instant);
        if (talks)
            accueil.marquerLisible(rank);
        accueil.retirer(rank++, instant + 1, passages);
    };
    for (int i = 0; i < 40; ++i)
        stay("t" + QByteArray::number(i), 1000 + i, true);
    for (int i = 0; i < passages.enTout - 1; ++i)
        stay("p" + QByteArray::number(i), 2000 + i, false);
    QVERIFY(accueil.accueilPermis("new", 2100, passages));
    stay("last", 2200, false);
    bool first = false;
    QVERIFY(!accueil.accueilPermis("new", 2300, passages, &first));
    QVERIFY(first);
    QVERIFY(!accueil.accueilPermis("h", 2400, passages, &first));
    QVERIFY(!first);
    // The first passage left at 2001.
    QVERIFY(!accueil.accueilPermis("new", 2001 + passages.delai - 1, passages));
    QVERIFY(accueil.accueilPermis("new", 2001 + passages.delai, passages));
}

QTEST_GUILESS_MAIN(tst_accueilclients)
#include "tst_accueilclients.moc"
