#include "inkedcolumns.h"
#include "policesetroites.h"
#include "serveurchat.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QtTest>

#include <memory>

// The relay's status texts as parloir draws them, in the narrow face it takes
// (prendrePoliceEtroite): each line ends inside the label, which neither wraps
// nor grows.
class tst_relayfits : public QObject {
    Q_OBJECT

private slots:
    void statusFitsItsLabel_data();
    void statusFitsItsLabel();
};

void tst_relayfits::statusFitsItsLabel_data()
{
    QTest::addColumn<bool>("second"); // a second relay, which cannot listen
    QTest::newRow("listening") << false;
    QTest::newRow("port in use") << true;
}

void tst_relayfits::statusFitsItsLabel()
{
    QFETCH(bool, second);
    std::unique_ptr<serveurchat> first(new serveurchat);
    std::unique_ptr<serveurchat> shown(second ? new serveurchat : nullptr);
    serveurchat &window = shown ? *shown : *first;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QLabel *>(QStringLiteral("etatServeur"));
    QVERIFY(label);
    QCOMPARE(label->text().contains(QStringLiteral("n'a pas pu")), second);

    // The label's rich text laid out as the label lays it out (no margin, no
    // wrapping), drawn on a canvas wider than the label.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    const QRect room = label->contentsRect();
    QImage canvas(room.width() * 2, room.height(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    painter.end();
    const InkedColumns ink = inkedColumns(canvas);
    const QString drawn = QStringLiteral("%1 %2 pt: inked from %3 to %4, %5 wide as laid out, "
                                         "%6 high, in a label %7 by %8")
                              .arg(QFontInfo(label->font()).family())
                              .arg(label->font().pointSize())
                              .arg(ink.first)
                              .arg(ink.last)
                              .arg(document.idealWidth())
                              .arg(document.size().height())
                              .arg(room.width())
                              .arg(room.height());
    QVERIFY2(ink.first >= 0, qPrintable(drawn));
    QVERIFY2(ink.last < room.width(), qPrintable(drawn));
    QVERIFY2(document.idealWidth() <= room.width(), qPrintable(drawn));
    QVERIFY2(document.size().height() <= room.height(), qPrintable(drawn));
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    prendrePoliceEtroite();
    tst_relayfits test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_relayfits.moc"
