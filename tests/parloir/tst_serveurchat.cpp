#include "relayfixture.h"
#include "ui_serveurchat.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <memory>
#include <vector>

// The relay window in-process, with real clients on loopback.
class tst_serveurchat : public QObject, private RelayFixture {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The window and its form.
    void childrenByName_data();
    void childrenByName();
    void formGeometry();
    void resizingMovesNothing();
    void menuAndBars();
    void existingObjectNameKept();
    void slotsInOrder();
    void statusWhenListening();
    void secondInstanceShowsReason();
    void quitButtonEndsWithZero();
    void closingWindowEndsWithZero();

    // Arrivals and departures.
    void firstClientHearsNothing();
    void joinNoticeReachesEarlierClientsOnly();
    void simultaneousArrivalsEachAnnouncedOnce();
    void leaveNoticeReachesRemainingClients();

    // Relaying.
    void relayedBack_data();
    void relayedBack();
    void everyClientGetsSameBytesInOrder();
    void frameInPieces_data();
    void frameInPieces();
    void interleavedPartialFrames();
    void stalledLengthFieldBlocksNobody();
    void oversizedTextNotSent_data();
    void oversizedTextNotSent();
    void closingWithClientsConnected();
};

void tst_serveurchat::init()
{
    startRelay();
}

void tst_serveurchat::cleanup()
{
    stopRelay();
}

void tst_serveurchat::childrenByName_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::newRow("central widget") << "centralWidget"
                                    << "QWidget"
                                    << "serveurchat";
    QTest::newRow("quit button") << "quitter"
                                 << "QPushButton"
                                 << "centralWidget";
    QTest::newRow("status label") << "etatServeur"
                                  << "QLabel"
                                  << "centralWidget";
    QTest::newRow("menu bar") << "menuBar"
                              << "QMenuBar"
                              << "serveurchat";
    QTest::newRow("menu") << "menuTS_ZUMT_2019"
                          << "QMenu"
                          << "menuBar";
    QTest::newRow("tool bar") << "mainToolBar"
                              << "QToolBar"
                              << "serveurchat";
    QTest::newRow("status bar") << "statusBar"
                                << "QStatusBar"
                                << "serveurchat";
}

void tst_serveurchat::childrenByName()
{
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QWidget *child = window->findChild<QWidget *>(objectName);
    QVERIFY2(child, qPrintable("no child named " + objectName));
    QCOMPARE(QString::fromLatin1(child->metaObject()->className()), className);
    QCOMPARE(child->parent()->objectName(), parentName);
}

void tst_serveurchat::formGeometry()
{
    serveurchat &w = *window;
    QCOMPARE(w.menuBar()->geometry(), QRect(0, 0, 316, 21));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.objectName(), QStringLiteral("serveurchat"));
    QCOMPARE(w.windowTitle(), QStringLiteral("serveurchat"));
    QCOMPARE(w.size(), QSize(316, 322));
    auto *quitter = w.findChild<QPushButton *>(QStringLiteral("quitter"));
    QVERIFY(quitter);
    QCOMPARE(quitter->geometry(), QRect(110, 190, 81, 64));
    QCOMPARE(quitter->minimumSize(), QSize(64, 64));
    QCOMPARE(quitter->text(), QStringLiteral("Quitter"));
    auto *etat = w.findChild<QLabel *>(QStringLiteral("etatServeur"));
    QVERIFY(etat);
    QCOMPARE(etat->geometry(), QRect(10, 10, 291, 151));
    QCOMPARE(etat->textFormat(), Qt::AutoText);
    QVERIFY(!etat->wordWrap());
    QVERIFY(!w.centralWidget()->layout());
}

void tst_serveurchat::resizingMovesNothing()
{
    serveurchat &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(600, 500);
    QTRY_COMPARE(w.size(), QSize(600, 500));
    QCOMPARE(
        w.findChild<QPushButton *>(QStringLiteral("quitter"))->geometry(), QRect(110, 190, 81, 64));
    QCOMPARE(
        w.findChild<QLabel *>(QStringLiteral("etatServeur"))->geometry(), QRect(10, 10, 291, 151));
}

void tst_serveurchat::menuAndBars()
{
    serveurchat &w = *window;
    const QList<QAction *> entries = w.menuBar()->actions();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first()->text(), QStringLiteral("BTS ZUMT 2020"));
    QVERIFY(entries.first()->menu());
    QVERIFY(entries.first()->menu()->actions().isEmpty());
    auto *toolBar = w.findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    QVERIFY(toolBar);
    QCOMPARE(w.toolBarArea(toolBar), Qt::TopToolBarArea);
    QVERIFY(toolBar->actions().isEmpty());
    QCOMPARE(w.statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
}

void tst_serveurchat::existingObjectNameKept()
{
    QMainWindow plain;
    plain.setObjectName(QStringLiteral("autre"));
    Ui::serveurchat form;
    form.setupUi(&plain);
    QCOMPARE(plain.objectName(), QStringLiteral("autre"));
    QCOMPARE(form.etatServeur->text(), QStringLiteral("TextLabel"));

    QMainWindow unnamed;
    Ui::serveurchat other;
    other.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QStringLiteral("serveurchat"));
}

void tst_serveurchat::slotsInOrder()
{
    const QMetaObject *meta = window->metaObject();
    QStringList own;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        own << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(own,
        QStringList({ "on_quitter_clicked()", "nouvelleConnexion()", "donneesRecues()",
            "deconnexionClient()" }));
    QCOMPARE(meta->propertyOffset(), meta->propertyCount());

    // The sockets reach the relay through function-pointer connections, which
    // the compiler checks; the slots stay reachable by their signatures, and
    // do what they are to do when no socket sent the signal: a departure
    // still told, nothing read, no connection taken.
    ChatTestClient *client = addClient();
    QVERIFY(client);
    QVERIFY(QMetaObject::invokeMethod(window.get(), "donneesRecues"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "nouvelleConnexion"));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "deconnexionClient"));
    const QByteArray leave = hex("005800000054003C0065006D003E0055006E00200063006C00690065006E0074"
                                 "0020007600690065006E00740020006400650020007300650020006400E9"
                                 "0063006F006E006E00650063007400650072003C002F0065006D003E");
    QTRY_COMPARE(client->received, leave);
    QCOMPARE(serverSockets(), 1);
}

void tst_serveurchat::statusWhenListening()
{
    auto *etat = window->findChild<QLabel *>(QStringLiteral("etatServeur"));
    QCOMPARE(etat->text(),
        QString::fromUtf8("Le serveur à démarré sur le port <strong>50885</strong>.<br />"
                          "Des clients peuvent maintenant se connecter."));
}

void tst_serveurchat::secondInstanceShowsReason()
{
    // The reason the system gives for the port being taken, as a server sees it.
    QTcpServer probe;
    QVERIFY(!probe.listen(QHostAddress::Any, chatPort));
    const QString reason = probe.errorString();
    QVERIFY(!reason.isEmpty());

    serveurchat second;
    QCOMPARE(second.findChild<QLabel *>(QStringLiteral("etatServeur"))->text(),
        QString::fromUtf8("Le serveur n'a pas pu être démarré. Raison :<br />") + reason);

    // The first instance still serves; the second holds no connection.
    ChatTestClient *client = addClient();
    QVERIFY(client);
    client->send(chatFrame("ici"));
    QTRY_COMPARE(client->texts(), QStringList { "ici" });
    QVERIFY(second.findChild<QTcpServer *>()->findChildren<QTcpSocket *>().isEmpty());
}

static int runEventLoopUntilQuit()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    return QApplication::exec();
}

void tst_serveurchat::quitButtonEndsWithZero()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *quitter = window->findChild<QPushButton *>(QStringLiteral("quitter"));
    QTimer::singleShot(0, quitter, [quitter] { QTest::mouseClick(quitter, Qt::LeftButton); });
    QCOMPARE(runEventLoopUntilQuit(), 0);
}

void tst_serveurchat::closingWindowEndsWithZero()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QCOMPARE(runEventLoopUntilQuit(), 0);
}

void tst_serveurchat::firstClientHearsNothing()
{
    ChatTestClient *first = addClient();
    QVERIFY(first);
    QTest::qWait(100);
    QCOMPARE(first->received, QByteArray());
}

void tst_serveurchat::joinNoticeReachesEarlierClientsOnly()
{
    ChatTestClient *first = addClient();
    ChatTestClient *second = addClient();
    QVERIFY(first && second);
    const QByteArray join = chatFrame(joinNotice);
    QCOMPARE(join.size(), 102);
    QCOMPARE(join.left(2), hex("0064"));
    QTRY_COMPARE(first->received, join);

    ChatTestClient *third = addClient();
    QVERIFY(third);
    QTRY_COMPARE(second->received, join);
    QTRY_COMPARE(first->received, join + join);
    QTest::qWait(100);
    QCOMPARE(third->received, QByteArray());
    QCOMPARE(second->received, join);
}

void tst_serveurchat::simultaneousArrivalsEachAnnouncedOnce()
{
    // Connections that arrive together: each is announced to those before it.
    const int count = 6;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(new ChatTestClient);
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, chatPort);
    }
    QTRY_COMPARE(serverSockets(), count);
    auto totalJoins = [this] {
        int total = 0;
        for (const auto &client : clients)
            total += client->texts().count(joinNotice);
        return total;
    };
    QTRY_COMPARE(totalJoins(), count * (count - 1) / 2);
    QTest::qWait(100);
    QList<int> heard;
    for (const auto &client : clients) {
        QCOMPARE(client->texts().count(), client->texts().count(joinNotice));
        heard << client->texts().count();
    }
    std::sort(heard.begin(), heard.end());
    QCOMPARE(heard, QList<int>({ 0, 1, 2, 3, 4, 5 }));
}

void tst_serveurchat::leaveNoticeReachesRemainingClients()
{
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    ChatTestClient *c = addClient();
    QVERIFY(a && b && c);
    QTRY_COMPARE(a->texts().size(), 2);
    QTRY_COMPARE(b->texts().size(), 1);
    a->received.clear();
    b->received.clear();

    const QByteArray leave = chatFrame(leaveNotice);
    QCOMPARE(leave.size(), 90);
    QCOMPARE(leave.left(2), hex("0058"));
    QVERIFY(leave.contains(hex("00E9")));

    b->socket.disconnectFromHost();
    QTRY_COMPARE(a->received, leave);
    QTRY_COMPARE(c->received, leave);
    QTRY_COMPARE(serverSockets(), 2);
    QTest::qWait(100);
    QCOMPARE(a->received, leave);
    QCOMPARE(c->received, leave);
}

void tst_serveurchat::relayedBack_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("relayed");

    const QByteArray abc = hex("000A00000006006100620063");
    QCOMPARE(chatFrame("abc"), abc);
    QTest::newRow("abc") << abc << abc;
    QTest::newRow("empty text") << hex("000400000000") << hex("000400000000");
    QTest::newRow("null text") << hex("0004FFFFFFFF") << hex("0004FFFFFFFF");
    QTest::newRow("lone surrogate") << hex("000600000002D800") << hex("000600000002D800");
    QTest::newRow("surrogates and accents")
        << hex("000A00000006D800DFFF00E9") << hex("000A00000006D800DFFF00E9");
    QTest::newRow("two frames in one write") << abc + chatFrame("deux") << abc + chatFrame("deux");
    QTest::newRow("longest text") << chatFrame(QString(serveurchat::texteMaximal, 'L'))
                                  << chatFrame(QString(serveurchat::texteMaximal, 'L'));

    // Malformed frames go unrelayed and the connection stays in step.
    QTest::newRow("length 0, then abc") << hex("0000") + abc << abc;
    QTest::newRow("length 3, then abc") << hex("0003000000") + abc << abc;

    QTest::newRow("length short of text") << hex("0006000000060061") + abc << abc;
    QTest::newRow("odd byte count") << hex("000700000003006100") + abc << abc;
    QTest::newRow("oversized byte count") << hex("0004FFFFFFFE") + abc << abc;

    // A length beyond its text: the text goes out in a frame of its own size.
    QTest::newRow("length beyond text") << hex("000C000000060061006200630000") + abc << abc + abc;
    QTest::newRow("length beyond text by 100 bytes")
        << hex("006E00000006006100620063") + QByteArray(88, '\0') + abc + abc << abc + abc;
    QTest::newRow("null marker with bytes")
        << hex("0006FFFFFFFF0061") + abc << hex("0004FFFFFFFF") + abc;
}

void tst_serveurchat::relayedBack()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, relayed);
    ChatTestClient *only = addClient();
    QVERIFY(only);
    only->send(sent);
    if (!relayed.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(only->received.size(), relayed.size(), 5000);
    QTest::qWait(100);
    QCOMPARE(only->received, relayed);
}

void tst_serveurchat::everyClientGetsSameBytesInOrder()
{
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    ChatTestClient *c = addClient();
    QVERIFY(a && b && c);
    QTRY_COMPARE(a->texts().size(), 2);
    QTRY_COMPARE(b->texts().size(), 1);
    for (ChatTestClient *client : { a, b, c })
        client->received.clear();

    a->send(chatFrame("un"));
    QTRY_COMPARE(c->texts(), QStringList { "un" });
    c->send(chatFrames({ "deux", "trois" }));
    QTRY_COMPARE(c->texts().size(), 3);
    b->send(chatFrame("quatre"));
    const QByteArray expected = chatFrames({ "un", "deux", "trois", "quatre" });
    for (ChatTestClient *client : { a, b, c })
        QTRY_COMPARE(client->received, expected);
}

void tst_serveurchat::frameInPieces_data()
{
    QTest::addColumn<int>("cut");
    QTest::newRow("1 byte, then the rest") << 1;
    QTest::newRow("length field, then the rest") << 2;
    QTest::newRow("length and byte count, then the text") << 6;
    QTest::newRow("all but the last byte") << 11;
}

void tst_serveurchat::frameInPieces()
{
    QFETCH(int, cut);
    ChatTestClient *listener = addClient();
    ChatTestClient *sender = addClient();
    QVERIFY(listener && sender);
    QTRY_COMPARE(listener->texts().size(), 1);
    listener->received.clear();

    const QByteArray abc = chatFrame("abc");
    sender->send(abc.left(cut));
    QTest::qWait(100);
    QCOMPARE(listener->received, QByteArray());
    sender->send(abc.mid(cut));
    QTRY_COMPARE(listener->received, abc);
    QTRY_COMPARE(sender->received, abc);
    QTest::qWait(100);
    QCOMPARE(listener->received, abc);
}

void tst_serveurchat::interleavedPartialFrames()
{
    // Two clients each in the middle of a frame at once: each frame is made of
    // its own client's bytes only.
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    QVERIFY(a && b);
    QTRY_COMPARE(a->texts().size(), 1);
    a->received.clear();

    const QByteArray fromA = chatFrame(QStringLiteral("message de A"));
    const QByteArray fromB = chatFrame(QStringLiteral("B parle aussi"));
    a->send(fromA.left(5));
    QTest::qWait(50);
    b->send(fromB.left(9));
    QTest::qWait(50);
    b->send(fromB.mid(9, 4));
    QTest::qWait(50);
    a->send(fromA.mid(5));
    QTRY_COMPARE(a->received, fromA);
    b->send(fromB.mid(13));
    QTRY_COMPARE(a->received, fromA + fromB);
    QTRY_COMPARE(b->received, fromA + fromB);
}

void tst_serveurchat::stalledLengthFieldBlocksNobody()
{
    ChatTestClient *staller = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(staller && talker);
    QTRY_COMPARE(staller->texts().size(), 1);
    staller->received.clear();

    staller->send(hex("0050"));
    QTest::qWait(50);
    talker->send(chatFrame("toujours là"));
    QTRY_COMPARE(talker->received, chatFrame("toujours là"));
    QTRY_COMPARE(staller->received, chatFrame("toujours là"));

    // The stalled frame completes later, from its own bytes.
    const QByteArray body = chatFrame(QString(38, 'q')).mid(2);
    QCOMPARE(body.size(), 0x50);
    staller->send(body);
    QTRY_COMPARE(talker->texts(), QStringList({ "toujours là", QString(38, 'q') }));
}

void tst_serveurchat::oversizedTextNotSent_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");
    QTest::newRow("longest that fits") << serveurchat::texteMaximal << true;
    QTest::newRow("one unit too many") << serveurchat::texteMaximal + 1 << false;
    QTest::newRow("far too long") << 100000 << false;
}

void tst_serveurchat::oversizedTextNotSent()
{
    QFETCH(int, length);
    QFETCH(bool, sent);
    QCOMPARE(serveurchat::texteMaximal, 32765);
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    QVERIFY(a && b);
    QTRY_COMPARE(a->texts().size(), 1);
    a->received.clear();

    const QString text(length, QLatin1Char('m'));
    window->envoyerATous(text);
    window->envoyerATous(QStringLiteral("après"));
    const QByteArray expected = (sent ? chatFrame(text) : QByteArray()) + chatFrame("après");
    QTRY_COMPARE(a->received, expected);
    QTRY_COMPARE(b->received, expected);
}

void tst_serveurchat::closingWithClientsConnected()
{
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    ChatTestClient *c = addClient();
    QVERIFY(a && b && c);
    QTRY_COMPARE(a->texts().size(), 2);
    QTRY_COMPARE(b->texts().size(), 1);
    for (ChatTestClient *client : { a, b, c })
        client->received.clear();
    // One departure in flight as the window goes.
    c->socket.disconnectFromHost();

    window.reset();
    for (ChatTestClient *client : { a, b })
        QTRY_COMPARE(client->socket.state(), QAbstractSocket::UnconnectedState);
    // The window is gone: no notice can have come from it while it went.
    QCOMPARE(a->received, QByteArray());
    QCOMPARE(b->received, QByteArray());
}

QTEST_MAIN(tst_serveurchat)
#include "tst_serveurchat.moc"
