/*
 * Drives the relay window inside the test process, with client sockets on loopback, and checks
 * both the form it shows and the exact bytes it relays. init() starts a window before each test
 * and cleanup() stops the relay after it. Clients pile up what they hear in `received`, so an
 * expected value is everything heard since the last clear(), not just the latest frame. To show
 * that nothing extra was sent, a test has one more frame relayed and checks that it comes right
 * after the expected bytes.
 */
#include "progresswait.h"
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
    void servesBesideProgramPortTaken();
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
    startWindow();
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

// findChild() searches at every depth, so a widget moved to another parent would still be found;
// the parent's name is compared separately for that reason. The class name must match exactly: a
// subclass with its own meta-object would pass the search and fail here.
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
    // Read before show(): once the window is shown, the main window's layout sizes the menu bar
    // itself, with a height that depends on the style and font.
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
    // The status texts carry <strong> and <br /> tags, which the label only renders while it may
    // detect rich text. With wrapping off, lines break at the <br /> alone.
    QCOMPARE(etat->textFormat(), Qt::AutoText);
    QVERIFY(!etat->wordWrap());
    // Without a layout the children keep the coordinates given in the form, which is what
    // resizingMovesNothing() relies on.
    QVERIFY(!w.centralWidget()->layout());
}

void tst_serveurchat::resizingMovesNothing()
{
    serveurchat &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(600, 500);
    // A window system may apply a resize later, so the new size is waited for; checking the
    // children sooner could pass without any resize having happened.
    COMPARE_SOON(w.size(), QSize(600, 500));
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
    // QMainWindow::statusBar() creates a bar when there is none, so a non-null result would prove
    // nothing. The object name shows that this is the form's own bar.
    QCOMPARE(w.statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
}

// setupUi() names the window only if it has no name yet: "autre" survives, while the unnamed
// window becomes "serveurchat".
void tst_serveurchat::existingObjectNameKept()
{
    QMainWindow plain;
    plain.setObjectName(QStringLiteral("autre"));
    Ui::serveurchat form;
    form.setupUi(&plain);
    QCOMPARE(plain.objectName(), QStringLiteral("autre"));
    // The form alone carries this placeholder; the status text seen in the other tests is put
    // there by the serveurchat class, not by setupUi().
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
    // Starting at methodOffset() leaves out what is inherited from QMainWindow. A signal or a
    // public slot added to the class fails inside this loop, before the list is compared.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        own << QString::fromLatin1(method.methodSignature());
    }
    // The meta-object lists slots in the order of their declaration, so reordering them in the
    // class changes this list even though nothing else does.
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
    // The leave notice spelled out in full rather than taken from leaveFrame: 42 UTF-16 units make
    // 84 bytes (0x54), plus 4 for the byte count gives 88 (0x58). As `received` must equal it
    // exactly, the two calls before the departure are also shown to have sent nothing.
    const QByteArray leave = hex("005800000054003C0065006D003E0055006E00200063006C00690065006E0074"
                                 "0020007600690065006E00740020006400650020007300650020006400E9"
                                 "0063006F006E006E00650063007400650072003C002F0065006D003E");
    COMPARE_SOON(client->received, leave);
    QCOMPARE(serverSockets(), 1);
}

void tst_serveurchat::statusWhenListening()
{
    auto *etat = window->findChild<QLabel *>(QStringLiteral("etatServeur"));
    QVERIFY(relayPort != 0);
    QCOMPARE(etat->text(),
        QString::fromUtf8("Le serveur à démarré sur le port <strong>%1</strong>.<br />"
                          "Des clients peuvent maintenant se connecter.")
            .arg(relayPort));
    // The program's own port, as the window shows it.
    QCOMPARE(serveurchat::portRelais, quint16(50885));
}

// A relay on a port of its own serves while the program's port is taken,
// here by a plain server: a test needs no free 50885, nor a network of its own.
void tst_serveurchat::servesBesideProgramPortTaken()
{
    QTcpServer taken;
    // If another process already holds the port, listen() fails with AddressInUseError, and that
    // serves the test just as well: the port is taken either way. Any other error means the
    // condition was not set up.
    const bool holding = taken.listen(QHostAddress::Any, chatPort);
    QVERIFY2(holding || taken.serverError() == QAbstractSocket::AddressInUseError,
        qPrintable(taken.errorString()));
    // init() started its relay before the port was taken. It has to be started again now for the
    // test to show that a start succeeds in that situation.
    stopRelay();
    startWindow();
    QVERIFY(relay->enEcoute());
    QVERIFY(relayPort != chatPort);
    ChatTestClient *first = addClient();
    ChatTestClient *second = addClient();
    QVERIFY(first && second);
    second->send(chatFrame(QStringLiteral("à côté")));
    COMPARE_SOON(first->texts(), QStringList({ joinNotice, QStringLiteral("à côté") }));
    // A QTcpServer owns the sockets it accepts as children, and those not yet fetched count as
    // pending. With neither, both clients are known to have reached the relay and not this server.
    QVERIFY(taken.findChildren<QTcpSocket *>().isEmpty() && !taken.hasPendingConnections());
}

void tst_serveurchat::secondInstanceShowsReason()
{
    // The reason the system gives for the port being taken, as a server sees it.
    QTcpServer probe;
    // This listen() has to fail: the relay of init() holds the port, and the failure yields the
    // system's wording, so the expected text does not depend on platform or language.
    QVERIFY(!probe.listen(QHostAddress::Any, relayPort));
    const QString reason = probe.errorString();
    QVERIFY(!reason.isEmpty());

    // Constructed on the first window's port, it cannot listen, yet it must still come up as a
    // usable window whose label ends with the reason.
    serveurchat second(nullptr, relayPort);
    QCOMPARE(second.findChild<QLabel *>(QStringLiteral("etatServeur"))->text(),
        QString::fromUtf8("Le serveur n'a pas pu être démarré. Raison :<br />") + reason);

    // The first instance still serves; the second holds no connection.
    ChatTestClient *client = addClient();
    QVERIFY(client);
    const QByteArray ici = hex("000A00000006006900630069");
    client->send(ici);
    COMPARE_RECEIVED(client, ici);
    QVERIFY(second.findChild<QTcpServer *>()->findChildren<QTcpSocket *>().isEmpty());
}

// Runs the event loop and returns its exit code. If nothing quits within 5 seconds the watchdog
// ends it with 99, so a quit that never comes shows as 99 against the expected 0 instead of
// hanging the test. The timer is local and dies with the call, so it cannot end a later loop.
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
    // The click is queued so that it happens once exec() is running; a quit asked for before the
    // loop starts would be lost and the watchdog would fire.
    QTimer::singleShot(0, quitter, [quitter] { QTest::mouseClick(quitter, Qt::LeftButton); });
    QCOMPARE(runEventLoopUntilQuit(), 0);
}

// Relies on Qt's default of quitting when the last visible window closes, so no other window may
// be open during this test.
void tst_serveurchat::closingWindowEndsWithZero()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTimer::singleShot(0, window.get(), &QWidget::close);
    QCOMPARE(runEventLoopUntilQuit(), 0);
}

// Frames as they travel, byte for byte.
static const QByteArray abc = hex("000A00000006006100620063");
// Layout of each frame: a 16-bit big-endian length, a 32-bit byte count, then the text in UTF-16
// big-endian. The length covers the byte count and the text but not itself: three letters make 6
// bytes, 4 + 6 = 10 (000A), and 12 bytes travel in all.
static const QByteArray fin = hex("000A0000000600660069006E");
static const QByteArray un = hex("0008000000040075006E");
static const QByteArray deux = hex("000C000000080064006500750078");
static const QByteArray trois = hex("000E0000000A00740072006F00690073");
static const QByteArray quatre = hex("00100000000C007100750061007400720065");
static const QByteArray x = hex("0006000000020078");

// The longest text, `unit` (a UTF-16 code unit in hexadecimal) over and over,
// in its frame: a frame length of 0xFFFE, a byte count of 0xFFFA.
static QByteArray longestFrame(const char *unit)
{
    // Each unit takes two bytes: 32765 * 2 = 65530 (FFFA), and 4 more make 65534 (FFFE).
    return hex("FFFE0000FFFA") + hex(unit).repeated(RelaisChat::texteMaximal);
}

void tst_serveurchat::firstClientHearsNothing()
{
    // The first thing it hears is the echo of what it says.
    ChatTestClient *first = addClient();
    QVERIFY(first);
    first->send(abc);
    COMPARE_RECEIVED(first, abc);
}

void tst_serveurchat::joinNoticeReachesEarlierClientsOnly()
{
    ChatTestClient *first = addClient();
    ChatTestClient *second = addClient();
    QVERIFY(first && second);
    COMPARE_RECEIVED(first, joinFrame);

    ChatTestClient *third = addClient();
    QVERIFY(third);
    COMPARE_RECEIVED(second, joinFrame);
    COMPARE_RECEIVED(first, joinFrame + joinFrame);
    // The newcomer hears nothing before the echo of what it says, the others
    // nothing more.
    third->send(fin);
    COMPARE_RECEIVED(third, fin);
    COMPARE_RECEIVED(second, joinFrame + fin);
    COMPARE_RECEIVED(first, joinFrame + joinFrame + fin);
}

// The clients are connected one after another without waiting, so the relay may find several
// connections pending at once. Which client it takes first is left open; only the set of join
// counts is fixed.
void tst_serveurchat::simultaneousArrivalsEachAnnouncedOnce()
{
    // Connections that arrive together: each is announced to those before it.
    const int count = 6;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(new ChatTestClient);
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, relayPort);
    }
    COMPARE_SOON(serverSockets(), count);
    auto totalJoins = [this] {
        int total = 0;
        for (const auto &client : clients)
            total += client->received.count(joinFrame);
        return total;
    };
    // The first taken hears 5 joins, the next 4, down to 0 for the last: 6 * 5 / 2 = 15. Waiting
    // for this total keeps a late join from landing after the text sent next.
    COMPARE_SOON(totalJoins(), count * (count - 1) / 2);
    // Then a text, which each client hears right after its joins.
    clients.front()->send(fin);
    QList<int> heard;
    for (const auto &client : clients) {
        VERIFY_SOON(client->received.endsWith(fin));
        // The division rounds down, so stray bytes would not show in `joins`; the comparison that
        // follows rebuilds the whole stream and catches them.
        const int joins = (client->received.size() - fin.size()) / joinFrame.size();
        QCOMPARE(client->received, joinFrame.repeated(joins) + fin);
        heard << joins;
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
    COMPARE_RECEIVED(a, joinFrame + joinFrame);
    COMPARE_RECEIVED(b, joinFrame);
    // Cleared only after the joins were seen to arrive, or a late one would mix with the leave
    // notice. The third client came last and has heard nothing, so it needs no clearing.
    a->received.clear();
    b->received.clear();

    b->socket.disconnectFromHost();
    COMPARE_RECEIVED(a, leaveFrame);
    COMPARE_RECEIVED(c, leaveFrame);
    COMPARE_SOON(serverSockets(), 2);
    // Told once: the next text comes right after it.
    c->send(fin);
    COMPARE_RECEIVED(a, leaveFrame + fin);
    COMPARE_RECEIVED(c, leaveFrame + fin);
}

void tst_serveurchat::relayedBack_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("relayed");

    QTest::newRow("abc") << abc << abc;
    QTest::newRow("empty text") << hex("000400000000") << hex("000400000000");
    QTest::newRow("null text") << hex("0004FFFFFFFF") << hex("0004FFFFFFFF");
    QTest::newRow("lone surrogate") << hex("000600000002D800") << hex("000600000002D800");
    QTest::newRow("surrogates and accents")
        << hex("000A00000006D800DFFF00E9") << hex("000A00000006D800DFFF00E9");
    QTest::newRow("two frames in one write") << abc + deux << abc + deux;
    QTest::newRow("longest text") << longestFrame("004C") << longestFrame("004C");

    // Malformed frames go unrelayed and the connection stays in step.
    QTest::newRow("length 0, then abc") << hex("0000") + abc << abc;
    // Three bytes cannot hold the 4-byte count. The relay has to skip exactly those three for the
    // next frame to be read from its true start.
    QTest::newRow("length 3, then abc") << hex("0003000000") + abc << abc;

    // The count announces 6 bytes, but the frame's length leaves room for 2 (6 - 4). Reading by
    // the count instead would eat into the frame that follows.
    QTest::newRow("length short of text") << hex("0006000000060061") + abc << abc;
    // Lengths agree here (4 + 3 = 7), but 3 bytes do not make whole UTF-16 units.
    QTest::newRow("odd byte count") << hex("000700000003006100") + abc << abc;
    // FFFFFFFE is one below the null marker FFFFFFFF, so it is taken as a byte count, far larger
    // than the frame.
    QTest::newRow("oversized byte count") << hex("0004FFFFFFFE") + abc << abc;

    // A length beyond its text: the text goes out in a frame of its own size.
    QTest::newRow("length beyond text") << hex("000C000000060061006200630000") + abc << abc + abc;
    // 006E is 110: 4 for the count, 6 of text and 100 spare. The spare part is 88 zeros and a
    // complete 12-byte abc, which belongs to the frame and must not be relayed. The two abc
    // expected are thus the frame's own text and the last one sent.
    QTest::newRow("length beyond text by 100 bytes")
        << hex("006E00000006006100620063") + QByteArray(88, '\0') + abc + abc << abc + abc;
    // The null marker means no text follows, so the 2 remaining bytes are dropped and the frame
    // goes out with length 4 instead of 6.
    QTest::newRow("null marker with bytes")
        << hex("0006FFFFFFFF0061") + abc << hex("0004FFFFFFFF") + abc;
}

// The sender is the only client, which shows that the relay echoes a text to its author. Since
// `fin` must follow directly, a malformed frame that was relayed, or that shifted the reading of
// later ones, fails the comparison.
void tst_serveurchat::relayedBack()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, relayed);
    ChatTestClient *only = addClient();
    QVERIFY(only);
    only->send(sent);
    // A last frame, which must come right after what was relayed.
    only->send(fin);
    COMPARE_RECEIVED(only, relayed + fin);
}

void tst_serveurchat::everyClientGetsSameBytesInOrder()
{
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    ChatTestClient *c = addClient();
    QVERIFY(a && b && c);
    COMPARE_RECEIVED(a, joinFrame + joinFrame);
    COMPARE_RECEIVED(b, joinFrame);
    for (ChatTestClient *client : { a, b, c })
        client->received.clear();

    a->send(un);
    // Frames from different sockets have no order between them. Waiting until this one has come
    // back before the next client speaks is what makes the final sequence certain.
    COMPARE_RECEIVED(c, un);
    c->send(deux + trois);
    COMPARE_RECEIVED(c, un + deux + trois);
    b->send(quatre);
    for (ChatTestClient *client : { a, b, c })
        COMPARE_RECEIVED(client, un + deux + trois + quatre);
}

void tst_serveurchat::frameInPieces_data()
{
    QTest::addColumn<int>("cut");
    // The cuts fall in the 12 bytes of abc: inside the length field, after it, after the byte
    // count at 2 + 4 = 6, and one byte short of the end.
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
    COMPARE_RECEIVED(listener, joinFrame);
    listener->received.clear();

    // Nothing of the piece goes out: once the relay has taken it, the
    // listener's own text comes back first.
    sender->send(abc.left(cut));
    // Without this wait both pieces could reach the relay in a single read, and the cut would not
    // be tested.
    VERIFY_SOON(serverTookAll(sender->socket.localPort()));
    listener->send(x);
    COMPARE_RECEIVED(listener, x);
    sender->send(abc.mid(cut));
    COMPARE_RECEIVED(listener, x + abc);
    COMPARE_RECEIVED(sender, x + abc);
    // Once: the sender's next text comes right after it.
    sender->send(fin);
    COMPARE_RECEIVED(listener, x + abc + fin);
}

void tst_serveurchat::interleavedPartialFrames()
{
    // Two clients each in the middle of a frame at once: each frame is made of
    // its own client's bytes only.
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    QVERIFY(a && b);
    COMPARE_RECEIVED(a, joinFrame);
    a->received.clear();

    const QByteArray fromA = hex("001C00000018006D00650073007300610067006500200064006500200041");
    const QByteArray fromB
        = hex("001E0000001A00420020007000610072006C0065002000610075007300730069");
    // Five bytes stop inside the byte count: 2 of length and 3 of the count's 4.
    a->send(fromA.left(5));
    VERIFY_SOON(serverTookAll(a->socket.localPort()));
    // Nine bytes stop in the middle of a UTF-16 unit: 2 + 4 + 3 of text. The next 4 bytes move the
    // cut to 13, again inside a unit, and still complete nothing.
    b->send(fromB.left(9));
    VERIFY_SOON(serverTookAll(b->socket.localPort()));
    b->send(fromB.mid(9, 4));
    VERIFY_SOON(serverTookAll(b->socket.localPort()));
    a->send(fromA.mid(5));
    COMPARE_RECEIVED(a, fromA);
    // The second frame began arriving before the first was complete, but frames go out in the
    // order they are completed, so it comes after.
    b->send(fromB.mid(13));
    COMPARE_RECEIVED(a, fromA + fromB);
    COMPARE_RECEIVED(b, fromA + fromB);
}

void tst_serveurchat::stalledLengthFieldBlocksNobody()
{
    ChatTestClient *staller = addClient();
    ChatTestClient *talker = addClient();
    QVERIFY(staller && talker);
    COMPARE_RECEIVED(staller, joinFrame);
    staller->received.clear();

    const QByteArray toujours = hex("001A000000160074006F0075006A006F0075007200730020006C00E0");
    // A length of 0x50 promises 80 bytes, none of which follow yet. The relay must keep the length
    // it has read for this client and go on serving the other.
    staller->send(hex("0050"));
    VERIFY_SOON(serverTookAll(staller->socket.localPort()));
    talker->send(toujours); // "toujours là"
    COMPARE_RECEIVED(talker, toujours);
    COMPARE_RECEIVED(staller, toujours);

    // The stalled frame completes later, from its own bytes: 38 'q'.
    const QByteArray body = hex("0000004C") + hex("0071").repeated(38);
    staller->send(body);
    COMPARE_RECEIVED(talker, toujours + hex("0050") + body);
}

void tst_serveurchat::oversizedTextNotSent_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sent");
    QTest::newRow("longest that fits") << RelaisChat::texteMaximal << true;
    // One unit more makes 65532 bytes of text, and with the count 65536, one past what the 16-bit
    // length field can hold.
    QTest::newRow("one unit too many") << RelaisChat::texteMaximal + 1 << false;
    QTest::newRow("far too long") << 100000 << false;
}

void tst_serveurchat::oversizedTextNotSent()
{
    QFETCH(int, length);
    QFETCH(bool, sent);
    QCOMPARE(RelaisChat::texteMaximal, 32765);
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    QVERIFY(a && b);
    COMPARE_RECEIVED(a, joinFrame);
    a->received.clear();

    // Called directly on the window, since a client could not put a longer text in a frame at all.
    // A text over the limit is dropped whole, neither cut short nor sent in parts, and the next
    // text goes out as usual.
    window->envoyerATous(QString(length, QLatin1Char('m')));
    window->envoyerATous(QStringLiteral("après"));
    const QByteArray apres = hex("000E0000000A00610070007200E80073");
    const QByteArray expected = (sent ? longestFrame("006D") : QByteArray()) + apres;
    COMPARE_RECEIVED(a, expected);
    COMPARE_RECEIVED(b, expected);
}

void tst_serveurchat::closingWithClientsConnected()
{
    ChatTestClient *a = addClient();
    ChatTestClient *b = addClient();
    ChatTestClient *c = addClient();
    QVERIFY(a && b && c);
    COMPARE_SOON(a->texts().size(), 2);
    COMPARE_SOON(b->texts().size(), 1);
    for (ChatTestClient *client : { a, b, c })
        client->received.clear();
    // One departure in flight as the window goes.
    c->socket.disconnectFromHost();

    // No event loop runs between the disconnection and this line, so the departure is still
    // unhandled when the window is destroyed with two other clients connected.
    window.reset();
    // Bytes sent before a connection closes arrive ahead of the closing, so once both sockets are
    // unconnected a notice would already be in `received`.
    for (ChatTestClient *client : { a, b })
        COMPARE_SOON(client->socket.state(), QAbstractSocket::UnconnectedState);
    // The window is gone: no notice can have come from it while it went.
    QCOMPARE(a->received, QByteArray());
    QCOMPARE(b->received, QByteArray());
}

QTEST_MAIN(tst_serveurchat)
#include "tst_serveurchat.moc"
