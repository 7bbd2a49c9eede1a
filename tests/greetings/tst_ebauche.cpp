/*
 * Checks the MainWindow of ebauche as it is constructed: its names, size, empty bars and named
 * children, and that closing it ends the event loop with 0. Each test builds a window of its own,
 * so none depends on another or on their order.
 */
#include "closewindow.h"
#include "mainwindow.h"

#include <QApplication>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

class tst_ebauche : public QObject {
    Q_OBJECT

private slots:
    void windowAsDesigned();
    void childrenByName_data();
    void childrenByName();
    void closingEndsEventLoopWithZero();
};

void tst_ebauche::windowAsDesigned()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(w.size(), QSize(400, 300));
    QCOMPARE(w.metaObject()->className(), "MainWindow");
    // Only the meta-object of QMainWindow: no signals, slots or properties of its own.
    QCOMPARE(w.metaObject()->methodCount(), QMainWindow::staticMetaObject.methodCount());
    QCOMPARE(w.metaObject()->propertyCount(), QMainWindow::staticMetaObject.propertyCount());

    // QMainWindow creates a menu bar or status bar on request when it has none, so these checks
    // alone do not prove that the form made them; childrenByName does, by looking for their names
    // in a fresh window.
    QVERIFY(w.menuBar()->actions().isEmpty());
    const QList<QToolBar *> toolBars = w.findChildren<QToolBar *>();
    QCOMPARE(toolBars.size(), 1);
    QCOMPARE(w.toolBarArea(toolBars.first()), Qt::TopToolBarArea);
    QVERIFY(toolBars.first()->actions().isEmpty());
    // The children include layouts as well as widgets, so the central widget must have neither.
    QVERIFY(w.centralWidget()->children().isEmpty());
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
}

void tst_ebauche::childrenByName_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::newRow("menu bar") << "menuBar"
                              << "QMenuBar";
    QTest::newRow("tool bar") << "mainToolBar"
                              << "QToolBar";
    QTest::newRow("central widget") << "centralWidget"
                                    << "QWidget";
    QTest::newRow("status bar") << "statusBar"
                                << "QStatusBar";
}

void tst_ebauche::childrenByName()
{
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    MainWindow w;
    // The search stops at the window's direct children: a widget of that name deeper down gives
    // null and fails the row.
    QWidget *child = w.findChild<QWidget *>(objectName, Qt::FindDirectChildrenOnly);
    QVERIFY2(child, qPrintable("no direct child named " + objectName));
    QCOMPARE(QString::fromLatin1(child->metaObject()->className()), className);
    QCOMPARE(child->parentWidget(), &w);
}

void tst_ebauche::closingEndsEventLoopWithZero()
{
    MainWindow w;
    QCOMPARE(execUntilClosed(w), 0);
}

QTEST_MAIN(tst_ebauche)
#include "tst_ebauche.moc"
