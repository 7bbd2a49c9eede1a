/*
 * Checks the MainWindow of salutfen against fixed values: geometry before and after showing, the
 * label's text and requested font, the parent of each named widget, and an event loop that ends
 * with 0 on closing. Each test builds its own window, and the geometry test relies on the order of
 * its steps.
 */
#include "closewindow.h"
#include "mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

class tst_salutfen : public QObject {
    Q_OBJECT

private slots:
    void windowAsDesigned();
    void label();
    void childrenByName_data();
    void childrenByName();
    void closingEndsEventLoopWithZero();
};

void tst_salutfen::windowAsDesigned()
{
    MainWindow w;
    // The form's own geometry, before the window lays its bars out.
    QCOMPARE(w.menuBar()->geometry(), QRect(0, 0, 362, 21));
    // Showing the window makes its layout place the bars, so the menu bar's rectangle had to be
    // read before this, and its width is read again once the window is exposed.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(w.size(), QSize(362, 151));
    // An equal count means the class adds no signals, slots or invokable methods to those of
    // QMainWindow.
    QCOMPARE(w.metaObject()->methodCount(), QMainWindow::staticMetaObject.methodCount());
    QVERIFY(w.findChildren<QToolBar *>().isEmpty());
    QCOMPARE(w.menuBar()->width(), 362);
    QVERIFY(w.menuBar()->actions().isEmpty());
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
}

void tst_salutfen::label()
{
    MainWindow w;
    auto *label = w.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(label->parentWidget(), w.centralWidget());
    QCOMPARE(label->text(), QStringLiteral("Hello World !"));
    // The window is not shown here, so this is the rectangle set at construction; its right edge,
    // 10 + 341 = 351, stays inside the 362 of the window.
    QCOMPARE(label->geometry(), QRect(10, 10, 341, 111));
    // A fresh QLabel supplies the default, so the test says that the form leaves the alignment
    // alone.
    QCOMPARE(label->alignment(), QLabel().alignment());
    QVERIFY(!label->wordWrap());

    // The font as requested, whatever the platform substitutes for the family.
    const QFont font = label->font();
    QCOMPARE(font.family(), QStringLiteral("Ubuntu Condensed"));
    QCOMPARE(font.pointSize(), 50);
    // 75 is bold on the 0 to 99 weight scale of Qt 5; Qt 6 counts bold as 700.
    QCOMPARE(font.weight(), 75);
    QVERIFY(font.bold());
    QVERIFY(font.italic());
    QCOMPARE(font.style(), QFont::StyleItalic);
}

void tst_salutfen::childrenByName_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::newRow("central widget") << "centralwidget"
                                    << "QWidget"
                                    << "MainWindow";
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "centralwidget";
    QTest::newRow("menu bar") << "menubar"
                              << "QMenuBar"
                              << "MainWindow";
    QTest::newRow("status bar") << "statusbar"
                                << "QStatusBar"
                                << "MainWindow";
}

void tst_salutfen::childrenByName()
{
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    MainWindow w;
    // The search goes through the whole tree, because the label sits one level below the central
    // widget; the comparison with parentName then pins the level.
    QWidget *child = w.findChild<QWidget *>(objectName);
    QVERIFY2(child, qPrintable("no child named " + objectName));
    QCOMPARE(QString::fromLatin1(child->metaObject()->className()), className);
    QCOMPARE(child->parentWidget()->objectName(), parentName);
}

void tst_salutfen::closingEndsEventLoopWithZero()
{
    MainWindow w;
    QCOMPARE(execUntilClosed(w), 0);
}

QTEST_MAIN(tst_salutfen)
#include "tst_salutfen.moc"
